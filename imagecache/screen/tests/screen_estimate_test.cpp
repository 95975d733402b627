// Screen estimation of synthetic halftone screens at known rulings and
// angles, its window checks, and its use from several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/diag_log.h"
#include "imagecache/screen/screen_estimate.h"
#include "imagecache/screen/tests/screen_test_images.h"

using namespace screentest;

namespace {

// The image service's call: N 512, strategy 3, 32 peaks, radii 14..256,
// tolerance 2, spacing 8, precision 10, locked, linear amplitude.
int ServiceEstimate(const ScreenImage& im, int x0, int y0, double* angle, double* period,
                    int strategy = 3, int N = 512) {
  // Returns 1 when a screen was found and 0 otherwise; RejectedWindows checks that a 0 leaves
  // angle and period as they were, so callers must test the result before reading them.
  return estimateDefault(im.rows.data(), im.height, im.width, im.depth, x0, y0, N, strategy, 32, 14,
                         256, 2, 8, 10, 1, 0, 0, angle, period);
}

// The private folder the tests run in (the diagnostic logs go to the
// current folder), made at the first use and removed when every test has
// run, passed or failed.
bool s_WorkFolderMade = false;
// Made once on first call; a function-local static is initialised thread-safely. mkdtemp rewrites
// the trailing XXXXXX in place, so the string's own writable buffer is passed. The run aborts if
// no folder can be made, since every test depends on it.
const std::string& WorkFolder() {
  static const std::string dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velqor-screen-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    // Lets the teardown tell whether the folder exists, so it never calls WorkFolder() just to
    // make a folder and then delete it.
    s_WorkFolderMade = true;
    return pattern;
  }();
  return dir;
}

class WorkFolderEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!s_WorkFolderMade) return;
    std::error_code error;
    // Steps out of the folder before removing it so the process is not left in a deleted
    // directory; both calls report into error, which is ignored, so teardown never throws.
    std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
    std::filesystem::remove_all(WorkFolder(), error);
  }
};
// Registered during static initialisation so it is in place before the tests run; googletest owns
// and deletes the environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WorkFolderEnvironment);

class ScreenEstimate : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The working folder must be set first so the
  // estimation's diagnostic logs land in the private folder, and the error callback routes its
  // messages into Errors().
  static void SetUpTestSuite() {
    std::filesystem::current_path(WorkFolder());
    g_ErrorCallback.store(&CollectError);
  }
  // Unhooked so that code running after this suite never pushes into the vector.
  static void TearDownTestSuite() { g_ErrorCallback.store(nullptr); }
  static int CollectError(const char* text) {
    Errors().push_back(text);
    return 1;
  }
  // The vector has no lock; the only test that reads it calls the estimation from a single thread.
  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
};

// depth is 1 (bit image) or 8 (grey bytes); coverage is the dot's share of a cell, 0..1.
struct ScreenCase {
  double dpi, lpi;  // period = dpi / lpi
  double angle;
  int depth;
  double coverage;
};

// Periods run from 2400 / 300 = 8 pixels to 1200 / 85 ≈ 14.1; 2400 / 228.57 ≈ 10.5.
// OtherStrategies reuses entries 1, 5, 7, 14 and 16.
const ScreenCase kCases[] = {
    {2400, 300, 0, 1, 0.2},  {2400, 300, 15, 1, 0.2}, {2400, 300, 45, 1, 0.2},
    {2400, 300, 75, 1, 0.2}, {2400, 175, 0, 1, 0.2},  {2400, 175, 15, 1, 0.2},
    {2400, 175, 45, 1, 0.2}, {2400, 175, 75, 1, 0.2}, {2400, 150, 15, 1, 0.3},
    {2400, 150, 45, 1, 0.3}, {2540, 133, 0, 1, 0.25}, {2540, 133, 75, 1, 0.25},
    {2400, 120, 45, 1, 0.2}, {1200, 85, 15, 1, 0.2},  {2400, 228.57, 45, 1, 0.2},
    {2400, 175, 15, 8, 0.2}, {2400, 175, 75, 8, 0.2}, {2400, 300, 0, 8, 0.3},
    {1270, 100, 45, 8, 0.3}, {2400, 200, 30, 1, 0.2},
};

