// The screen estimation's own Fourier transform: a single-precision radix-2
// complex FFT with twiddles computed in extended precision, the real
// two-dimensional transform of a window with a centred half-plane layout,
// and the amplitude of a spectrum.
//
// Plain functions over caller-owned arrays: any thread may call them on its
// own arrays.
#pragma once

#include <cstddef>

struct ScreenComplex {
  float re;
  float im;
};

// An N x N matrix of complex values (real part first, later the amplitude),
// rows and columns 0 to N - 1. The screen estimation owns one, made for the
// largest window it has seen; a call may use only its top-left n x n part,
// so cells are addressed with the matrix's own stride.
struct ScreenMatrix {
  int size = 0;  // N the matrix was made for (its stride)
  ScreenComplex* cells = nullptr;
  ScreenComplex* Row(int r) const { return cells + static_cast<size_t>(r) * size; }
};

// w[k] = (cos(2 pi k / n), -sin(2 pi k / n)) for k = 0 .. n - 1, n = 2^log2n.
void fftTwiddles(int log2n, ScreenComplex* w);

// Forward DFT of the n values of data, X[k] = sum_j x[j] w[(j k) mod n], no
// scaling, left in data in natural order. work holds n values.
void fftComplex(ScreenComplex* data, ScreenComplex* work, const ScreenComplex* w, int log2n);

// The two-dimensional DFT of the real parts of the matrix's top-left n x n
// window. Afterwards, for every row r and every column c from firstColumn to
// lastColumn (the estimation uses n/2 .. n-1), cell [r][c] holds
// F(v = r - n/2, u = c - n/2), v the vertical and u the horizontal frequency
// in cycles per window. Columns left of n/2 hold intermediate values. line
// and work hold n values each; w holds the twiddles of log2n.
void fftReal2D(const ScreenMatrix& matrix, int log2n, int firstColumn, int lastColumn,
               ScreenComplex* line, ScreenComplex* work, const ScreenComplex* w);

// For every cell of the n x n window: the first value becomes |F| (or
// log10(1 + |F|) with logAmplitude); with phase the second becomes
// atan2(im, re) (0 when both are 0), else it keeps the imaginary part.
void spectrumMagnitudePhase(const ScreenMatrix& matrix, int log2n, bool logAmplitude, bool phase);
