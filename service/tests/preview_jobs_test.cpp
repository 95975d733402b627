// Running preview jobs and their cancellation, the request helpers shared by
// the preview routines, and preview URLs mapped back to files.
#include "service/preview_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/unicode.h"
#include "imagecache/render/image_reader.h"
#include "service/path_confinement.h"
#include "service/request/image_request.h"

namespace fs = std::filesystem;

namespace {

// A renderer that only records its cancels (and its destruction).
class RECORDING_READER : public IMAGEREADER {
 public:
  // sequence is the job number this reader answers to in Cancel; destroyed, when given, is bumped
  // by the destructor, so a test can see that Unpublish deleted the reader.
  explicit RECORDING_READER(int sequence, std::atomic<int>* destroyed = nullptr)
      : sequence_(sequence), destroyed_(destroyed) {}
  ~RECORDING_READER() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  // Counts a cancel when asked for -1 or for its own number. Every other override below is an
  // empty stub returning zero or an empty value, so only cancellation and destruction can be
  // observed.
  void Cancel(int sequence) override {
    if (sequence == -1 || sequence == sequence_) ++cancels;
  }
  void SetColourModel(int) override {}
  void SetOverprintColour(uint32_t) override {}
  void SetHc0(uint32_t) override {}
  void SetHc1(uint32_t) override {}
  void SetDLevel(double) override {}
  void SetDType(int) override {}
  void SetDMode(int) override {}
  void SetSingleSepBlack(int) override {}
  RasterLayout SetView(double, double, uint32_t, bool, int) override { return RasterLayout(); }
  void SetResampleKind(int) override {}
  uint64_t SetSeparationMask(uint32_t, uint32_t) override { return 0; }
  void AreaLayout(RasterLayout&, const Rectangle*) override {}
  std::pair<double, double> MasterResolution() override { return {0, 0}; }
  const INK_COLOURS& InkColours() override { return inks_; }
  int ReadArea(const Rectangle&, uint8_t*, bool, std::optional<uint32_t>) override { return 0; }
  int ReadAreaInRegion(const Rectangle&, double, double, double, double, uint8_t*, bool,
                       std::optional<uint32_t>) override {
    return 0;
  }
  void AddChannel(const ImageChannel&, int, int, const SeparationRecord*, const double[2], int,
                  const double[2], const double[2]) override {}
  void AddMatchedChannel(const ImageChannel&, int, int, const SeparationRecord*, const double[2],
                         int, const double[2], const double[2]) override {}

  // Atomic because Cancel may run on another thread while the owner reads the count.
  std::atomic<int> cancels{0};