TEST_F(ScreenEstimate, KnownRulingsAndAngles) {
  std::printf("  dpi     lpi  angle depth | period est.   ruling err %%  angle est.  angle err\n");
  for (const ScreenCase& c : kCases) {
    const double expectPeriod = c.dpi / c.lpi;
    const ScreenImage im = MakeScreen(600, 600, expectPeriod, c.angle, c.coverage, c.depth);
    double angle = 0, period = 0;
    // The 512 window at (40, 50) ends at 552 and 562, inside the 600-pixel image. On a bit image
    // x0 40 starts at pixel 32.
    const int found = ServiceEstimate(im, 40, 50, &angle, &period);
    // Ruling is inversely proportional to period, so this is the ruling error in percent; for
    // example, expected 8 and estimated 8.08 gives -0.99. A missing screen gives 0, and
    // EXPECT_EQ(found, 1) reports it instead.
    const double rulingError = found ? (expectPeriod / period - 1.0) * 100.0 : 0.0;
    // The estimate measures angles in image coordinates (rows run down), so
    // a screen at a degrees anticlockwise shows as -a (modulo 90).
    const double angleError = found ? AngleError(angle, -c.angle) : 0.0;
    std::printf("%5.0f %7.2f %6.1f %5d | %6.3f %7.3f %+8.3f %11.3f %+10.3f%s\n", c.dpi, c.lpi,
                c.angle, c.depth, expectPeriod, period, rulingError, angle, angleError,
                found ? "" : "  NOT FOUND");
    // Names the case in any failure below, since every case runs in one loop.
    SCOPED_TRACE(std::to_string(c.lpi) + " lpi at " + std::to_string(c.angle) + " degrees, depth " +
                 std::to_string(c.depth));
    EXPECT_EQ(found, 1);
    EXPECT_LE(std::fabs(rulingError), 1.5);
    EXPECT_LE(std::fabs(angleError), 0.5);
  }
}

}  // namespace

namespace {

// A flat tint screened by ghostscript at `dpi` (AccurateScreens on), 1 bit,
// a set bit is ink. Empty when ghostscript is missing or fails.
ScreenImage GhostscriptScreen(const std::string& dir, int dpi, double lpi, double angle,
                              double grey, int pixels) {
  ScreenImage im;
  const std::string ps = dir + "/screen.ps", pbm = dir + "/screen.pbm";
  {
    std::ofstream out(ps);
    // Page size in points chosen so that rendering at dpi gives exactly `pixels` pixels; 560 at
    // 2400 dpi is 16.8 points. The spot function 1 - (x² + y²) makes round dots.
    const double points = pixels * 72.0 / dpi;
    out << "%!PS\n<< /PageSize [" << points << " " << points << "] >> setpagedevice\n"
        << "<< /AccurateScreens true >> setuserparams\n"
        << lpi << " " << angle << " { dup mul exch dup mul add 1 exch sub } setscreen\n"
        << grey << " setgray 0 0 " << points << " " << points << " rectfill\nshowpage\n";
  }
  // A non-zero status from the shell means ghostscript failed; the empty image reports that to the
  // caller.
  if (std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" + std::to_string(dpi) +
                   " -sOutputFile=" + pbm + " " + ps + " >/dev/null 2>&1")
                      .c_str()) != 0)
    return im;
  std::ifstream in(pbm, std::ios::binary);
  std::string magic;
  in >> magic;
  // Reads one header number, first skipping whitespace and whole '#' comment lines, which the PBM
  // header may contain.
  auto number = [&in]() {
    int value = 0;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
    return value;
  };
  const int width = number(), height = number();
  // Consumes the single whitespace byte that separates the header from the raster, so the read
  // below starts on the first data byte.
  in.get();
  if (magic != "P4" || width <= 0 || height <= 0) return im;
  // P4 packs 8 pixels per byte, each row padded to a whole byte; 560 pixels make 70 bytes.
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> bytes(size_t(rowBytes) * height);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return im;
  im.width = width;
  im.height = height;
  im.depth = 1;
  im.wordsPerRow = (width + 31) / 32;
  im.words.assign(size_t(im.wordsPerRow) * height, 0);
  // Byte b of a row lands in word b / 4 at shift 24 - 8 * (b % 4), so the row's first pixel is the
  // word's top bit, the order MakeScreen uses. A set PBM bit is black, that is, ink.
  for (int y = 0; y < height; ++y)
    for (int b = 0; b < rowBytes; ++b)
      im.words[size_t(y) * im.wordsPerRow + b / 4] |= uint32_t(bytes[size_t(y) * rowBytes + b])
                                                      << (24 - 8 * (b % 4));
  // The pointers stay valid when im is returned, since moving a vector keeps its buffer.
  for (int y = 0; y < height; ++y) im.rows.push_back(im.words.data() + size_t(y) * im.wordsPerRow);
  return im;
}

