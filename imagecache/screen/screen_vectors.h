// The screen vector searches: find the two screen vectors of a halftone as
// peaks of the amplitude spectrum the screen estimation leaves in its matrix
// (layout in screen_fft.h, fftReal2D).
//
// Spectrum points (x, y): x the vertical frequency (row offset from the
// centre, may be negative), y the horizontal one. Points with y >= 0 are read
// from the matrix at [n/2 + x][n/2 + y]; a point with y < 0 is read at its
// mirror (-x, -y) (the spectrum of a real window is conjugate symmetric);
// points outside the matrix read as 0.
//
// Plain functions over the caller's matrix and peak table: any thread may
// call them on its own data (the screen estimation calls them under its lock).
#pragma once

#include "imagecache/screen/screen_fft.h"

struct SpectrumPeak {
  int x = 100;
  int y = 100;
  int sqrdist = 0;
  float value = 0.0f;
};

struct ScreenVector {
  double x = 0.0;
  double y = 0.0;
};

struct SpectrumPoint {
  int x = 0;
  int y = 0;
};

// Status texts, indexed by the harmonic used.
extern const char* const kScreenStatusTexts[4];

// Amplitude (first value) and second value at a spectrum point.
float spectrumAmplitude(const ScreenMatrix& matrix, int n, int x, int y);
float spectrumSecond(const ScreenMatrix& matrix, int n, int x, int y);

// Fills table[0 .. peakCount-1] with the strongest points of the ring
// minRadius <= |p| <= maxRadius (maxRadius taken as at most n/2), at least
// minSpacing2 (squared) apart, then orders them by distance from the centre.
void findSpectrumPeaks(const ScreenMatrix& matrix, int n, int minRadius, int maxRadius,
                       int minSpacing2, SpectrumPeak* table, int peakCount, int verbose);
// The first entry from start on within squared distance tolerance2 of point:
// 1 and its index, or 0.
int findNearPeak(int start, SpectrumPoint point, const SpectrumPeak* table, int peakCount,
                 int tolerance2, int* index);
// Sum over the 3 x 3 points around point of amplitude times kernel weight.
double boxSum(int n, SpectrumPoint point, const float kernel[3][3], const ScreenMatrix& matrix);
// Bilinear interpolation of the amplitude, or of the second value (negative
// values raised by 2 pi first), at a fractional point.
double interpolamp(const ScreenMatrix& matrix, int n, double x, double y, int verbose);
double interpolphase(const ScreenMatrix& matrix, int n, double x, double y, int verbose);

// Places the screen vectors on a grid of 1/precision spectrum points by the
// weight of their harmonics (see the .cpp). result gets the two tones in
// units of 1/divisor; a tone with no weight comes back as (0, 0).
void localize(bool lock, const ScreenMatrix& matrix, int n, SpectrumPoint tone1,
              SpectrumPoint tone2, SpectrumPoint result[2], int* divisor, int precision,
              int verbose);

// The four strategies (0 to 3). Each returns a status text, or null when no
// screen was found; v1 and v2 get the screen vectors in pixels. table holds
// peakCount entries of scratch.
const char* vectorsFourPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                             int peakCount, int minRadius, int maxRadius, int minSpacing2,
                             int tolerance2, bool lock, int verbose, ScreenVector* v1,
                             ScreenVector* v2);
const char* vectorsTwoPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                            int peakCount, int minRadius, int maxRadius, int minSpacing2,
                            int tolerance2, int precision, bool lock, int verbose, ScreenVector* v1,
                            ScreenVector* v2);
const char* vectorsWindowing(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                             int peakCount, int minRadius, int maxRadius, int minSpacing2,
                             int tolerance2, int precision, bool lock, int verbose,
                             ScreenVector* v1, ScreenVector* v2);
const char* vectorsFoldedPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                               int peakCount, int minRadius, int maxRadius, int minSpacing2,
                               int tolerance2, bool lock, int verbose, ScreenVector* v1,
                               ScreenVector* v2);
