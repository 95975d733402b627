// The screen estimation's FFT against a direct DFT in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "imagecache/screen/screen_fft.h"

namespace {

using Cd = std::complex<double>;

// O(n²) reference in double. The exponent uses (j * k) % n so the angle stays below 2π and keeps
// its precision for large j * k.
std::vector<Cd> DirectDft(const std::vector<Cd>& x) {
  const size_t n = x.size();
  std::vector<Cd> out(n);
  for (size_t k = 0; k < n; ++k) {
    Cd sum = 0;
    for (size_t j = 0; j < n; ++j)
      sum += x[j] * std::polar(1.0, -2.0 * M_PI * double((j * k) % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// Each twiddle must be e^(-2πik/n); the tolerance is about one float epsilon. log2n 0 checks the
// single entry w[0] = 1.
TEST(ScreenFft, TwiddlesAreTheRootsOfUnity) {
  for (int log2n : {0, 1, 3, 10}) {
    const int n = 1 << log2n;
    std::vector<ScreenComplex> w(n);
    fftTwiddles(log2n, w.data());
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(w[k].re, std::cos(2 * M_PI * k / n), 1.2e-7) << n << " " << k;
      EXPECT_NEAR(w[k].im, -std::sin(2 * M_PI * k / n), 1.2e-7) << n << " " << k;
    }
  }
}

TEST(ScreenFft, ComplexTransformEqualsDirectDft) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-255.0, 255.0);
  for (int log2n = 0; log2n <= 7; ++log2n) {
    SCOPED_TRACE(log2n);
    const int n = 1 << log2n;
    std::vector<Cd> x(n);
    std::vector<ScreenComplex> data(n), work(n), w(n);
    for (int j = 0; j < n; ++j) {
      x[j] = Cd(value(rng), value(rng));
      data[j] = {float(x[j].real()), float(x[j].imag())};
      // Rounds the reference input to the same floats, so only the transform's own error is
      // measured.
      x[j] = Cd(data[j].re, data[j].im);  // the same float inputs
    }
    fftTwiddles(log2n, w.data());
    fftComplex(data.data(), work.data(), w.data(), log2n);
    const std::vector<Cd> expect = DirectDft(x);
    // Scales with the largest possible output, 255 n, and with the number of stages; n = 128
    // allows 255 · 128 · 1e-6 · 8 ≈ 0.26.
    const double tolerance = 255.0 * n * 1e-6 * (log2n + 1);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(data[k].re, expect[k].real(), tolerance) << k;
      EXPECT_NEAR(data[k].im, expect[k].imag(), tolerance) << k;
    }
  }
}

// The real 2-D transform leaves F(v, u) at [n/2 + v][n/2 + u] for u >= 0.
TEST(ScreenFft, RealTwoDimensionalLayout) {
  std::mt19937 rng(9);
  for (int log2n : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(log2n);
    const int n = 1 << log2n;
    std::vector<double> image(size_t(n) * n);
    for (double& v : image) v = double(rng() % 256);
    // Imaginary parts start at 7; the check against the real image's transform shows the real 2-D
    // transform ignores them.
    std::vector<ScreenComplex> cells(size_t(n) * n, ScreenComplex{0.0f, 7.0f});
    for (int i = 0; i < n * n; ++i) cells[i].re = float(image[i]);
    ScreenMatrix m{n, cells.data()};
    std::vector<ScreenComplex> line(n), work(n), w(n);
    fftTwiddles(log2n, w.data());
    fftReal2D(m, log2n, n / 2, n - 1, line.data(), work.data(), w.data());
    for (int v = -n / 2; v < n / 2; ++v) {
      for (int u = 0; u < n / 2; ++u) {
        Cd sum = 0;
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            sum += image[size_t(y) * n + x] *
                   std::polar(1.0, -2.0 * M_PI * double(((v + n) * y + u * x) % n) / n);
        const ScreenComplex got = m.Row(n / 2 + v)[n / 2 + u];
        const double tolerance = 255.0 * n * n * 2e-6 * (log2n + 1);
        EXPECT_NEAR(got.re, sum.real(), tolerance) << v << "," << u;
        EXPECT_NEAR(got.im, sum.imag(), tolerance) << v << "," << u;
      }
    }
    // Column 0 keeps the window's own values (frequency n/2 is not formed).
    for (int r = 0; r < n; ++r) EXPECT_EQ(m.Row(r)[0].re, float(image[size_t(r) * n]));
  }
}

TEST(ScreenFft, MagnitudeAndPhase) {
  std::vector<ScreenComplex> cells = {{3, 4}, {0, 0}, {-1, 0}, {0, -2}};
  ScreenMatrix m{2, cells.data()};
  std::vector<ScreenComplex> copy = cells;
  // |3 + 4i| is 5; with both flags set the amplitude becomes log10(1 + 5) and the imaginary part
  // becomes the phase, atan2 in (-π, π].
  spectrumMagnitudePhase(m, 1, false, false);
  EXPECT_FLOAT_EQ(cells[0].re, 5.0f);
  EXPECT_FLOAT_EQ(cells[0].im, 4.0f);  // no phase: the imaginary part stays
  cells = copy;
  spectrumMagnitudePhase(m, 1, true, true);
  EXPECT_FLOAT_EQ(cells[0].re, std::log10(6.0f));
  EXPECT_FLOAT_EQ(cells[0].im, std::atan2(4.0f, 3.0f));
  EXPECT_EQ(cells[1].im, 0.0f);
  // -1 lies on the negative real axis, so its phase is π; -2i gives -π/2.
  EXPECT_FLOAT_EQ(cells[2].im, float(M_PI));
  EXPECT_FLOAT_EQ(cells[3].im, float(-M_PI / 2));
}

}  // namespace
