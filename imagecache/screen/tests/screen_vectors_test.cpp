// The vector searches on hand-made spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imagecache/screen/screen_vectors.h"

namespace {

// An amplitude spectrum of size n with chosen points set (y >= 0).
struct Spectrum {
  int n;
  std::vector<ScreenComplex> cells;
  explicit Spectrum(int size) : n(size), cells(size_t(size) * size, ScreenComplex{0, 0}) {}
  ScreenMatrix Matrix() { return ScreenMatrix{n, cells.data()}; }
  void Set(int x, int y, float value) { cells[size_t(n / 2 + x) * n + n / 2 + y].re = value; }
  // A screen's fundamentals f1, f2 (right angles) and their harmonics 2 and 3.
  void Lattice(int fx, int fy, float value) {
    const int px[2] = {fx, -fy}, py[2] = {fy, fx};
    for (int k = 0; k < 2; ++k)
      for (int h = 1; h <= 3; ++h) {
        int x = h * px[k], y = h * py[k];
        if (y < 0) {
          x = -x;
          y = -y;
        }
        Set(x, y, value / h);
        if (y == 0) Set(-x, 0, value / h);
      }
  }
};

const char* Folded(Spectrum& s, bool lock, ScreenVector* v1, ScreenVector* v2, int peakCount = 32) {
  std::vector<SpectrumPeak> table(peakCount);
  return vectorsFoldedPeaks(s.Matrix(), int(std::log2(s.n)), table.data(), peakCount, 14, 256, 8, 2,
                            lock, 0, v1, v2);
}

TEST(ScreenVectors, ZeroDegreeLatticeUsesTheThirdHarmonic) {
  Spectrum s(512);
  s.Lattice(0, 64, 900);
  ScreenVector v1, v2;
  const char* status = Folded(s, true, &v1, &v2);
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "2nd harmonic ");
  EXPECT_NEAR(std::hypot(v1.x, v1.y), 8.0, 1e-9);
  EXPECT_NEAR(std::fmod(std::atan2(v1.y, v1.x) * 180 / M_PI + 360.0, 90.0), 0.0, 1e-9);
  // Locked: v2 is v1 turned by -90 degrees.
  EXPECT_DOUBLE_EQ(v2.x, v1.y);
  EXPECT_DOUBLE_EQ(v2.y, -v1.x);
}

TEST(ScreenVectors, NoCandidateWithoutARightAnglePartner) {
  Spectrum s(512);
  s.Set(0, 64, 1000);
  s.Set(0, 128, 500);
  ScreenVector v1, v2;
  EXPECT_EQ(Folded(s, true, &v1, &v2), nullptr);
}

TEST(ScreenVectors, APairWhoseMidpointIsAPeakIsNoCandidate) {
  // Fundamentals (0, 40), (40, 0) and a stronger diagonal pair (40, 40),
  // (-40, 40) whose midpoint (0, 40) is a peak: the diagonal pair is only the
  // sum and difference of the screen, so the period stays 512 / 40.
  Spectrum s(512);
  s.Set(0, 40, 500);
  s.Set(40, 0, 500);
  s.Set(-40, 0, 500);
  s.Set(40, 40, 2000);
  s.Set(-40, 40, 2000);
  ScreenVector v1, v2;
  ASSERT_NE(Folded(s, false, &v1, &v2), nullptr);
  EXPECT_NEAR(std::hypot(v1.x, v1.y), 512.0 / 40, 1e-9);
}

TEST(ScreenVectors, PairsReachingAQuarterOfTheWindowAreNoCandidates) {
  {
    Spectrum s(512);
    s.Set(0, 128, 1000);
    s.Set(128, 0, 1000);
    s.Set(-128, 0, 1000);
    ScreenVector v1, v2;
    EXPECT_EQ(Folded(s, true, &v1, &v2), nullptr);
  }
  {
    Spectrum s(512);
    s.Set(0, 127, 1000);
    s.Set(127, 0, 1000);
    s.Set(-127, 0, 1000);
    ScreenVector v1, v2;
    ASSERT_NE(Folded(s, true, &v1, &v2), nullptr);
    EXPECT_NEAR(std::hypot(v1.x, v1.y), 512.0 / 127, 1e-9);
  }
}

TEST(ScreenVectors, SubPixelPlacementWithEqualNeighboursMovesUp) {
  // Only fundamentals: the tones are the pair itself (harmonic 1), tone 1 is
  // (0, 64). It has equal neighbours above and below: x' = 0 - 250 / 1250.
  Spectrum s(512);
  s.Set(0, 64, 1000);
  s.Set(64, 0, 1000);
  s.Set(-64, 0, 1000);
  s.Set(-1, 64, 250);
  s.Set(1, 64, 250);
  ScreenVector v1, v2;
  ASSERT_NE(Folded(s, false, &v1, &v2), nullptr);
  EXPECT_NEAR(std::hypot(v1.x, v1.y), 512.0 / std::hypot(0.2, 64.0), 1e-9);
  EXPECT_NEAR(v1.y / v1.x, -0.2 / 64, 1e-12);
  EXPECT_NEAR(std::hypot(v2.x, v2.y), 512.0 / 64, 1e-9);
}

