// The job view's scanning: every separation of a two-page job against the
// images its streams encode, repeated and early-ended scans, decoder and read
// failures, destruction mid-scan, and the bounded line queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pressjob/view/tests/vork_fixture.h"
#include "pressjob/view/vorkview.h"

using namespace vorkviewtest;

namespace {

// pages x seps separations of widthCells x heightCells cells at 800 dpi, each
// in three chunks.
JobFile MakeJob(int pages, int seps, int widthCells, int heightCells) {
  // All images are made first and encoded afterwards. The cuts at byte 7 and at half the stream
  // give three chunks, which needs a stream longer than 14 bytes.
  JobFile job;
  job.spec.colorants = {{"Cyan", "PROCESS"}, {"Magenta", "PROCESS"}, {"Yellow", "PROCESS"}};
  job.pages.resize(pages);
  uint32_t seed = 10;
  for (auto& page : job.pages)
    for (int s = 0; s < seps; ++s) {
      SepImage sep;
      sep.number = s + 1;
      sep.image = qzftest::makeEncodableImage(Format800(), widthCells, heightCells, seed++);
      page.push_back(sep);
    }
  for (auto& page : job.pages)
    for (SepImage& sep : page) {
      sep.stream = qzftest::encodeQzf(sep.image, Format800());
      sep.cuts = {7, sep.stream.size() / 2};
    }
  Compose(job, 800, 800);
  return job;
}

class ScanTest : public ::testing::Test {
 protected:
  // The view is held by unique_ptr so that DestroyedMidScan can destroy it mid-scan and build a
  // new one.
  void SetUp() override { view_ = std::make_unique<CVorkView>(); }

