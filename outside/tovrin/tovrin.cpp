// Phase correlation of two strips (see tovrin.h): both strips lose their
// mean and are tapered by a Hann window (so their edges, which do not move,
// leave no peak at 0, 0), padded to powers of two and transformed; the
// normalised cross-power spectrum transformed back has its peak at the
// shift, which a parabola through the peak's neighbours places between
// pixels. The peak counts only when it stands out clearly from the rest of
// the surface (PeakStandsOut).
#include "outside/tovrin/tovrin.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Single precision: the surface's values are normalised to at most 1 and
// its peak tests compare magnitudes far apart; half the memory of double
// precision and a fifth less time.
using Complex = std::complex<float>;

constexpr int kMinSide = 8;
constexpr int kMaxSide = 16384;
constexpr double kPi = 3.14159265358979323846;

int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

// The product of two complex numbers, written out: the operator of
// std::complex checks for infinities and NaNs in a library call of its own
// (C99 Annex G), which took a quarter of the correlation's time; the values
// here are always finite.
inline Complex Times(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

// What one transform length needs: the powers of the n-th root of unity,
// e^(-2 pi i k / n) for k below n / 2 (the forward transform's; the inverse
// takes their conjugates), each from its own angle so that no rounding
// piles up, and the bit-reversed order of the n values.
struct Plan {
  int n = 0;
  std::vector<Complex> roots;
  std::vector<int> reversed;
  explicit Plan(int length) : n(length), roots(size_t(length / 2)), reversed(size_t(length)) {
    for (int k = 0; k < n / 2; ++k) {
      const double angle = -2.0 * kPi * k / n;
      roots[size_t(k)] = Complex(float(std::cos(angle)), float(std::sin(angle)));
    }
    for (int i = 1, j = 0; i < n; ++i) {
      int bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      reversed[size_t(i)] = j;
    }
  }
};

// In-place radix-2 transform of n packed values (n a power of two);
// inverse transforms are not scaled.
void Transform(Complex* data, const Plan& plan, bool inverse) {
  const int n = plan.n;
  for (int i = 1; i < n; ++i) {
    const int j = plan.reversed[size_t(i)];
    if (i < j) std::swap(data[i], data[j]);
  }
  // The first pass multiplies by 1 only.
  for (int start = 0; start + 1 < n; start += 2) {
    const Complex a = data[start], b = data[start + 1];
    data[start] = a + b;
    data[start + 1] = a - b;
  }
  for (int len = 4; len <= n; len <<= 1) {
    const int half = len / 2, step = n / len;
    for (int start = 0; start < n; start += len) {
      Complex* low = data + start;
      Complex* high = low + half;
      for (int k = 0; k < half; ++k) {
        const Complex& root = plan.roots[size_t(k) * size_t(step)];
        const Complex w = inverse ? std::conj(root) : root;
        const Complex a = low[k];
        const Complex b = Times(high[k], w);
        low[k] = a + b;
        high[k] = a - b;
      }
    }
  }
}

// out (h x w) = in (w x h) transposed, in blocks that stay in the cache.
void Transpose(const std::vector<Complex>& in, int w, int h, std::vector<Complex>& out) {
  constexpr int kBlock = 32;
  out.resize(in.size());
  for (int y0 = 0; y0 < h; y0 += kBlock)
    for (int x0 = 0; x0 < w; x0 += kBlock)
      for (int y = y0; y < std::min(h, y0 + kBlock); ++y)
        for (int x = x0; x < std::min(w, x0 + kBlock); ++x)
          out[size_t(x) * h + y] = in[size_t(y) * w + x];
}

// The transform of the w x h plane `image` along its rows, then along its
// columns, with the columns made rows by a transposition: the result is
// transposed (h x w, `image` holding it). Transforming a transposed plane
// gives the plane back in its own order. Rows from `filled` on are zero
// (the padding below a strip) and stay so.
void Transform2DTransposed(std::vector<Complex>& image, int w, int h, int filled, bool inverse,
                           std::vector<Complex>& spare) {
  const Plan rows(w), columns(h);
  for (int y = 0; y < std::min(filled, h); ++y)
    Transform(image.data() + size_t(y) * w, rows, inverse);
  Transpose(image, w, h, spare);
  for (int x = 0; x < w; ++x) Transform(spare.data() + size_t(x) * h, columns, inverse);
  image.swap(spare);
}

// The strip without its mean, tapered, in the top-left corner of a padded
// w x h plane, as the real part (imaginary: false) or the imaginary part of
// its values; the plane is w x h already. False when the strip is flat.
bool Prepare(const uint8_t* strip, int width, int height, int w, bool imaginary,
             std::vector<Complex>& out) {
  double mean = 0.0;
  for (size_t i = 0; i < size_t(width) * height; ++i) mean += strip[i];
  mean /= double(width) * height;
  std::vector<double> wx(width), wy(height);
  for (int x = 0; x < width; ++x) wx[x] = 0.5 - 0.5 * std::cos(2.0 * kPi * (x + 0.5) / width);
  for (int y = 0; y < height; ++y) wy[y] = 0.5 - 0.5 * std::cos(2.0 * kPi * (y + 0.5) / height);
  bool detail = false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = strip[size_t(y) * width + x] - mean;
      if (v != 0.0) detail = true;
      Complex& to = out[size_t(y) * w + x];
      if (imaginary)
        to.imag(float(v * wx[x] * wy[y]));
      else
        to.real(float(v * wx[x] * wy[y]));
    }
  }
  return detail;
}