TEST_F(ScreenEstimate, GhostscriptScreens) {
  if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript missing";
  // Ghostscript builds each screen from whole-pixel cells (a super-cell of
  // k cells spans the pixel vector (cx, cy)); its real screen is that cell's.
  struct Case {
    int dpi;
    double lpi, angle;
    int cx, cy, k;
  };
  // For example, (40, 11, 3) gives period √1721 / 3 ≈ 13.83 against the requested 13.71 (-0.8 %
  // ruling) and angle atan2(11, 40) ≈ 15.4°.
  const Case cases[] = {{2400, 175, 15, 40, 11, 3}, {2400, 175, 75, 11, 40, 3},
                        {2400, 175, 45, 29, 29, 3}, {2400, 150, 0, 16, 0, 1},
                        {2540, 133, 15, 37, 10, 2}, {1200, 85, 45, 10, 10, 1}};
  std::printf(
      "ghostscript  dpi     lpi  angle | period est.   ruling err %%  angle est.  angle err\n");
  for (const Case& c : cases) {
    // Grey 0.75 gives a quarter ink; the 512 window at (16, 16) fits the 560-pixel page.
    const ScreenImage im = GhostscriptScreen(std::filesystem::current_path().string(), c.dpi, c.lpi,
                                             c.angle, 0.75, 560);
    ASSERT_GT(im.width, 0) << "ghostscript did not render";
    double angle = 0, period = 0;
    const int found = ServiceEstimate(im, 16, 16, &angle, &period);
    const double expectPeriod = c.dpi / c.lpi;
    const double rulingError = found ? (expectPeriod / period - 1.0) * 100.0 : 0.0;
    // Ghostscript's angles are in device space, whose rows run down as the
    // estimate's do.
    const double angleError = found ? AngleError(angle, c.angle) : 0.0;
    std::printf("            %5d %7.2f %6.1f | %6.3f %7.3f %+8.3f %11.3f %+10.3f%s\n", c.dpi, c.lpi,
                c.angle, expectPeriod, period, rulingError, angle, angleError,
                found ? "" : "  NOT FOUND");
    SCOPED_TRACE(std::to_string(c.lpi) + " lpi at " + std::to_string(c.angle) + " degrees");
    EXPECT_EQ(found, 1);
    // Against the requested screen the aim holds; against the screen that
    // ghostscript really drew the estimate is much closer.
    EXPECT_LE(std::fabs(rulingError), 1.5);
    EXPECT_LE(std::fabs(angleError), 0.5);
    // The screen of the drawn cell: its length over k cells gives the period, and its direction
    // gives the angle.
    const double cellPeriod = std::hypot(c.cx, c.cy) / c.k;
    const double cellAngle = std::atan2(c.cy, c.cx) * 180.0 / M_PI;
    // Tolerances are 0.1 % of the period and 0.05°, far tighter than the 1.5 % and 0.5° above.
    EXPECT_NEAR(period, cellPeriod, cellPeriod * 0.001);
    EXPECT_NEAR(AngleError(angle, cellAngle), 0.0, 0.05);
  }
}