  void Load(JobFile& job) {
    path_ = files_.Write(Build(job));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(0, view_->JobLoad(path_.c_str()));
    ::testing::internal::GetCapturedStdout();
  }
  void Init() {
    int w = 0, h = 0;
    // At full resolution, ScanInit must report exactly the job's pixel width and height.
    ASSERT_EQ(0, view_->ScanInit(false, &w, &h));
    EXPECT_EQ(view_->JobWidthPxls(), w);
    EXPECT_EQ(view_->JobHeightPxls(), h);
  }
  // Takes `count` lines of separation (page, sep) and compares them with its image.
  void ExpectLines(const JobFile& job, int page, int sep, int from, int count) {
    const qzftest::Image& img = job.pages[page][sep].image;
    for (int y = from; y < from + count; ++y) {
      const uint8_t* line = view_->ScanLine();
      ASSERT_NE(nullptr, line) << "page " << page << " sep " << sep << " line " << y;
      ASSERT_EQ(Row(img, y), std::vector<uint8_t>(line, line + img.width))
          << "page " << page << " sep " << sep << " line " << y;
    }
  }
  // ScanEnd returns 0 only after exactly the image's height in lines. Taking one line too many or
  // stopping early gives -244, as the later tests show.
  void ScanWhole(const JobFile& job, int page, int sep) {
    ASSERT_EQ(0, view_->ScanStart(page, sep));
    ExpectLines(job, page, sep, 0, job.pages[page][sep].image.height);
    EXPECT_EQ(0, view_->ScanEnd());
  }
  int QuietScanEnd() {
    ::testing::internal::CaptureStdout();
    int result = view_->ScanEnd();
    // printed_ keeps what ScanEnd wrote, so that a test can check the view's message.
    printed_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  TempFiles files_;
  std::string path_;
  std::string printed_;
  std::unique_ptr<CVorkView> view_;
};

TEST_F(ScanTest, EverySeparationOfTwoPages) {
  JobFile job = MakeJob(2, 3, 30, 20);
  Load(job);
  Init();
  // The states run as follows: 2 once scanning is initialized, 3 while a separation is scanned, 1
  // after ScanExit, and 0 after unload.
  EXPECT_EQ(2, view_->State());
  for (int p = 0; p < 2; ++p)
    for (int s = 0; s < 3; ++s) {
      // More than one stream per separation confirms that the chunk chain was really split.
      ASSERT_GT(view_->StreamCount(p, s), 1);
      ScanWhole(job, p, s);
      EXPECT_EQ(2, view_->State());
    }
  EXPECT_EQ(0, view_->ScanExit());
  EXPECT_EQ(1, view_->State());
  EXPECT_EQ(0, view_->JobUnload());
}

TEST_F(ScanTest, SameSeparationTwiceAndAgainAfterScanExit) {
  JobFile job = MakeJob(1, 2, 20, 12);
  Load(job);
  Init();
  ScanWhole(job, 0, 1);
  ScanWhole(job, 0, 1);
  EXPECT_EQ(0, view_->ScanExit());
  Init();
  ScanWhole(job, 0, 1);
  ScanWhole(job, 0, 0);
}

TEST_F(ScanTest, PreviewScansAtTheReducedSize) {
  // 812.8 dpi (32 dots per mm) scans at 8 dots per mm: a quarter of the width.
  JobFile job = MakeJob(1, 1, 40, 20);
  Compose(job, 812.8, 812.8);
  Load(job);
  EXPECT_NEAR(812.8, view_->JobResolution(), 1e-9);
  int w = 0, h = 0;
  ASSERT_EQ(0, view_->ScanInit(true, &w, &h));
  // Full size would be 40 cells x 4 = 160 pixels wide, and a quarter is 40. Likewise, the 80-pixel
  // height becomes 20.
  EXPECT_EQ(40, w);
  EXPECT_EQ(20, h);
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  const qzftest::Image& img = job.pages[0][0].image;
  // map picks the source pixel i * size / entries and pins the last entry to the last pixel. For
  // example, x = 1 reads pixel 4, and x = 39 reads pixel 159.
  auto map = [](int i, int entries, int size) {
    return i + 1 == entries ? size - 1 : i * size / entries;
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* line = view_->ScanLine();
    ASSERT_NE(nullptr, line);
    for (int x = 0; x < w; ++x) {
      uint8_t expected = img.at(map(x, w, img.width), map(y, h, img.height));
      ASSERT_EQ(expected == 1 ? 0 : expected, line[x]) << x << "," << y;
    }
  }
  EXPECT_EQ(0, view_->ScanEnd());
}

TEST_F(ScanTest, StateCodes) {
  int w, h;
  // With no job loaded, ScanInit and ScanStart give -255, ScanEnd gives -246, ScanExit gives -247,
  // and ScanLine gives null.
  EXPECT_EQ(-255, view_->ScanInit(false, &w, &h));
  EXPECT_EQ(-255, view_->ScanStart(0, 0));
  EXPECT_EQ(-246, view_->ScanEnd());
  EXPECT_EQ(-247, view_->ScanExit());
  EXPECT_EQ(nullptr, view_->ScanLine());

  JobFile job = MakeJob(1, 2, 10, 8);
  Load(job);
  // With the job loaded but scanning not initialized, both ScanStart and ScanExit give -247.
  EXPECT_EQ(-247, view_->ScanStart(0, 0));
  EXPECT_EQ(-247, view_->ScanExit());
  Init();
  // A second ScanInit gives -245, and so does JobUnload while scanning is initialized.
  EXPECT_EQ(-245, view_->ScanInit(false, &w, &h));
  EXPECT_EQ(-246, view_->ScanEnd());
  EXPECT_EQ(nullptr, view_->ScanLine());
  // Page 1 of a one-page job gives -254, and separation 2 of a two-separation job gives -253.
  EXPECT_EQ(-254, view_->ScanStart(1, 0));
  EXPECT_EQ(-253, view_->ScanStart(0, 2));
  EXPECT_EQ(-245, view_->JobUnload());
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  // A second ScanStart during a scan gives -244, and ScanExit is refused with the state still 3.
  EXPECT_EQ(-244, view_->ScanStart(0, 1));
  EXPECT_EQ(-244, view_->ScanExit());  // refused, nothing changes
  EXPECT_EQ(3, view_->State());
  EXPECT_EQ(-245, view_->JobLoad(path_.c_str()));
  EXPECT_EQ(-245, view_->JobUnload());
  ExpectLines(job, 0, 0, 0, view_->JobHeightPxls());
  EXPECT_EQ(0, view_->ScanEnd());
  EXPECT_EQ(0, view_->ScanExit());
  EXPECT_EQ(0, view_->JobUnload());
}

TEST_F(ScanTest, OneLineTooManyEndsWithMinus244AndTheViewGoesOn) {
  JobFile job = MakeJob(1, 2, 10, 8);
  Load(job);
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  ExpectLines(job, 0, 0, 0, view_->JobHeightPxls());
  EXPECT_EQ(nullptr, view_->ScanLine());
  // Any ScanLine past the end keeps returning null without blocking.
  EXPECT_EQ(nullptr, view_->ScanLine());
  EXPECT_EQ(-244, QuietScanEnd());
  EXPECT_EQ(2, view_->State());
  ScanWhole(job, 0, 1);
  EXPECT_EQ(0, view_->ScanExit());
}

TEST_F(ScanTest, EarlyEndWhileTheThreadCanFinish) {
  JobFile job = MakeJob(1, 2, 10, 30);
  Load(job);
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 1));
  ExpectLines(job, 0, 1, 0, 5);
  // Ending after 5 of 120 lines gives -244, and the view returns to state 2 ready for another
  // separation.
  EXPECT_EQ(-244, QuietScanEnd());
  EXPECT_EQ(2, view_->State());
  ScanWhole(job, 0, 1);  // the lines left behind are gone
  ScanWhole(job, 0, 0);
  EXPECT_EQ(0, view_->ScanExit());
}