// The values within kPeakRadius pixels (either way, across the wrap) of the
// peak belong to it (a shift between pixels, or strips scaled down, spread
// it over its neighbours); the rest of the surface is what it must stand
// out from, by both measures:
// - strength: its height above the rest's mean, in standard deviations of
//   the rest, at least kMinPeakStrength. The surface of two unrelated strips
//   is noise whose highest value lies about 5 deviations up (19 for two
//   different halftone screens); strips that share content gave 115 and
//   more.
// - uniqueness: at least kMinPeakRatio times the highest value of the rest.
//   A periodic picture (a screen, a ramp that does not change along one
//   axis) has several peaks of nearly one height, of which the highest is
//   chance: unrelated strips gave ratios of 1.0 to 1.5, strips that share
//   content 19 and more unless periodic (1.0 to 1.05).
constexpr int kPeakRadius = 5;
constexpr double kMinPeakStrength = 40.0;
constexpr double kMinPeakRatio = 2.0;

bool PeakStandsOut(const std::vector<Complex>& surface, int w, int h, int px, int py) {
  const double peak = surface[size_t(py) * w + px].real();
  double sum = 0.0, squares = 0.0, highest = -1e300;
  size_t count = 0;
  for (int y = 0; y < h; ++y) {
    const int dy = std::abs(y - py);
    const bool nearRow = std::min(dy, h - dy) <= kPeakRadius;
    for (int x = 0; x < w; ++x) {
      const int dx = std::abs(x - px);
      if (nearRow && std::min(dx, w - dx) <= kPeakRadius) continue;
      const double v = surface[size_t(y) * w + x].real();
      sum += v;
      squares += v * v;
      if (v > highest) highest = v;
      ++count;
    }
  }
  // A surface that is all peak (strips too small to have a rest) counts.
  if (count < 2) return true;
  const double mean = sum / double(count);
  const double deviation = std::sqrt(std::max(squares / double(count) - mean * mean, 0.0));
  if (!(peak - mean >= kMinPeakStrength * deviation)) return false;
  return !(highest > 0.0) || peak >= kMinPeakRatio * highest;
}

// Offset of the peak between -0.5 and 0.5 from the parabola through three values.
double Vertex(double left, double centre, double right) {
  const double curvature = left - 2.0 * centre + right;
  if (curvature >= 0.0) return 0.0;
  double d = 0.5 * (left - right) / curvature;
  if (d > 0.5) d = 0.5;
  if (d < -0.5) d = -0.5;
  return d;
}

bool PhaseCorrelate(int width, int height, const uint8_t* second, const uint8_t* first, double* dx,
                    double* dy) {
  const int w = NextPowerOfTwo(width), h = NextPowerOfTwo(height);
  // Both strips are real: one transform of first + i second gives both
  // spectra, A[k] = (Z[k] + conj Z[-k]) / 2 and B[k] = (Z[k] - conj Z[-k]) / 2i.
  std::vector<Complex> z(size_t(w) * h, Complex(0.0, 0.0));
  if (!Prepare(first, width, height, w, false, z) || !Prepare(second, width, height, w, true, z))
    return false;
  std::vector<Complex> spare;
  // The spectrum comes transposed: frequency (u, v) at z[u * h + v].
  Transform2DTransposed(z, w, h, height, false, spare);
  std::vector<Complex>& a = spare;
  a.resize(z.size());
  for (int u = 0; u < w; ++u) {
    const size_t row = size_t(u) * h, mirrorRow = size_t((w - u) % w) * h;
    for (int v = 0; v < h; ++v) {
      const Complex zk = z[row + v];
      const Complex zm = std::conj(z[mirrorRow + size_t((h - v) % h)]);
      const Complex spectrumA = 0.5f * (zk + zm);
      const Complex difference = 0.5f * (zk - zm);
      const Complex spectrumB(difference.imag(), -difference.real());
      const Complex cross = Times(spectrumB, std::conj(spectrumA));
      const double magnitude = std::sqrt(std::norm(cross));
      a[row + v] = magnitude > 1e-12 ? cross * float(1.0 / magnitude) : Complex(0.0, 0.0);
    }
  }
  // Back in the strips' own order (w x h).
  Transform2DTransposed(a, h, w, w, true, z);
  size_t best = 0;
  for (size_t i = 1; i < a.size(); ++i)
    if (a[i].real() > a[best].real()) best = i;
  const double peak = a[best].real() / (double(w) * h);
  if (!(peak > 1e-3)) return false;
  const int px = int(best % w), py = int(best / w);
  if (!PeakStandsOut(a, w, h, px, py)) return false;
  auto at = [&](int x, int y) { return a[size_t((y + h) % h) * w + size_t((x + w) % w)].real(); };
  const double sx = Vertex(at(px - 1, py), at(px, py), at(px + 1, py));
  const double sy = Vertex(at(px, py - 1), at(px, py), at(px, py + 1));
  *dx = (px > w / 2 ? px - w : px) + sx;
  *dy = (py > h / 2 ? py - h : py) + sy;
  return true;
}

}  // namespace

int CalculateOffset2(int width, int height, const uint8_t* second, const uint8_t* first, int factor,
                     int32_t* x, int32_t* y, int mode) {
  (void)mode;
  if (!second || !first || !x || !y || width < kMinSide || height < kMinSide || width > kMaxSide ||
      height > kMaxSide)
    return 0;
  if (factor < 1) factor = 1;
  double dx = 0.0, dy = 0.0;
  try {
    if (!PhaseCorrelate(width, height, second, first, &dx, &dy)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  *x = static_cast<int32_t>(std::lround(dx * factor));
  *y = static_cast<int32_t>(std::lround(dy * factor));
  return 1;
}

int CalculateOffset(int width, int height, const uint8_t* second, const uint8_t* first, int factor,
                    int32_t* x, int32_t* y) {
  return CalculateOffset2(width, height, second, first, factor, x, y, 0);
}