TEST(ScreenVectors, PeakTableKeepsTheStrongestSpacedPointsOrderedByDistance) {
  Spectrum s(64);
  s.Set(0, 20, 100);
  s.Set(1, 20, 90);  // within spacing 8 of a stronger point: dropped
  s.Set(10, 10, 50);
  s.Set(-15, 3, 70);
  std::vector<SpectrumPeak> table(4);
  findSpectrumPeaks(s.Matrix(), 64, 5, 32, 8, table.data(), 4, 0);
  // Distances 200, 234, 400, then the empty entry (100, 100).
  EXPECT_EQ(table[0].x, 10);
  EXPECT_EQ(table[0].y, 10);
  EXPECT_EQ(table[1].x, -15);
  EXPECT_EQ(table[2].x, 0);
  EXPECT_EQ(table[2].y, 20);
  EXPECT_EQ(table[2].sqrdist, 400);
  EXPECT_EQ(table[3].x, 100);
  EXPECT_EQ(table[3].value, 0.0f);
  int index = -1;
  EXPECT_EQ(findNearPeak(0, {1, 21}, table.data(), 4, 2, &index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(findNearPeak(3, {1, 21}, table.data(), 4, 2, &index), 0);
}

TEST(ScreenVectors, MirroredAndInterpolatedReads) {
  Spectrum s(16);
  s.Set(2, 3, 8);
  s.cells[size_t(8 + 2) * 16 + 8 + 3].im = -1.0f;
  ScreenMatrix m = s.Matrix();
  EXPECT_EQ(spectrumAmplitude(m, 16, -2, -3), 8.0f);  // the mirror of (2, 3)
  EXPECT_EQ(spectrumSecond(m, 16, -2, -3), 1.0f);
  EXPECT_EQ(spectrumAmplitude(m, 16, 8, 0), 0.0f);  // outside
  EXPECT_DOUBLE_EQ(interpolamp(m, 16, 2.5, 3.0, 0), 4.0);
  EXPECT_DOUBLE_EQ(interpolamp(m, 16, 2.0, 2.75, 0), 6.0);
  // A negative second value is raised by 2 pi before interpolating.
  EXPECT_DOUBLE_EQ(interpolphase(m, 16, 2.0, 3.0, 0), -1.0 + 6.283185307179586);
  const float ones[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  EXPECT_DOUBLE_EQ(boxSum(16, {2, 2}, ones, m), 8.0);
}

TEST(ScreenVectors, LocalizeFindsTheLatticeOnTheFineGrid) {
  Spectrum s(256);
  s.Lattice(5, 30, 900);
  SpectrumPoint tones[2];
  int divisor = 0;
  localize(true, s.Matrix(), 256, {5, 30}, {-30, 5}, tones, &divisor, 10, 0);
  EXPECT_EQ(divisor, 10);
  EXPECT_EQ(tones[0].x, 50);
  EXPECT_EQ(tones[0].y, 300);
  EXPECT_EQ(tones[1].x, -300);
  EXPECT_EQ(tones[1].y, 50);
  localize(false, s.Matrix(), 256, {5, 30}, {-30, 5}, tones, &divisor, 10, 0);
  EXPECT_EQ(tones[0].x, 50);
  EXPECT_EQ(tones[0].y, 300);
  EXPECT_EQ(tones[1].x, -300);
  EXPECT_EQ(tones[1].y, 50);
  // An empty spectrum has no weight anywhere: (0, 0).
  Spectrum empty(256);
  localize(true, empty.Matrix(), 256, {5, 30}, {-30, 5}, tones, &divisor, 10, 0);
  EXPECT_EQ(tones[0].x, 0);
  EXPECT_EQ(tones[0].y, 0);
}

TEST(ScreenVectors, LocalizingStrategiesFailWithoutWeight) {
  // A lattice found by the pair search whose localized tone has no weight
  // must not become a screen of infinite period: with a zero spectrum there
  // is nothing to localize, so the searches report no screen.
  Spectrum s(512);
  std::vector<SpectrumPeak> table(32);
  ScreenVector v1, v2;
  EXPECT_EQ(vectorsWindowing(s.Matrix(), 9, table.data(), 32, 14, 256, 8, 2, 10, true, 0, &v1, &v2),
            nullptr);
  EXPECT_EQ(vectorsTwoPeaks(s.Matrix(), 9, table.data(), 32, 14, 256, 8, 2, 10, true, 0, &v1, &v2),
            nullptr);
}

}  // namespace