TEST_F(ScreenEstimate, OtherStrategies) {
  std::printf("strategy   lpi  angle depth | period est.   ruling err %%  angle est.  angle err\n");
  for (int strategy : {0, 1, 2}) {
    for (const ScreenCase& c : {kCases[1], kCases[5], kCases[7], kCases[14], kCases[16]}) {
      const double expectPeriod = c.dpi / c.lpi;
      // 560-pixel images leave room for the 512 window at (32, 32).
      const ScreenImage im = MakeScreen(560, 560, expectPeriod, c.angle, c.coverage, c.depth);
      double angle = 0, period = 0;
      const int found = ServiceEstimate(im, 32, 32, &angle, &period, strategy);
      const double rulingError = found ? (expectPeriod / period - 1.0) * 100.0 : 0.0;
      const double angleError = found ? AngleError(angle, -c.angle) : 0.0;
      std::printf("%8d %7.2f %6.1f %5d | %6.3f %7.3f %+8.3f %11.3f %+10.3f%s\n", strategy, c.lpi,
                  c.angle, c.depth, expectPeriod, period, rulingError, angle, angleError,
                  found ? "" : "  NOT FOUND");
      SCOPED_TRACE("strategy " + std::to_string(strategy) + ", " + std::to_string(c.lpi) +
                   " lpi at " + std::to_string(c.angle));
      EXPECT_EQ(found, 1);
      EXPECT_LE(std::fabs(rulingError), 1.5);
      EXPECT_LE(std::fabs(angleError), 0.5);
    }
  }
}

TEST_F(ScreenEstimate, RejectedWindows) {
  // 520 pixels square: a 512 window fits only with x0 and y0 at most 8, so 9 is one pixel past.
  const ScreenImage screen = MakeScreen(520, 520, 8.0, 45, 0.2, 1);
  double angle = -7, period = -7;
  struct Case {
    const char* name;
    int x0, y0, N;
    const char* error;  // expected ErrorLog line, or null
  };
  const Case cases[] = {
      {"size 500 is not legal", 0, 0, 500, "estimate: 500 not legal size parameter\n"},
      {"one pixel past the right edge", 9, 0, 512,
       "estimate: given parameters does not fit with input dimensions\n"},
      {"one pixel past the bottom", 0, 9, 512,
       "estimate: given parameters does not fit with input dimensions\n"},
      {"negative x0", -1, 0, 256,
       "estimate: given parameters does not fit with input dimensions\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Errors().clear();
    // Each rejection must return 0 and log exactly one message, the text compared including its
    // newline.
    EXPECT_EQ(ServiceEstimate(screen, c.x0, c.y0, &angle, &period, 3, c.N), 0);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], c.error);
  }
  // Too light, too dark, too little detail: rejected without a message.
  const ScreenImage white = MakeScreen(512, 512, 8.0, 0, 0.0, 1);
  ScreenImage black = MakeScreen(512, 512, 8.0, 0, 0.0, 1);
  for (auto& w : black.words) w = 0xFFFFFFFFu;
  ScreenImage flat8 = MakeScreen(512, 512, 8.0, 0, 0.0, 8);
  for (auto& b : flat8.bytes) b = 128;
  // Coarse 64-pixel blocks: a fine grey level but hardly any code.
  ScreenImage blocks = MakeScreen(512, 512, 8.0, 0, 0.0, 1);
  // Each word holds 32 pixels, so w / 2 changes every 64 pixels; with y / 64 this alternates
  // full-ink and empty 64 x 64 blocks.
  for (int y = 0; y < 512; ++y)
    for (int w = 0; w < blocks.wordsPerRow; ++w)
      blocks.words[size_t(y) * blocks.wordsPerRow + w] = ((y / 64 + w / 2) % 2) ? 0xFFFFFFFFu : 0;
  Errors().clear();
  // The casts give all four entries one pointer type, as the initializer list needs.
  for (const ScreenImage* im :
       {&white, static_cast<const ScreenImage*>(&black), static_cast<const ScreenImage*>(&flat8),
        static_cast<const ScreenImage*>(&blocks)})
    EXPECT_EQ(ServiceEstimate(*im, 0, 0, &angle, &period), 0);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(angle, -7);  // outputs untouched
  EXPECT_EQ(period, -7);
}

