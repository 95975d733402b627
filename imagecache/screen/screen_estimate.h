// Halftone screen estimation: the screen angle (degrees) and period (pixels)
// of a square window of a separation. The window is copied into a complex
// matrix, checked for a usable grey level and enough detail (its G4 coded
// size), transformed by a two-dimensional FFT into an amplitude spectrum and
// handed to one of four vector searches (screen_vectors.h).
//
// The buffers (bit rows, matrix, FFT arrays, peak table) are process-wide,
// made for the largest window seen and kept for the life of the process (or
// until freeScreenEstimate). One lock guards them: any number of threads may
// call these functions; estimates run one at a time.
#pragma once

// Image rows handed to estimate: for depth 1 each row is an array of 32-bit
// words in native order, pixel x in bit 31 - (x mod 32) of word x / 32, a set
// bit is ink; for any other depth each row is an array of bytes, one per
// pixel.

// Makes the buffers for window size N (a power of two from 1 to 1024); 1 at
// once when the buffers are at least that large. 0 for any other N, and 0
// after an ErrorLog line when memory cannot be had.
int InitScreenEstimate(int N);
// Frees the buffers and the calling thread's G4 measure lists.
void freeScreenEstimate();

// Estimates the screen of the N x N window at (x0, y0) of an image of
// width x height pixels (see the .cpp for the steps). Returns 1 with angle
// and period written, else 0 with the outputs untouched. strategy: 0 four
// peaks, 1 two peaks, 2 windowing, any other value folded peaks. Verbose
// writes DebugLog lines; the searches' own lines need bit 0x1000 as well.
int estimate(const void* const* rows, int height, int width, int depth, int x0, int y0, int N,
             int strategy, int peakCount, int minRadius, int maxRadius, int tolerance2,
             int minSpacing2, int precision, int lock, int logAmplitude, int minAverage,
             int maxAverage, int activityDivisor, int activityWindow, int verbose, double* angle,
             double* period);

// estimate with minAverage 3, maxAverage 252, activityDivisor 13 and
// activityWindow N. The image service calls it with N 512, strategy 3,
// peakCount 32, minRadius 14, maxRadius 256, tolerance2 2, minSpacing2 8,
// precision 10, lock 1, logAmplitude 0.
int estimateDefault(const void* const* rows, int height, int width, int depth, int x0, int y0,
                    int N, int strategy, int peakCount, int minRadius, int maxRadius,
                    int tolerance2, int minSpacing2, int precision, int lock, int logAmplitude,
                    int verbose, double* angle, double* period);