 private:
  int sequence_;
  std::atomic<int>* destroyed_;
  // Kept as a member so InkColours can hand out a reference that outlives the call.
  INK_COLOURS inks_;
};

TEST(PreviewJobsTest, CancelledNumberStopsItsJobAtTheStartOnly) {
  PreviewJobs jobs;
  // -1 means no number is held.
  EXPECT_EQ(-1, jobs.CanceledSequence());
  jobs.Cancel(-1);  // nothing runs: only the number is kept
  EXPECT_EQ(-1, jobs.CanceledSequence());
  jobs.Cancel(7);
  auto seven = std::unique_ptr<IMAGEREADER>(new RECORDING_READER(7));
  // Publish refuses the cancelled number and does not adopt the reader, so the unique_ptr still
  // frees it and nothing is counted as running.
  EXPECT_FALSE(jobs.Publish(seven.get(), 7));
  EXPECT_EQ(0, jobs.RunningCount());
  // The refused start does not consume the cancel: 7 stays held until another number is published.
  EXPECT_EQ(7, jobs.CanceledSequence());
  auto eight = std::unique_ptr<IMAGEREADER>(new RECORDING_READER(8));
  EXPECT_TRUE(jobs.Publish(eight.get(), 8));
  // A successful Publish of a different number clears the held cancel back to -1.
  EXPECT_EQ(-1, jobs.CanceledSequence());
  // Unpublish takes the owning pointer by reference, destroys the reader and leaves the pointer
  // null.
  jobs.Unpublish(eight);
  EXPECT_EQ(nullptr, eight);
  EXPECT_EQ(0, jobs.RunningCount());
}

TEST(PreviewJobsTest, EndingJobLeavesTheOthersCancellable) {
  PreviewJobs jobs;
  std::atomic<int> destroyed{0};
  auto* a = new RECORDING_READER(1, &destroyed);
  auto* b = new RECORDING_READER(2, &destroyed);
  // The raw pointers a and b let the test read the counters, and b is not touched after its
  // Unpublish.
  std::unique_ptr<IMAGEREADER> first(a), second(b);
  ASSERT_TRUE(jobs.Publish(a, 1));
  ASSERT_TRUE(jobs.Publish(b, 2));
  jobs.Cancel(-1);  // the job that started last
  EXPECT_EQ(0, a->cancels);
  // -1 reaches only the most recently published job.
  EXPECT_EQ(1, b->cancels);
  jobs.Unpublish(second);  // the later job ends first
  // One destruction means Unpublish deleted b, and a is still alive.
  EXPECT_EQ(1, destroyed);
  jobs.Cancel(1);  // the earlier one is still found by its number
  EXPECT_EQ(1, a->cancels);
  // With b gone, -1 now falls on a, the remaining latest job, so its count goes from 1 to 2.
  jobs.Cancel(-1);
  EXPECT_EQ(2, a->cancels);
  jobs.Unpublish(first);
  EXPECT_EQ(2, destroyed);
}

TEST(PreviewJobsTest, CancelsFromOtherThreadsMeetPublishingSafely) {
  PreviewJobs jobs;
  std::atomic<bool> stop{false};
  // Cancels race with the workers: -1 hits whichever job is latest, and 3 can refuse the fourth
  // worker's Publish calls.
  std::thread canceller([&] {
    while (!stop) {
      jobs.Cancel(-1);
      jobs.Cancel(3);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<IMAGEREADER> reader(new RECORDING_READER(t));
        // Publish may fail when 3 was cancelled, so only accepted readers are unpublished; refused
        // ones are freed by the unique_ptr.
        if (jobs.Publish(reader.get(), t)) jobs.Unpublish(reader);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  // stop is set only after all workers have joined, so cancels overlap every Publish and
  // Unpublish.
  stop = true;
  canceller.join();
  // Zero running jobs shows that each accepted Publish was matched by a removal despite the
  // concurrent cancels.
  EXPECT_EQ(0, jobs.RunningCount());
}

TEST(PreviewJobsTest, DiffOrientationTable) {
  ImageRequest request(1);
  const int expected[8] = {0, 4, 3, 7, 1, 6, 2, 5};
  for (int dor = 0; dor < 8; ++dor) {
    request.dor = dor;
    request.dmode = 0;
    // With dmode 0 the result is the table entry. For example, dor 1 gives 4.
    EXPECT_EQ(expected[dor], DiffOrientation(request, 0)) << dor;
    // The second argument is XORed into the result: for dor 1, 4 ^ 8 = 12.
    EXPECT_EQ(expected[dor] ^ 8, DiffOrientation(request, 8)) << dor;
    request.dmode = 6;
    // dmode 6 flips the low bit: for dor 1, 4 ^ 1 = 5.
    EXPECT_EQ(expected[dor] ^ 1, DiffOrientation(request, 0)) << dor;
  }
  request.dmode = 0;
  request.dor = 11;  // outside the table: modulo 8
  EXPECT_EQ(7, DiffOrientation(request, 0));
  request.dor = -5;
  // -5 maps to index 3 like 11 does (a non-negative remainder), so both give expected[3] = 7.
  EXPECT_EQ(7, DiffOrientation(request, 0));
  for (int mode : {0, 5, 6, 7, 8}) {
    request.dmode = mode;
    EXPECT_EQ(mode == 6 || mode == 7, IsLayerDiff(request)) << mode;
  }
}

TEST(PreviewJobsTest, TrimBoxesOnlyWhenTrimmedAndNotEmpty) {
  ImageRequest request(1);
  request.ftbtlx = 1;
  request.ftbtly = 2;
  request.ftbbrx = 11;
  request.ftbbry = 12;
  // The coordinates alone are not enough; the main box exists only once trimmed is set.
  EXPECT_FALSE(MainTrimBox(request));
  request.trimmed = 1;
  ASSERT_TRUE(MainTrimBox(request));
  // x2 comes from ftbbrx.
  EXPECT_EQ(11, MainTrimBox(request)->x2);
  EXPECT_FALSE(DiffTrimBox(request));
  request.dtbtlx = 5;
  request.dtbbrx = 5;
  request.dtbbry = 3;
  // dtbtlx equals dtbbrx (both 5), so the box has zero width and is reported as absent.
  EXPECT_FALSE(DiffTrimBox(request));  // no width
  request.dtbbrx = 6;
  // dtbbrx 6 gives width 1 and dtbbry 3 gives height, so the box now exists.
  EXPECT_TRUE(DiffTrimBox(request));
}

TEST(PreviewJobsTest, AreaToPixels) {
  struct CASE {
    double x1, y1, x2, y2, res;
    bool keep;
    PIXEL_RECT expected;
  } cases[] = {
      {10.4, 0, 10.4, 5, 1, false, {10, 0, 11, 5}},  // zero width: one column
      {10.4, 0, 10.4, 5, 1, true, {10, 0, 11, 5}},   // floor(10.401), ceil(10.399)
      {10.2, 0, 10.3, 1, 1, false, {10, 0, 11, 1}},
      {0.9995, 0, 2.0005, 1, 1, false, {1, 0, 2, 1}},  // edges snap within 0.001
      {5, 7, 3, 2, 1, false, {5, 7, 6, 8}},            // inverted: one pixel
      {0, 0, 100, 50, 2.5, false, {0, 0, 250, 125}},
      {-10, -1, 10, 1, 1, false, {-10, -1, 10, 1}},
  };
  for (const CASE& c : cases) {
    PIXEL_RECT r;
    // Each case uses the same resolution on both axes; for example, 100 by 50 at 2.5 becomes 250
    // by 125 pixels.
    areaToPixels(c.x1, c.y1, c.x2, c.y2, c.res, c.res, r, c.keep);
    EXPECT_EQ(c.expected.left, r.left) << c.x1;
    EXPECT_EQ(c.expected.top, r.top) << c.x1;
    EXPECT_EQ(c.expected.right, r.right) << c.x1;
    EXPECT_EQ(c.expected.bottom, r.bottom) << c.x1;
  }
  PIXEL_RECT r;
  try {
    // The width of 0.0005 is inside the 0.001 snap tolerance, so without keep the area counts as
    // empty and throws.
    areaToPixels(10.0, 0, 10.0005, 1, 1, 1, r, false);
    ADD_FAILURE();
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ("Width of area is zero", e.what());
  }
  try {  // height is tested first
    // Both sides are below the tolerance, and the height message is the one reported.
    areaToPixels(10.0, 3.0, 10.0005, 3.0005, 1, 1, r, false);
    ADD_FAILURE();
  } catch (const ERROR_STRING& e) {
    EXPECT_STREQ("Height of area is zero", e.what());
  }
  // With keep set, the same degenerate area is accepted.
  EXPECT_NO_THROW(areaToPixels(10.0, 3.0, 10.0005, 3.0005, 1, 1, r, true));
  // Far outside the int range: clamped, never undefined.
  EXPECT_NO_THROW(areaToPixels(-1e300, 0, 1e300, 1, 1, 1, r, false));
  // Edges beyond the int range are clamped to INT32_MIN and INT32_MAX.
  EXPECT_EQ(INT32_MIN, r.left);
  EXPECT_EQ(INT32_MAX, r.right);
}

TEST(PreviewJobsTest, PreviewUrlsMapToFilesOfThePreviewFolderOnly) {
  char pattern[] = "/tmp/velqor_previewurl_XXXXXX";
  // mkdtemp replaces the X's in place and returns null on failure.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path top = pattern;
  fs::path folder = top / "PreviewImages.war";
  fs::create_directories(folder);
  std::ofstream(top / "secret.txt") << "s";
  // A link inside the preview folder pointing outside it must still be refused.
  fs::create_symlink(top / "secret.txt", folder / "P1-link.jpg");
  std::u16string prefix = PreviewUrlPrefix(u"http://host/web/", u"PreviewImages");
  EXPECT_EQ(u"http://host/web/PreviewImages/", prefix);
  // An empty name leaves the base unchanged, with no extra slash.
  EXPECT_EQ(u"http://host/", PreviewUrlPrefix(u"http://host/", u""));
  std::u16string previewPath = AnsiToWide(folder.string());
  // The URL name need not match the folder on disk: the file is resolved against previewPath, here
  // PreviewImages.war.
  EXPECT_EQ((folder / "P1-2.jpg").string(),
            PreviewFileFromUrl(prefix, previewPath, prefix + u"P1-2.jpg"));
  // Refused URLs: parent references with either slash, subfolders, another host, text shorter than
  // the prefix, the prefix with no file name, the symlink, and a prefix that matches only without
  // its trailing slash.
  for (std::u16string url : {prefix + u"../secret.txt", prefix + u"..", prefix + u"sub/P1.jpg",
                             prefix + u"..\\secret.txt", std::u16string(u"http://other/P1-2.jpg"),
                             std::u16string(u"short"), prefix, prefix + u"P1-link.jpg",
                             std::u16string(u"http://host/web/PreviewImagesX/P1.jpg")}) {
    EXPECT_THROW(PreviewFileFromUrl(prefix, previewPath, url), PATH_REFUSED) << WideToAnsi(url);
  }
  fs::remove_all(top);
}

TEST(PreviewJobsTest, OutputFileNames) {
  LOCAL_TIME time;
  time.wYear = 1980;
  time.wMonth = 1;
  time.wDay = 2;
  time.wHour = 3;
  time.wMinute = 4;
  time.wSecond = 5;
  time.wMilliseconds = 6;
  std::string name = WideToAnsi(OutputFileName('P', time));
  // The name starts with the letter and 2-, followed by hour, minute, second and millisecond
  // zero-padded as 03, 04, 05 and 006.
  EXPECT_EQ(0u, name.rfind("P2-030405006-", 0)) << name;
  // Whatever follows the prefix uses no uppercase A-F and no slash, so the name stays one path
  // component.
  EXPECT_EQ(std::string::npos, name.find_first_of("ABCDEF/")) << name;
}

TEST(PreviewJobsTest, OneThreadsOutputNamesNeverRepeat) {
  // Many names in a row, far more than one per millisecond.
  std::set<std::u16string> names;
  for (int i = 0; i < 50; ++i) {
    // Fifty calls in a tight loop must all differ, so uniqueness cannot depend on the clock
    // advancing.
    const std::u16string name = OutputFileName('P', OutputNameTime());
    EXPECT_TRUE(names.insert(name).second) << WideToAnsi(name);
  }
}

TEST(PreviewJobsTest, DeletingAMissingPreviewFileNamesIt) {
  try {
    deletePreviewFile(u"/tmp/velqor_no_such_preview.jpg");
    ADD_FAILURE();
  } catch (const ERROR_OS& error) {
    // The error message carries the full missing path after Can not find file: .
    EXPECT_NE(std::string::npos,
              std::string(error.what()).find("Can not find file: /tmp/velqor_no_such_preview.jpg"))
        << error.what();
  }
}

}  // namespace
