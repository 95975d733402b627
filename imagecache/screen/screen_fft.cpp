// Radix-2 FFT of the screen estimation (see screen_fft.h).
#include "imagecache/screen/screen_fft.h"

#include <cmath>
#include <cstring>
#include <utility>

void fftTwiddles(int log2n, ScreenComplex* w) {
  const int n = 1 << log2n;
  const long double step = 2.0L * 3.141592653589793238462643383279502884L / n;
  for (int k = 0; k < n; ++k) {
    long double angle = step * k;
    w[k].re = static_cast<float>(cosl(angle));
    w[k].im = static_cast<float>(-sinl(angle));
  }
}

// Stockham autosort: each pass reads one array and writes the other, so the
// result comes out in natural order without a bit-reversal pass.
void fftComplex(ScreenComplex* data, ScreenComplex* work, const ScreenComplex* w, int log2n) {
  const int n = 1 << log2n;
  ScreenComplex* a = data;
  ScreenComplex* b = work;
  int half = n >> 1;  // half the length of the sub-transforms of this pass
  int stride = 1;     // number of interleaved sub-transforms
  for (int pass = 0; pass < log2n; ++pass) {
    for (int p = 0; p < half; ++p) {
      const ScreenComplex wp = w[p * stride];
      const ScreenComplex* in0 = a + p * stride;
      const ScreenComplex* in1 = a + (p + half) * stride;
      ScreenComplex* out0 = b + 2 * p * stride;
      ScreenComplex* out1 = out0 + stride;
      for (int q = 0; q < stride; ++q) {
        const float sr = in0[q].re + in1[q].re, si = in0[q].im + in1[q].im;
        const float dr = in0[q].re - in1[q].re, di = in0[q].im - in1[q].im;
        out0[q].re = sr;
        out0[q].im = si;
        out1[q].re = dr * wp.re - di * wp.im;
        out1[q].im = dr * wp.im + di * wp.re;
      }
    }
    std::swap(a, b);
    half >>= 1;
    stride <<= 1;
  }
  if (a != data) std::memcpy(data, a, sizeof(ScreenComplex) * n);
}

void fftReal2D(const ScreenMatrix& matrix, int log2n, int firstColumn, int lastColumn,
               ScreenComplex* line, ScreenComplex* work, const ScreenComplex* w) {
  const int n = 1 << log2n;
  const int h = n / 2;
  // Rows in pairs: one complex transform gives the spectra of two real rows.
  for (int r = 0; r + 1 < n; r += 2) {
    ScreenComplex* ra = matrix.Row(r);
    ScreenComplex* rb = matrix.Row(r + 1);
    for (int j = 0; j < n; ++j) {
      line[j].re = ra[j].re;
      line[j].im = rb[j].re;
    }
    fftComplex(line, work, w, log2n);
    ra[h] = {line[0].re, 0.0f};
    rb[h] = {line[0].im, 0.0f};
    for (int k = 1; k < h; ++k) {
      const ScreenComplex p = line[k], q = line[n - k];
      const ScreenComplex a = {(p.re + q.re) / 2, (p.im - q.im) / 2};
      const ScreenComplex b = {(p.im + q.im) / 2, -(p.re - q.re) / 2};
      ra[h + k] = a;
      ra[h - k] = {a.re, -a.im};
      rb[h + k] = b;
      rb[h - k] = {b.re, -b.im};
    }
  }
  // Columns of the right half plane, written back centred.
  for (int c = firstColumn; c <= lastColumn; ++c) {
    for (int r = 0; r < n; ++r) line[r] = matrix.Row(r)[c];
    fftComplex(line, work, w, log2n);
    for (int k = 0; k < h; ++k) matrix.Row(h + k)[c] = line[k];
    for (int k = h; k < n; ++k) matrix.Row(k - h)[c] = line[k];
  }
}

void spectrumMagnitudePhase(const ScreenMatrix& matrix, int log2n, bool logAmplitude, bool phase) {
  const int n = 1 << log2n;
  for (int r = 0; r < n; ++r) {
    ScreenComplex* row = matrix.Row(r);
    for (int c = 0; c < n; ++c) {
      const float re = row[c].re, im = row[c].im;
      const float amplitude = std::hypot(re, im);
      row[c].re = logAmplitude ? std::log10(1.0f + amplitude) : amplitude;
      if (phase) row[c].im = (re == 0.0f && im == 0.0f) ? 0.0f : std::atan2(im, re);
    }
  }
}
