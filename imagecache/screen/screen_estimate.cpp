// Halftone screen estimation over process-wide buffers (see screen_estimate.h).
#include "imagecache/screen/screen_estimate.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/diag_log.h"
#include "foundation/locks.h"
#include "imagecache/screen/screen_fft.h"
#include "imagecache/screen/screen_vectors.h"
#include "imagefiles/codecs/g4_size.h"

namespace {

// Accepted window sizes; the index of a size is its log2, used as the FFT order.
constexpr int kLegalSizes[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
constexpr double kDegreesPerRadian = 57.29577951308232;
// Verbose bit that hands verbose on to the vector search; without it the search is given 0.
constexpr int kVerboseSearch = 0x1000;
// Upper bound on the peakCount that estimate accepts.
constexpr int kMaxPeakCount = 4096;

// The process-wide buffers. Guarded by g_Lock (every field).
struct Buffers {
  int size = 0;
  bool initialised = false;
  int wordsPerRow = 0;
  std::unique_ptr<uint32_t[]> bits;             // size rows of wordsPerRow words
  std::vector<const uint32_t*> bitRows;         // row pointers into bits
  std::unique_ptr<ScreenComplex[]> cells;       // size x size
  std::unique_ptr<ScreenComplex[]> line, work;  // FFT line and work array
  std::unique_ptr<ScreenComplex[]> twiddles;
  // -1 means no twiddles have been made yet.
  int twiddleLog2 = -1;  // log2 n the twiddles were made for
  std::vector<SpectrumPeak> peaks;
};

// constinit gives the lock constant initialisation, so it exists before any dynamic initialiser
// could use it.
constinit MUTEX g_Lock;
Buffers g_Buffers VQ_GUARDED_BY(g_Lock);

// mmrcodeFree is called only when buffers were set up; the reset then clears every field, so
// twiddleLog2 returns to -1 and the twiddles are remade later.
void FreeLocked() VQ_REQUIRES(g_Lock) {
  Buffers& b = g_Buffers;
  if (b.initialised && b.size != 0) mmrcodeFree();
  b = Buffers{};
}

// Keeps the buffers when already made for N or larger, else reallocates them for exactly N; any
// failed allocation frees everything and returns 0, leaving the state uninitialised. Example: N
// 100 gives 4 words per row.
int InitLocked(int N) VQ_REQUIRES(g_Lock) {
  Buffers& b = g_Buffers;
  if (b.initialised && b.size >= N) return 1;
  FreeLocked();
  b.wordsPerRow = (N + 31) / 32;
  b.bits.reset(new (std::nothrow) uint32_t[size_t(b.wordsPerRow) * N]);
  if (!b.bits) {
    ErrorLog("initestimate: error allocating bm buffer\n");
    FreeLocked();
    return 0;
  }
  try {
    b.bitRows.resize(N);
  } catch (const std::bad_alloc&) {
    ErrorLog("initestimate: error allocating bm buffer\n");
    FreeLocked();
    return 0;
  }
  for (int r = 0; r < N; ++r) b.bitRows[r] = b.bits.get() + size_t(r) * b.wordsPerRow;
  // The trailing () zero-fills the cells and arrays.
  b.cells.reset(new (std::nothrow) ScreenComplex[size_t(N) * N]());
  b.line.reset(new (std::nothrow) ScreenComplex[N]());
  b.work.reset(new (std::nothrow) ScreenComplex[N]());
  b.twiddles.reset(new (std::nothrow) ScreenComplex[N]());
  if (!b.cells || !b.line || !b.work || !b.twiddles) {
    ErrorLog("InitScreenEstimate: allocation error\n");
    FreeLocked();
    return 0;
  }
  b.size = N;
  b.initialised = true;
  return 1;
}

// Returns log2 N for powers of two from 1 to 1024 and -1 otherwise; e.g. 512 gives 9.
int Log2OfLegalSize(int N) {
  for (int i = 0; i < int(sizeof kLegalSizes / sizeof kLegalSizes[0]); ++i)
    if (kLegalSizes[i] == N) return i;
  return -1;
}

// memcpy loads the word from any alignment, in host byte order.
inline uint32_t LoadWord(const void* row, int index) {
  uint32_t word;
  std::memcpy(&word, static_cast<const uint8_t*>(row) + size_t(index) * 4, 4);
  return word;
}

// 1-bit window from word x0 / 32 on: a set bit becomes 0.0, a clear one
// 255.0. Returns the sum of the values (255 per clear bit).
double FillWindowBits(const ScreenMatrix& m, const void* const* rows, int x0, int y0, int N) {
  const int firstWord = x0 / 32;
  int64_t clear = 0;
  for (int r = 0; r < N; ++r) {
    ScreenComplex* out = m.Row(r);
    const void* row = rows[y0 + r];
    for (int j = 0; j < N; ++j) {
      // Window bit j is bit 31 - j % 32 of word firstWord + j / 32, taken most significant first;
      // the window starts on a word boundary, so x0 % 32 plays no part.
      const uint32_t word = LoadWord(row, firstWord + j / 32);
      const bool set = (word >> (31 - j % 32)) & 1;
      out[j].re = set ? 0.0f : 255.0f;
      clear += !set;
    }
  }
  // E.g. a 2 × 2 window with one clear bit gives 255.
  return 255.0 * double(clear);
}

double FillWindowContone(const ScreenMatrix& m, const void* const* rows, int x0, int y0, int N) {
  int64_t sum = 0;
  for (int r = 0; r < N; ++r) {
    ScreenComplex* out = m.Row(r);
    // An 8-bit window starts x0 bytes into each row.
    const uint8_t* row = static_cast<const uint8_t*>(rows[y0 + r]) + x0;
    for (int j = 0; j < N; ++j) {
      out[j].re = row[j];
      sum += row[j];
    }
  }
  return double(sum);
}

// Activity of an 8-bit window: the matrix thresholded into the bit rows
// (set above 128), measured as one block.
int ActivityContone(const ScreenMatrix& m, int N) VQ_REQUIRES(g_Lock) {
  Buffers& b = g_Buffers;
  for (int r = 0; r < N; ++r) {
    uint32_t* words = b.bits.get() + size_t(r) * b.wordsPerRow;
    std::memset(words, 0, sizeof(uint32_t) * b.wordsPerRow);
    const ScreenComplex* row = m.Row(r);
    for (int j = 0; j < N; ++j)
      if (row[j].re > 128.0f) words[j / 32] |= 0x80000000u >> (j % 32);
  }
  int level = 0;
  mmrcode(b.bitRows.data(), 0, N, N, false, &level);
  return level;
}

// Largest activity of the sub-windows of a 1-bit window, row by row and left
// to right, stopping once the limit is reached. A sub-window whose measure
// cannot get memory counts as -1.
int ActivityBits(const void* const* rows, int x0, int y0, int N, int window, int limit) {
  int level = -1;
  std::vector<const uint32_t*> sub(window);
  for (int top = 0; top + window <= N && level < limit; top += window) {
    for (int left = 0; left + window <= N && level < limit; left += window) {
      for (int r = 0; r < window; ++r) sub[r] = static_cast<const uint32_t*>(rows[y0 + top + r]);
      int bytes = -1;
      try {
        mmrcode(sub.data(), (x0 + left) / 32, window, window, true, &bytes);
      } catch (const std::exception&) {
        bytes = -1;
      }
      if (bytes > level) level = bytes;
    }
  }
  return level;
}

}  // namespace

// Illegal sizes are rejected before the lock is taken.
int InitScreenEstimate(int N) {
  if (Log2OfLegalSize(N) < 0) return 0;
  MUTEX_LOCK guard(g_Lock);
  return InitLocked(N);
}

void freeScreenEstimate() {
  MUTEX_LOCK guard(g_Lock);
  FreeLocked();
}

// Checks the arguments, then under the lock fills the shared matrix, applies the average and
// activity gates, transforms it and runs one peak search chosen by strategy. Returns 1 with the
// angle of v1 in degrees and its length, otherwise 0.
int estimate(const void* const* rows, int height, int width, int depth, int x0, int y0, int N,
             int strategy, int peakCount, int minRadius, int maxRadius, int tolerance2,
             int minSpacing2, int precision, int lock, int logAmplitude, int minAverage,
             int maxAverage, int activityDivisor, int activityWindow, int verbose, double* angle,
             double* period) {
  const int log2n = Log2OfLegalSize(N);
  if (log2n < 0) {
    ErrorLog("estimate: %d not legal size parameter\n", N);
    return 0;
  }
  // Bounds are compared in 64 bits so x0 + N and y0 + N cannot overflow.
  if (!rows || int64_t(width) < int64_t(x0) + N || int64_t(height) < int64_t(y0) + N || x0 < 0 ||
      y0 < 0) {
    ErrorLog("estimate: given parameters does not fit with input dimensions\n");
    return 0;
  }
  if (peakCount < 1 || peakCount > kMaxPeakCount) return 0;

  // The lock is held until the function returns, so concurrent estimates run one after another.
  MUTEX_LOCK guard(g_Lock);
  if (!InitLocked(N)) {
    ErrorLog("estimate: init failed\n");
    return 0;
  }
  Buffers& b = g_Buffers;
  // The matrix stride is the buffer size, which may exceed N when larger buffers are reused.
  const ScreenMatrix matrix{b.size, b.cells.get()};

  const bool oneBit = depth == 1;
  const double sum =
      oneBit ? FillWindowBits(matrix, rows, x0, y0, N) : FillWindowContone(matrix, rows, x0, y0, N);
  // The gate is skipped only when both limits are 0; with the defaults 3 and 252, a 1-bit window
  // whose bits are all set averages 0 and is rejected.
  if (minAverage != 0 || maxAverage != 0) {
    const double average = sum / N / N;
    if (verbose)
      DebugLog("estimate: average ip value  = %4.1f (limits = [%d,%d])\n", average, minAverage,
               maxAverage);
    if (average < minAverage || average > maxAverage) return 0;
  }
  if (activityDivisor != 0) {
    int level = 0, limit = 0;
    const int window = activityWindow > 0 ? activityWindow : N;
    if (!oneBit) {
      // E.g. N 512 and divisor 13: 512 × 512 / 8 / 13 = 2520.
      limit = N * N / 8 / activityDivisor;
      level = ActivityContone(matrix, N);
    } else if (window < N) {
      limit = window * window / 8 / activityDivisor;
      level = ActivityBits(rows, x0, y0, N, window, limit);
    } else {
      limit = N * N / 8 / activityDivisor;
      std::vector<const uint32_t*> windowRows(N);
      for (int r = 0; r < N; ++r) windowRows[r] = static_cast<const uint32_t*>(rows[y0 + r]);
      mmrcode(windowRows.data(), x0 / 32, N, N, true, &level);
    }
    if (verbose) DebugLog("estimate: activity level    = %4d (limit = %d)\n", level, limit);
    if (level < limit) return 0;
  }

  // The buffers outlive each call, so twiddles are remade only when the FFT order changes.
  if (b.twiddleLog2 != log2n) {
    fftTwiddles(log2n, b.twiddles.get());
    b.twiddleLog2 = log2n;
  }
  fftReal2D(matrix, log2n, N / 2, N - 1, b.line.get(), b.work.get(), b.twiddles.get());
  spectrumMagnitudePhase(matrix, log2n, logAmplitude != 0, false);

  b.peaks.resize(peakCount);
  const int searchVerbose = (verbose & kVerboseSearch) ? verbose : 0;
  ScreenVector v1, v2;
  const char* status = nullptr;
  // Strategies 0, 1 and 2 pick their own searches; any other value, 3 included, uses the folded
  // search.
  switch (strategy) {
    case 0:
      status = vectorsFourPeaks(matrix, log2n, b.peaks.data(), peakCount, minRadius, maxRadius,
                                minSpacing2, tolerance2, lock != 0, searchVerbose, &v1, &v2);
      break;
    case 1:
      status =
          vectorsTwoPeaks(matrix, log2n, b.peaks.data(), peakCount, minRadius, maxRadius,
                          minSpacing2, tolerance2, precision, lock != 0, searchVerbose, &v1, &v2);
      break;
    case 2:
      status =
          vectorsWindowing(matrix, log2n, b.peaks.data(), peakCount, minRadius, maxRadius,
                           minSpacing2, tolerance2, precision, lock != 0, searchVerbose, &v1, &v2);
      break;
    default:
      status = vectorsFoldedPeaks(matrix, log2n, b.peaks.data(), peakCount, minRadius, maxRadius,
                                  minSpacing2, tolerance2, lock != 0, searchVerbose, &v1, &v2);
      break;
  }
  // A null status means the search failed; angle and period are left untouched.
  if (!status) {
    if (verbose) {
      DebugLog("estimate: error estimating screen frequency and phase\n");
      DebugLog("estimate: status : estimation failed\n");
    }
    return 0;
  }
  // atan2 gives the angle of v1 between -180 and 180 degrees.
  if (angle) *angle = std::atan2(v1.y, v1.x) * kDegreesPerRadian;
  if (period) *period = std::hypot(v1.x, v1.y);
  if (verbose) {
    DebugLog("estimate: status : %s\n", status);
    DebugLog("estimate: v1                = (%5.2lf,%5.2lf)\n", v1.x, v1.y);
    DebugLog("estimate: v2                = (%5.2lf,%5.2lf)\n", v2.x, v2.y);
  }
  return 1;
}

// Fixes minAverage 3, maxAverage 252, activityDivisor 13 and an activity window of N, so the
// activity is measured over the window as one block.
int estimateDefault(const void* const* rows, int height, int width, int depth, int x0, int y0,
                    int N, int strategy, int peakCount, int minRadius, int maxRadius,
                    int tolerance2, int minSpacing2, int precision, int lock, int logAmplitude,
                    int verbose, double* angle, double* period) {
  return estimate(rows, height, width, depth, x0, y0, N, strategy, peakCount, minRadius, maxRadius,
                  tolerance2, minSpacing2, precision, lock, logAmplitude, 3, 252, 13, N, verbose,
                  angle, period);
}