TEST_F(ScanTest, EarlyEndWithTheThreadBlockedOnAFullQueue) {
  // 1200 lines: more than the queue holds, so the scan thread waits for a reader.
  JobFile job = MakeJob(1, 2, 4, 300);
  Load(job);
  // With these limits, ScanEnd gives up on a thread blocked on the full queue and returns -240
  // instead of -244.
  view_->SetWaitLimits(10000, 20);
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  ExpectLines(job, 0, 0, 0, 10);
  EXPECT_EQ(-240, QuietScanEnd());
  // The stopped decoder reports its refused output after the view's line.
  EXPECT_EQ(0u, printed_.find("Thread not finished???\n"));
  EXPECT_EQ(2, view_->State());
  // After the stopped thread, both separations still scan whole, and the job unloads normally.
  ScanWhole(job, 0, 1);
  ScanWhole(job, 0, 0);
  EXPECT_EQ(0, view_->ScanExit());
  EXPECT_EQ(0, view_->JobUnload());
}

TEST_F(ScanTest, DestroyedMidScan) {
  JobFile job = MakeJob(1, 1, 4, 300);
  Load(job);
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  ExpectLines(job, 0, 0, 0, 3);
  // Destroying the view must not hang, whether the thread is blocked on the full queue or is still
  // decoding.
  view_.reset();  // thread blocked on the full queue
  view_ = std::make_unique<CVorkView>();
  Load(job);
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  view_.reset();  // no line taken, thread still decoding
}

TEST_F(ScanTest, DecoderErrorGivesNullAtOnce) {
  JobFile job = MakeJob(1, 2, 10, 8);
  // The stream is not empty, so Compose does not re-encode it. It only re-splits the altered bytes
  // into chunk specs.
  job.pages[0][1].stream[16] = 0x00;  // the first scan's marker
  Compose(job, 800, 800);
  Load(job);
  // The limits are long, so a null that arrives at once shows that ScanLine returns on a decoder
  // error without waiting out its limit.
  view_->SetWaitLimits(60000, 60000);  // the null must not wait for the limit
  Init();
  ASSERT_EQ(0, view_->ScanStart(0, 1));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, view_->ScanLine());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(-244, QuietScanEnd());
  ScanWhole(job, 0, 0);
}

