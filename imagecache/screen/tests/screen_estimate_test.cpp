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
  return estimateDefault(im.rows.data(), im.height, im.width, im.depth, x0, y0, N, strategy, 32,
                         14, 256, 2, 8, 10, 1, 0, 0, angle, period);
}

// The diagnostic logs go to the current folder: run in a private one.
class ScreenEstimate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string dir = [] {
      std::string pattern = (std::filesystem::temp_directory_path() / "velqor-screen-XXXXXX").string();
      if (!mkdtemp(pattern.data())) std::abort();
      return pattern;
    }();
    std::filesystem::current_path(dir);
    g_ErrorCallback.store(&CollectError);
  }
  static void TearDownTestSuite() { g_ErrorCallback.store(nullptr); }
  static int CollectError(const char* text) {
    Errors().push_back(text);
    return 1;
  }
  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
};

struct ScreenCase {
  double dpi, lpi;  // period = dpi / lpi
  double angle;
  int depth;
  double coverage;
};

const ScreenCase kCases[] = {
    {2400, 300, 0, 1, 0.2},     {2400, 300, 15, 1, 0.2},    {2400, 300, 45, 1, 0.2},
    {2400, 300, 75, 1, 0.2},    {2400, 175, 0, 1, 0.2},     {2400, 175, 15, 1, 0.2},
    {2400, 175, 45, 1, 0.2},    {2400, 175, 75, 1, 0.2},    {2400, 150, 15, 1, 0.3},
    {2400, 150, 45, 1, 0.3},    {2540, 133, 0, 1, 0.25},    {2540, 133, 75, 1, 0.25},
    {2400, 120, 45, 1, 0.2},    {1200, 85, 15, 1, 0.2},     {2400, 228.57, 45, 1, 0.2},
    {2400, 175, 15, 8, 0.2},    {2400, 175, 75, 8, 0.2},    {2400, 300, 0, 8, 0.3},
    {1270, 100, 45, 8, 0.3},    {2400, 200, 30, 1, 0.2},
};

TEST_F(ScreenEstimate, KnownRulingsAndAngles) {
  std::printf("  dpi     lpi  angle depth | period est.   ruling err %%  angle est.  angle err\n");
  for (const ScreenCase& c : kCases) {
    const double expectPeriod = c.dpi / c.lpi;
    const ScreenImage im = MakeScreen(600, 600, expectPeriod, c.angle, c.coverage, c.depth);
    double angle = 0, period = 0;
    const int found = ServiceEstimate(im, 40, 50, &angle, &period);
    const double rulingError = found ? (expectPeriod / period - 1.0) * 100.0 : 0.0;
    // The estimate measures angles in image coordinates (rows run down), so
    // a screen at a degrees anticlockwise shows as -a (modulo 90).
    const double angleError = found ? AngleError(angle, -c.angle) : 0.0;
    std::printf("%5.0f %7.2f %6.1f %5d | %6.3f %7.3f %+8.3f %11.3f %+10.3f%s\n", c.dpi, c.lpi,
                c.angle, c.depth, expectPeriod, period, rulingError, angle, angleError,
                found ? "" : "  NOT FOUND");
    SCOPED_TRACE(std::to_string(c.lpi) + " lpi at " + std::to_string(c.angle) + " degrees, depth " +
                 std::to_string(c.depth));
    EXPECT_EQ(found, 1);
    EXPECT_LE(std::fabs(rulingError), 1.5);
    EXPECT_LE(std::fabs(angleError), 0.5);
  }
}

}  // namespace