TEST_F(ScreenEstimate, EveryLegalSizeRunsOnBothDepths) {
  // Small windows find nothing (or a coarse screen) but must run cleanly.
  for (int depth : {1, 8}) {
    const ScreenImage im = MakeScreen(1100, 1030, 6.0, 45, 0.3, depth);
    // The window at (3, 5) ends inside the 1100 x 1030 image even at N 1024 (1027 and 1029).
    for (int N = 1; N <= 1024; N *= 2) {
      SCOPED_TRACE("N " + std::to_string(N) + " depth " + std::to_string(depth));
      double angle = 0, period = 0;
      const int found = ServiceEstimate(im, 3, 5, &angle, &period, 3, N);
      if (N >= 256) {
        ASSERT_EQ(found, 1);
        EXPECT_NEAR(period, 6.0, 6.0 * 0.015);
      }
      // Every power of two up to 1024 is accepted; 0 and 3 are not.
      EXPECT_EQ(InitScreenEstimate(N), 1);
    }
  }
  EXPECT_EQ(InitScreenEstimate(0), 0);
  EXPECT_EQ(InitScreenEstimate(3), 0);
}

TEST_F(ScreenEstimate, OneBitWindowStartsAtAWholeWord) {
  // x0 = 40 reads from pixel 32 on, as x0 = 32 does.
  const ScreenImage im = MakeScreen(600, 560, 13.714, 15, 0.2, 1);
  double a32 = 0, p32 = 0, a40 = 0, p40 = 0;
  // x0 32 and x0 40 read the same pixels, so the results must match bit for bit, not just closely.
  ASSERT_EQ(ServiceEstimate(im, 32, 0, &a32, &p32), 1);
  ASSERT_EQ(ServiceEstimate(im, 40, 0, &a40, &p40), 1);
  EXPECT_EQ(a32, a40);
  EXPECT_EQ(p32, p40);
}

TEST_F(ScreenEstimate, SmallerWindowAfterALargerOneUsesTheSameLayout) {
  const ScreenImage im = MakeScreen(1100, 1100, 10.5, 45, 0.2, 1);
  // Starts from freed buffers so the first 256 run sets up from scratch; the 1024 run then grows
  // them, and the last run must match the first exactly.
  freeScreenEstimate();
  double a1 = 0, p1 = 0, a2 = 0, p2 = 0, big = 0, bigPeriod = 0;
  ASSERT_EQ(ServiceEstimate(im, 0, 0, &a1, &p1, 3, 256), 1);
  ASSERT_EQ(ServiceEstimate(im, 0, 0, &big, &bigPeriod, 3, 1024), 1);
  ASSERT_EQ(ServiceEstimate(im, 0, 0, &a2, &p2, 3, 256), 1);
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(p1, p2);
  EXPECT_NEAR(bigPeriod, 10.5, 10.5 * 0.015);
}

// Several threads estimate different screens and window sizes at once (the
// buffers are regrown while others wait); each gets what it gets alone.
TEST_F(ScreenEstimate, ThreadsEstimateAtOnce) {
  struct Job {
    ScreenImage image;
    int N;
    double angle = 0, period = 0;
  };
  std::vector<Job> jobs;
  jobs.push_back({MakeScreen(530, 530, 13.714, 15, 0.2, 1), 512});
  jobs.push_back({MakeScreen(300, 300, 8.0, 45, 0.2, 8), 256});
  jobs.push_back({MakeScreen(1030, 1030, 16.0, 75, 0.25, 1), 1024});
  jobs.push_back({MakeScreen(530, 530, 10.5, 0, 0.2, 8), 512});
  // Each reference result is made alone, on freshly freed buffers.
  for (Job& j : jobs) {
    freeScreenEstimate();
    ASSERT_EQ(ServiceEstimate(j.image, 0, 0, &j.angle, &j.period, 3, j.N), 1);
  }
  std::vector<int> wrong(jobs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < jobs.size(); ++t) {
    // t is copied; everything else is shared by reference. Only thread t writes wrong[t], so the
    // counts need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        // Jobs rotate by thread, so at any moment the threads run different images and window
        // sizes.
        const Job& j = jobs[(t + i) % jobs.size()];
        double angle = 0, period = 0;
        if (ServiceEstimate(j.image, 0, 0, &angle, &period, 3, j.N) != 1 || angle != j.angle ||
            period != j.period)
          ++wrong[t];
        // Frees the shared buffers while the other threads may still be estimating; their results
        // must not change.
        if (t == 0 && i == 1) freeScreenEstimate();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < jobs.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