TEST_F(ScanTest, FileThatEndsEarlyEndsTheScan) {
  JobFile job = MakeJob(1, 1, 10, 8);
  Load(job);
  view_->SetWaitLimits(60000, 60000);
  Init();
  // Cut the file inside the last chunk after the scan has opened it.
  const int last = view_->StreamCount(0, 0) - 1;
  // The file is cut 2 bytes into the last chunk after JobLoad has read the offsets, so only the
  // scan meets the short file.
  ASSERT_EQ(0, truncate(path_.c_str(), view_->StreamOffset(0, 0, last) + 2));
  ASSERT_EQ(0, view_->ScanStart(0, 0));
  ::testing::internal::CaptureStdout();
  int lines = 0;
  const int height = view_->JobHeightPxls();
  while (lines <= height && view_->ScanLine()) ++lines;
  ::testing::internal::GetCapturedStdout();
  EXPECT_LT(lines, height);
  EXPECT_EQ(-244, QuietScanEnd());
  EXPECT_EQ(0, view_->ScanExit());
}

TEST_F(ScanTest, LineWaitTimesOut) {
  // A queue nobody fills: Pop gives null after its limit.
  CVorkLineQueue queue(4);
  // With nobody pushing, Pop(1) returns null once its wait runs out.
  EXPECT_EQ(nullptr, queue.Pop(1));
}

TEST(LineQueue, HoldsAtMost1024LinesAndResumesWhenOneIsTaken) {
  CVorkLineQueue queue(3);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    // 1025 pushes are one more than kCapacity, so the last push must block until a line is taken.
    for (int i = 0; i < 1025; ++i) {
      uint8_t line[3] = {static_cast<uint8_t>(i), 1, 2};
      if (!queue.Push(line, 3)) return;
      ++pushed;
    }
  });
  while (queue.Size() < CVorkLineQueue::kCapacity)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The extra 20 ms shows that the producer stays blocked on the full queue rather than only being
  // slow.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(1024, pushed.load());  // the 1025th waits
  const uint8_t* first = queue.Pop(1000);
  ASSERT_NE(nullptr, first);
  // The first line popped is the first one pushed, so the queue is first in, first out.
  EXPECT_EQ(0, first[0]);
  producer.join();
  EXPECT_EQ(1025, pushed.load());
  // Taking one line frees room for the 1025th, so the queue is full again at 1024.
  EXPECT_EQ(1024u, queue.Size());
}

TEST(LineQueue, StopWakesBothSides) {
  CVorkLineQueue queue(2);
  // The full queue makes the producer's next Push block, so Stop is tested against a waiting
  // producer.
  for (size_t i = 0; i < CVorkLineQueue::kCapacity; ++i) ASSERT_TRUE(queue.Push("ab", 2));
  std::atomic<bool> refused{false};
  std::thread producer([&] { refused = !queue.Push("cd", 2); });
  queue.Stop();
  producer.join();
  EXPECT_TRUE(refused.load());
  // After Stop, Pop returns null at once even though the queue still holds lines and the limit is
  // 60000.
  EXPECT_EQ(nullptr, queue.Pop(60000));
  // Reset empties the queue and lets Push succeed again.
  queue.Reset();
  EXPECT_EQ(0u, queue.Size());
  // Lines are cut or padded to the line size.
  ASSERT_TRUE(queue.Push("xyz", 3));
  ASSERT_TRUE(queue.Push("q", 1));
  // The line size is 2, so "xyz" is stored as "xy", and "q" is padded with a zero byte.
  EXPECT_EQ(std::string("xy"), std::string(reinterpret_cast<const char*>(queue.Pop(0)), 2));
  const uint8_t* padded = queue.Pop(0);
  EXPECT_EQ('q', padded[0]);
  EXPECT_EQ(0, padded[1]);
}

}  // namespace
