// The reader plug-in face with its job view in reach (the library linked as
// any caller may link it), for what needs the view's wait limits shortened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pressjob/view/quorbant_vrk.h"
#include "pressjob/view/tests/vork_fixture.h"

using namespace vorkviewtest;

namespace {

// ScanEnd hides a scan thread that had not ended in time; the next Finish
// reports it (the job is closed all the same).
TEST(QuorbantVrk, FinishReportsAScanEndThatHadToStopTheThread) {
  JobFile job;
  job.spec.colorants = {{"Cyan", "PROCESS"}, {"Magenta", "PROCESS"}};
  job.pages.resize(1);
  for (int s = 0; s < 2; ++s) {
    SepImage sep;
    sep.number = s + 1;
    sep.image = qzftest::makeEncodableImage(Format800(), 4, 300,
                                            70 + s);  // 1200 lines: more than the queue holds
    sep.stream = qzftest::encodeQzf(sep.image, Format800());
    job.pages[0].push_back(sep);
  }
  Compose(job, 800, 800);
  TempFiles files;
  const std::string path = files.Write(Build(job));

  QuorbantVrk* reader = CreateQuorbantVrk(nullptr);
  ASSERT_NE(nullptr, reader);
  reader->View().SetWaitLimits(10000, 20);
  auto thrown = [](auto op) -> std::string {
    try {
      op();
    } catch (const Quorbant::Exception& e) {
      return e.what();
    }
    return "";
  };
  ::testing::internal::CaptureStdout();
  ASSERT_EQ("", thrown([&] { reader->Initialize(path.c_str()); }));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ("", thrown([&] { reader->ScanInit(0); }));
  for (int y = 0; y < 10; ++y) ASSERT_NE(nullptr, reader->ScanLine());
  ::testing::internal::CaptureStdout();
  reader->ScanEnd();
  EXPECT_EQ(0u, ::testing::internal::GetCapturedStdout().find("Thread not finished???"));
  // The next separation still scans whole.
  ASSERT_EQ("", thrown([&] { reader->ScanInit(1); }));
  const qzftest::Image& img = job.pages[0][1].image;
  for (int y = 0; y < img.height; ++y) {
    const unsigned char* line = reader->ScanLine();
    ASSERT_NE(nullptr, line);
    ASSERT_EQ(Row(img, y), std::vector<uint8_t>(line, line + img.width)) << y;
  }
  reader->ScanEnd();
  EXPECT_EQ("Scanning data is still within a separation", thrown([&] { reader->Finish(); }));
  EXPECT_EQ(0, reader->View().State());  // unloaded all the same
  EXPECT_EQ("Scanning is not initialized", thrown([&] { reader->Finish(); }));
  DestroyQuorbantVrk(reader);
  DestroyQuorbantVrk(nullptr);
}

}  // namespace
