// Screen vector searches over an amplitude spectrum (see screen_vectors.h).
#include "imagecache/screen/screen_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/diag_log.h"

// Indexed by harmonic: entry 1, 2 or 3 names the harmonic the vectors were taken from, and entry 0
// is the failure text. The searches return pointers into this array, or null on failure.
const char* const kScreenStatusTexts[4] = {"error in estimation", "1st harmonic ", "2nd harmonic ",
                                           "3rd harmonic "};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// All-ones 3 x 3 kernel, so boxSum with it is the plain sum of a cell and its eight neighbours.
constexpr float kOnes[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};

// Verbose bits of the searches.
constexpr int kVerbosePeaks = 2;
constexpr int kVerboseInterpolation = 4;
constexpr int kVerboseLocalize = 8;

// Maps spectrum coordinates (x vertical, y horizontal frequency) to the stored half plane, row n/2
// + x and column n/2 + y. A point with y < 0 is read from its point reflection (-x, -y), because a
// real image's spectrum has F(-x,-y) equal to the conjugate of F(x,y). mirrored reports that
// reflection so the caller can negate the second value. Example: n 512, (3,-5) reads row 253,
// column 261, mirrored. Points whose row or column leaves 0 .. n-1 give null.
const ScreenComplex* Cell(const ScreenMatrix& m, int n, int x, int y, bool* mirrored) {
  *mirrored = y < 0;
  if (y < 0) {
    x = -x;
    y = -y;
  }
  const int r = n / 2 + x, c = n / 2 + y;
  if (r < 0 || r >= n || c >= n) return nullptr;
  return m.Row(r) + c;
}

SpectrumPoint Add(SpectrumPoint a, SpectrumPoint b) { return {a.x + b.x, a.y + b.y}; }
SpectrumPoint Sub(SpectrumPoint a, SpectrumPoint b) { return {a.x - b.x, a.y - b.y}; }
SpectrumPoint Twice(SpectrumPoint a) { return {2 * a.x, 2 * a.y}; }
SpectrumPoint At(const SpectrumPeak& e) { return {e.x, e.y}; }

// The point turned by 90 degrees, kept in the half plane y >= 0.
SpectrumPoint RightAngle(SpectrumPoint p) {
  // Turns (x,y) by +90 degrees when x >= 0 and by -90 degrees otherwise, so the result always has
  // y >= 0. Example: (10,3) gives (-3,10) and (-4,7) gives (7,4). The two turns differ only in
  // sign, which names the same frequency in a symmetric spectrum.
  return p.x >= 0 ? SpectrumPoint{-p.y, p.x} : SpectrumPoint{p.y, -p.x};
}

// Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundAway(double v) {
  return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

const char* Ok(bool found) { return found ? "OK    ;" : "FAILED;"; }

// Sub-pixel placement of a tone from its 3 x 3 amplitudes.
void PlaceTone(const ScreenMatrix& m, int n, SpectrumPoint t, double* xOut, double* yOut) {
  // Amplitudes outside the spectrum read as 0, so a tone at the edge still gets a placement.
  const double c = spectrumAmplitude(m, n, t.x, t.y);
  const double u = spectrumAmplitude(m, n, t.x - 1, t.y);
  const double d = spectrumAmplitude(m, n, t.x + 1, t.y);
  const double l = spectrumAmplitude(m, n, t.x, t.y - 1);
  const double r = spectrumAmplitude(m, n, t.x, t.y + 1);
  double x = t.x, y = t.y;
  // Each axis shifts toward its larger neighbour by neighbour / (neighbour + centre). Example: c
  // 10, u 5, d 2 moves x by -5/15 = -0.33. The u >= d branch guards the case where both neighbours
  // and the centre are 0. In the other branch d is above u, so d is positive and the sum cannot be
  // 0.
  if (u >= d) {
    if (u + c > 0) x -= u / (u + c);
  } else {
    x += d / (d + c);
  }
  if (l >= r) {
    if (l + c > 0) y -= l / (l + c);
  } else {
    y += r / (r + c);
  }
  *xOut = x;
  *yOut = y;
}

// Steps shared by the peak-model strategies: sub-pixel tones, vectors of
// harmonic h, and the lock step.
void VectorsFromTones(const ScreenMatrix& m, int n, SpectrumPoint tone1, SpectrumPoint tone2, int h,
                      bool lock, int verbose, ScreenVector* v1, ScreenVector* v2) {
  ScreenVector* out[2] = {v1, v2};
  SpectrumPoint tones[2] = {tone1, tone2};
  for (int k = 0; k < 2; ++k) {
    double x, y;
    PlaceTone(m, n, tones[k], &x, &y);
    if (verbose) DebugLog("vectors: tone %1d (corrected) = (%7.2f,%7.2f)\n", k + 1, x, y);
    // A tone at harmonic h lies h times farther from the origin than the fundamental, so the
    // period in pixels is n * h / |tone|. Example: n 512, h 2, tone (0,32) gives 32 pixels and
    // angle 0, so v1 is (32,0).
    const double p = n * h / std::sqrt(x * x + y * y);
    // atan2 takes the vertical frequency first. The second vector is turned a further 180 degrees.
    const double a = std::atan2(x, y) + (k == 1 ? kPi : 0.0);
    out[k]->x = p * std::cos(a);
    out[k]->y = p * std::sin(a);
    if (verbose)
      DebugLog("vectors:(unlock)v%1d = (%6.2f,%6.2f); angle = %6.2f; inverse ruling = %6.2f\n",
               k + 1, out[k]->x, out[k]->y, a * 180.0 / kPi, p);
  }
  // Locking makes v1 the mean of v1 and v2 turned by -90 degrees, then sets v2 to v1 turned by -90
  // degrees. The result is a perpendicular pair of equal length.
  if (lock) {
    const ScreenVector a = *v1, b = *v2;
    v1->x = (a.x + b.y) / 2;
    v1->y = (a.y - b.x) / 2;
    v2->x = v1->y;
    v2->y = -v1->x;
    if (verbose) {
      DebugLog("vectors:(locked)v%1d = (%6.2f,%6.2f); angle = %6.2f; inverse ruling = %6.2f\n", 1,
               v1->x, v1->y, std::atan2(v1->y, v1->x) * 180.0 / kPi, std::hypot(v1->x, v1->y));
      DebugLog("vectors:(locked)v%1d = (%6.2f,%6.2f); angle = %6.2f; inverse ruling = %6.2f\n", 2,
               v2->x, v2->y, std::atan2(v2->y, v2->x) * 180.0 / kPi, std::hypot(v2->x, v2->y));
    }
  }
}

// Vectors from localized tones in units of 1/divisor; false when a tone has
// no weight (it came back as (0, 0)).
bool VectorsFromLocalized(int n, const SpectrumPoint t[2], int divisor, ScreenVector* v1,
                          ScreenVector* v2) {
  ScreenVector* out[2] = {v1, v2};
  for (int k = 0; k < 2; ++k) {
    // A zero tone is the value localize leaves when no grid point had positive weight. It would
    // also divide by zero on the next line.
    if (t[k].x == 0 && t[k].y == 0) return false;
    // Tones are in units of 1/divisor, so the period is n * divisor / |t|. Example: n 512, divisor
    // 10, t (0,160) is frequency 16, giving period 32.
    const double p = double(n) * divisor / std::hypot(double(t[k].x), double(t[k].y));
    const double a = std::atan2(double(t[k].x), double(t[k].y)) + (k == 1 ? kPi : 0.0);
    out[k]->x = p * std::cos(a);
    out[k]->y = p * std::sin(a);
  }
  return true;
}

// A right-angle pair of table peaks, gt1 the one with x >= 0, and its amplitude score.
struct Candidate {
  SpectrumPoint gt1, gt2;
  double score;
};

// The right-angle pairs of the table (strategies 2 and 3), scored by the
// amplitude around the pair, its sum, difference and second harmonics.
std::vector<Candidate> FindCandidates(const ScreenMatrix& m, int n, const SpectrumPeak* table,
                                      int peakCount, int tolerance2, bool sumCheck, int verbose) {
  std::vector<Candidate> found;
  // The partner is searched only after entry i, so each pair is found once, from its earlier
  // entry.
  for (int i = 0; i + 1 < peakCount; ++i) {
    const SpectrumPoint e = At(table[i]);
    int j = 0;
    if (!findNearPeak(i + 1, RightAngle(e), table, peakCount, tolerance2, &j)) continue;
    const SpectrumPoint match = At(table[j]);
    const SpectrumPoint gt1 = e.x >= 0 ? e : match;
    const SpectrumPoint gt2 = e.x >= 0 ? match : e;
    // Coordinates below n/4 keep twice each tone and the pair's sum inside the n/2 range of the
    // spectrum.
    const int limit = n / 4;
    if (std::abs(gt1.x) >= limit || std::abs(gt1.y) >= limit || std::abs(gt2.x) >= limit ||
        std::abs(gt2.y) >= limit)
      continue;
    if (verbose) DebugLog("vectors: (a,b) = (%2d,%2d);", i, j);
    // Drops a pair whose midpoint (integer division toward zero) is within tolerance2 of any table
    // entry. The search starts at entry 0.
    if (sumCheck) {
      const SpectrumPoint mid = {(gt1.x + gt2.x) / 2, (gt1.y + gt2.y) / 2};
      int k = 0;
      if (findNearPeak(0, mid, table, peakCount, tolerance2, &k)) {
        if (verbose) DebugLog(" skipped on is-sum check\n");
        continue;
      }
    }
    // The difference is taken in the direction chosen by comparing gt1's own coordinates.
    const SpectrumPoint diff = gt1.x < gt1.y ? Sub(gt1, gt2) : Sub(gt2, gt1);
    const double score = boxSum(n, gt1, kOnes, m) + boxSum(n, gt2, kOnes, m) +
                         boxSum(n, Add(gt1, gt2), kOnes, m) + boxSum(n, diff, kOnes, m) +
                         boxSum(n, Twice(gt1), kOnes, m) + boxSum(n, Twice(gt2), kOnes, m);
    if (verbose) DebugLog(" is candidate\n");
    found.push_back({gt1, gt2, score});
  }
  return found;
}

// Returns the first candidate with the highest score. Scores of 0 or below never win, so an empty
// or all-zero list gives null. The pointer is into candidates and is valid only while that vector
// lives.
const Candidate* BestCandidate(const std::vector<Candidate>& candidates, int verbose) {
  const Candidate* best = nullptr;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    if (verbose)
      DebugLog("vectors: candidate[%2d] gt1=(%4d,%4d);gt2=(%4d,%4d);sum=%.2f\n", int(i), c.gt1.x,
               c.gt1.y, c.gt2.x, c.gt2.y, c.score);
    if (c.score > 0 && (!best || c.score > best->score)) best = &c;
  }
  return best;
}

// The pair search of strategies 0 and 1: the first entry whose right-angle
// partner, their sum, their difference and the second harmonics of both are
// all in the table.
struct FourPeaks {
  // The fundamental pair, first with x >= 0.
  SpectrumPoint first, second;
  int second1, second2;  // table indices of the second harmonics
};

bool FindFourPeaks(const SpectrumPeak* table, int peakCount, int tolerance2, int verbose,
                   FourPeaks* out) {
  // Stops five entries short of the end; with peakCount 32, i runs from 0 to 26.
  for (int i = 0; i < peakCount - 5; ++i) {
    const SpectrumPoint e = At(table[i]);
    int j = 0;
    if (!findNearPeak(i + 1, RightAngle(e), table, peakCount, tolerance2, &j)) continue;
    const SpectrumPoint match = At(table[j]);
    const SpectrumPoint first = e.x >= 0 ? e : match;
    const SpectrumPoint second = e.x >= 0 ? match : e;
    int sumIndex = 0, difIndex = 0;
    // The table is sorted by distance from the origin. Searching after the partner's index looks
    // only at entries at least as far out, where a sum of two tones lies.
    const bool sum =
        findNearPeak(j + 1, Add(first, second), table, peakCount, tolerance2, &sumIndex);
    // When first.x equals first.y, no difference is searched and it counts as found at the sum's
    // index.
    bool dif = true;
    difIndex = sumIndex;
    if (first.y < first.x) {
      dif = findNearPeak(j + 1, Sub(second, first), table, peakCount, tolerance2, &difIndex);
    } else if (first.x < first.y) {
      dif = findNearPeak(j + 1, Sub(first, second), table, peakCount, tolerance2, &difIndex);
    }
    if (verbose) DebugLog("vectors: (a,b) = (%2d,%2d); sum %s dif %s", i, j, Ok(sum), Ok(dif));
    if (!sum || !dif) {
      if (verbose) DebugLog("\n");
      continue;
    }
    // The second harmonics are searched only after both the sum and difference entries.
    const int later = std::max(sumIndex, difIndex) + 1;
    int k1 = 0, k2 = 0;
    const bool ot1 = findNearPeak(later, Twice(first), table, peakCount, tolerance2, &k1);
    const bool ot2 = findNearPeak(later, Twice(second), table, peakCount, tolerance2, &k2);
    if (verbose) DebugLog(" ot1 %s ot2 %s\n", Ok(ot1), Ok(ot2));
    if (!ot1 || !ot2) continue;
    *out = {first, second, k1, k2};
    return true;
  }
  return false;
}

}  // namespace

// Real part of the stored cell, the amplitude after spectrumMagnitudePhase. It is 0 outside the
// spectrum.
float spectrumAmplitude(const ScreenMatrix& matrix, int n, int x, int y) {
  bool mirrored = false;
  const ScreenComplex* c = Cell(matrix, n, x, y, &mirrored);
  return c ? c->re : 0.0f;
}

float spectrumSecond(const ScreenMatrix& matrix, int n, int x, int y) {
  bool mirrored = false;
  const ScreenComplex* c = Cell(matrix, n, x, y, &mirrored);
  if (!c) return 0.0f;
  // The second value is negated for a mirrored point, as conjugate symmetry requires for an
  // imaginary part or a phase.
  return mirrored ? -c->im : c->im;
}

void findSpectrumPeaks(const ScreenMatrix& matrix, int n, int minRadius, int maxRadius,
                       int minSpacing2, SpectrumPeak* table, int peakCount, int verbose) {
  // Slots start at value 0, so only amplitudes above 0 can ever enter the table.
  for (int i = 0; i < peakCount; ++i) table[i] = SpectrumPeak{};
  if (peakCount < 1) return;
  // Scans x from -reach to reach - 1 and y from 0 to reach - 1, which is only the upper half
  // plane. A point is kept only when its squared radius lies within minRadius² .. maxRadius².
  const int reach = std::min(maxRadius, n / 2);
  const int64_t min2 = int64_t(minRadius) * minRadius, max2 = int64_t(maxRadius) * maxRadius;
  for (int x = -reach; x < reach; ++x) {
    for (int y = 0; y < reach; ++y) {
      const int64_t d2 = int64_t(x) * x + int64_t(y) * y;
      if (d2 < min2 || d2 > max2) continue;
      const float v = spectrumAmplitude(matrix, n, x, y);
      // The table stays sorted by value, descending, so its last entry is the weakest kept peak.
      if (!(v > table[peakCount - 1].value)) continue;
      // A kept peak within minSpacing2 that is at least as strong blocks the new point. With
      // minSpacing2 8 this covers the whole 5 x 5 square around it, since (2,2) gives exactly 8.
      bool dominated = false;
      for (int i = 0; i < peakCount; ++i) {
        const int dx = table[i].x - x, dy = table[i].y - y;
        if (dx * dx + dy * dy <= minSpacing2 && table[i].value >= v) {
          dominated = true;
          break;
        }
      }
      if (dominated) continue;
      // No near entry is as strong here, so every entry within minSpacing2 is weaker and is
      // removed. The rest are compacted and the freed slots reset.
      int kept = 0;
      for (int i = 0; i < peakCount; ++i) {
        const int dx = table[i].x - x, dy = table[i].y - y;
        if (dx * dx + dy * dy <= minSpacing2) continue;  // near and weaker: removed
        table[kept++] = table[i];
      }
      for (int i = kept; i < peakCount; ++i) table[i] = SpectrumPeak{};
      // Inserts after every entry of equal or greater value, so earlier-found points win ties.
      int at = 0;
      while (at < peakCount && table[at].value >= v) ++at;
      if (at >= peakCount) continue;
      for (int i = peakCount - 1; i > at; --i) table[i] = table[i - 1];
      table[at].x = x;
      table[at].y = y;
      table[at].value = v;
    }
  }
  // After the scan the table is reordered by squared distance from the origin. The pair searches
  // rely on this order when they look only at later indices.
  for (int i = 0; i < peakCount; ++i)
    table[i].sqrdist = table[i].x * table[i].x + table[i].y * table[i].y;
  // Stable exchange sort by distance: equal distances keep their value order.
  for (int pass = 0; pass + 1 < peakCount; ++pass) {
    bool swapped = false;
    for (int i = 0; i + 1 < peakCount - pass; ++i) {
      if (table[i].sqrdist > table[i + 1].sqrdist) {
        std::swap(table[i], table[i + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  if (verbose & kVerbosePeaks) {
    DebugLog("vectors: tab elements (ordered) :\n");
    for (int i = 0; i < peakCount; ++i)
      DebugLog("vectors: tab[%2d] : coor = (%4d,%4d); sqrdist = %6d; val = %f\n", i, table[i].x,
               table[i].y, table[i].sqrdist, double(table[i].value));
  }
}

// Returns 1 with *index set to the first entry at or after start within squared distance
// tolerance2 of point. Otherwise it returns 0 and leaves *index unchanged. With tolerance2 2, the
// eight neighbours count as near, diagonal ones included.
int findNearPeak(int start, SpectrumPoint point, const SpectrumPeak* table, int peakCount,
                 int tolerance2, int* index) {
  for (int i = std::max(start, 0); i < peakCount; ++i) {
    const int dx = table[i].x - point.x, dy = table[i].y - point.y;
    if (dx * dx + dy * dy <= tolerance2) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

// Kernel-weighted sum over the 3 x 3 cells around point; cells outside the spectrum add 0.
double boxSum(int n, SpectrumPoint point, const float kernel[3][3], const ScreenMatrix& matrix) {
  double sum = 0.0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      sum += double(spectrumAmplitude(matrix, n, point.x + i, point.y + j)) * kernel[i + 1][j + 1];
  return sum;
}

namespace {

template <typename Get>
double Bilinear(const ScreenMatrix& m, int n, double x, double y, Get get, const char* name,
                int verbose) {
  // Example: (2.25,-0.5) uses corners x 2..3 and y -1..0 with dx 0.25 and dy 0.5. Negative y is
  // read through mirroring.
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double dx = x - x0, dy = y - y0;
  const double a = get(m, n, x0, y0), b = get(m, n, x0 + 1, y0);
  const double c = get(m, n, x0, y0 + 1), d = get(m, n, x0 + 1, y0 + 1);
  const double res = a * (1 - dx) * (1 - dy) + b * dx * (1 - dy) + c * (1 - dx) * dy + d * dx * dy;
  if (verbose & kVerboseInterpolation)
    DebugLog(
        "%sc=(%6.2f,%6.2f),c0=(%3d,%3d),cd=(%4.2f,%4.2f)\na,b,c,d=(%8.2f,%8.2f,%8.2f,%8.2f),res=%8."
        "2f\n",
        name, x, y, x0, y0, dx, dy, a, b, c, d, res);
  return res;
}

}  // namespace

double interpolamp(const ScreenMatrix& matrix, int n, double x, double y, int verbose) {
  return Bilinear(
      matrix, n, x, y,
      [](const ScreenMatrix& m, int size, int px, int py) {
        return double(spectrumAmplitude(m, size, px, py));
      },
      "interpolamp:   ", verbose);
}

double interpolphase(const ScreenMatrix& matrix, int n, double x, double y, int verbose) {
  return Bilinear(
      matrix, n, x, y,
      [](const ScreenMatrix& m, int size, int px, int py) {
        double v = spectrumSecond(m, size, px, py);
        // Phases are moved from (-pi, pi] into [0, 2 pi) before mixing.
        return v < 0 ? v + kTwoPi : v;
      },
      "interpolphase: ", verbose);
}

namespace {

// Weight of a vector t (units of 1/b) over harmonics 1 to L.
double HarmonicWeight(const ScreenMatrix& m, int n, int tx, int ty, int b, int harmonics) {
  // Sums interpolated amplitudes at j * t / b for j = 1 .. harmonics, with logging off. A count of
  // 0 or less gives 0.
  double w = 0.0;
  for (int j = 1; j <= harmonics; ++j)
    w += interpolamp(m, n, double(j) * tx / b, double(j) * ty / b, 0);
  return w;
}

// Largest harmonic count that keeps j * (max(|X|,|Y|) + b) / b below n/2 for every grid point
// searched around (X,Y). Example: n 512, b 10, X 160, Y 0 gives 2560 / 170 - 1 = 14.
int HarmonicCount(int n, int X, int Y, int b) {
  return b * (n / 2) / (std::max(std::abs(X), std::abs(Y)) + b) - 1;
}

}  // namespace

void localize(bool lock, const ScreenMatrix& matrix, int n, SpectrumPoint tone1,
              SpectrumPoint tone2, SpectrumPoint result[2], int* divisor, int precision,
              int verbose) {
  // Precision below 1 is taken as 1. The results start at (0,0) and stay there when no point gets
  // positive weight.
  const int b = std::max(precision, 1);
  const bool say = (verbose & kVerboseLocalize) != 0;
  *divisor = b;
  result[0] = result[1] = SpectrumPoint{};
  if (say) DebugLog("localize: precision = 1/%d; grid is %s\n", b, lock ? "LOCKED" : "UNLOCKED");
  if (lock) {
    // The base is the mean of tone1 and tone2 turned by -90 degrees, in units of 1/b. Example:
    // tone1 (3,16), tone2 (-16,3), b 10 gives base (30,160).
    const int X = RoundAway(b * (tone1.x + tone2.y) / 2.0);
    const int Y = RoundAway(b * (tone1.y - tone2.x) / 2.0);
    const int L = HarmonicCount(n, X, Y, b);
    if (say) DebugLog("localize: base = (%d,%d); ulim = %d\n", X, Y, L);
    double best = 0.0;
    // The inclusive square of (2b+1)² points is scored by the harmonics of a point plus those of
    // its +90-degree turn. Only a strictly larger weight replaces the best, so ties keep the first
    // point.
    for (int x = X - b; x <= X + b; ++x) {
      for (int y = Y - b; y <= Y + b; ++y) {
        const double w =
            HarmonicWeight(matrix, n, x, y, b, L) + HarmonicWeight(matrix, n, -y, x, b, L);
        if (w > best) {
          best = w;
          result[0] = {x, y};
          result[1] = {-y, x};
        }
      }
    }
    if (say)
      DebugLog("localize: (u1,v1) = (%d,%d); (u2,v2) = (%d,%d); weight=%.2f\n", result[0].x,
               result[0].y, result[1].x, result[1].y, best);
    return;
  }
  const SpectrumPoint tones[2] = {tone1, tone2};
  for (int k = 0; k < 2; ++k) {
    const int X = RoundAway(double(b) * tones[k].x), Y = RoundAway(double(b) * tones[k].y);
    const int L = HarmonicCount(n, X, Y, b);
    if (say) DebugLog("localize: base = (%d,%d); ulim = %d\n", X, Y, L);
    double best = 0.0;
    // Unlocked, each tone has its own half-open grid of 2b x 2b points, from X - b to X + b - 1.
    for (int x = X - b; x < X + b; ++x) {
      for (int y = Y - b; y < Y + b; ++y) {
        const double w = HarmonicWeight(matrix, n, x, y, b, L);
        if (w > best) {
          best = w;
          result[k] = {x, y};
        }
      }
    }
    if (say)
      DebugLog(k == 0 ? "localize: (us1,vs1) = (%d,%d); weight=%.2f\n"
                      : "localize: (us2,vs2) = (%d,%d); weight=%.2f\n",
               result[k].x, result[k].y, best);
  }
}

const char* vectorsFoldedPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                               int peakCount, int minRadius, int maxRadius, int minSpacing2,
                               int tolerance2, bool lock, int verbose, ScreenVector* v1,
                               ScreenVector* v2) {
  const int n = 1 << log2n;
  // All four searches start with the same peak table, filled into the caller's buffer of peakCount
  // entries.
  findSpectrumPeaks(matrix, n, minRadius, maxRadius, minSpacing2, table, peakCount, verbose);
  const std::vector<Candidate> candidates =
      FindCandidates(matrix, n, table, peakCount, tolerance2, true, verbose);
  const Candidate* best = BestCandidate(candidates, verbose);
  if (!best) {
    if (verbose) DebugLog("vectors: no candidates found!\n");
    return nullptr;
  }
  if (verbose) {
    DebugLog("vectors: primary candidate:\n");
    DebugLog("vectors: Screen vectors determined using folded peak model\n");
  }
  const SpectrumPoint gt1 = best->gt1, gt2 = best->gt2;
  SpectrumPoint tone1 = gt1, tone2 = gt2;
  // The tones start at the fundamentals (h 1). They move to the second harmonics when twice both
  // are found, and to the third when tone plus fundamental is found past those.
  int h = 1;
  int i1 = 0, i2 = 0;
  // The second-harmonic search skips table entries 0 and 1.
  if (findNearPeak(2, Twice(gt1), table, peakCount, tolerance2, &i1) &&
      findNearPeak(2, Twice(gt2), table, peakCount, tolerance2, &i2)) {
    tone1 = At(table[i1]);
    tone2 = At(table[i2]);
    h = 2;
    const int start = std::max(i1, i2) + 1;
    int k1 = 0, k2 = 0;
    if (findNearPeak(start, Add(tone1, gt1), table, peakCount, tolerance2, &k1) &&
        findNearPeak(start, Add(tone2, gt2), table, peakCount, tolerance2, &k2)) {
      tone1 = At(table[k1]);
      tone2 = At(table[k2]);
      h = 3;
    }
  }
  if (verbose && (verbose & kVerboseInterpolation)) {
    DebugLog("vectors: Interpolated (amp,phase) phase tone 1 = (%8.2f,%8.2f)\n",
             interpolamp(matrix, n, double(tone1.x) / h, double(tone1.y) / h, verbose),
             interpolphase(matrix, n, double(tone1.x) / h, double(tone1.y) / h, verbose));
  }
  // The status text is the second-harmonic text whatever h was reached.
  VectorsFromTones(matrix, n, tone1, tone2, h, lock, verbose, v1, v2);
  return kScreenStatusTexts[2];
}

const char* vectorsFourPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                             int peakCount, int minRadius, int maxRadius, int minSpacing2,
                             int tolerance2, bool lock, int verbose, ScreenVector* v1,
                             ScreenVector* v2) {
  const int n = 1 << log2n;
  findSpectrumPeaks(matrix, n, minRadius, maxRadius, minSpacing2, table, peakCount, verbose);
  FourPeaks found;
  if (!FindFourPeaks(table, peakCount, tolerance2, verbose, &found)) {
    if (verbose) DebugLog("vectors: no candidates found!\n");
    return nullptr;
  }
  // This search always starts at the second harmonics FindFourPeaks found, so h is at least 2. The
  // returned text names the harmonic reached.
  SpectrumPoint tone1 = At(table[found.second1]), tone2 = At(table[found.second2]);
  int h = 2;
  const int start = std::max(found.second1, found.second2) + 1;
  int k1 = 0, k2 = 0;
  if (findNearPeak(start, Add(tone1, found.first), table, peakCount, tolerance2, &k1) &&
      findNearPeak(start, Add(tone2, found.second), table, peakCount, tolerance2, &k2)) {
    tone1 = At(table[k1]);
    tone2 = At(table[k2]);
    h = 3;
  }
  VectorsFromTones(matrix, n, tone1, tone2, h, lock, verbose, v1, v2);
  return kScreenStatusTexts[h];
}

const char* vectorsTwoPeaks(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                            int peakCount, int minRadius, int maxRadius, int minSpacing2,
                            int tolerance2, int precision, bool lock, int verbose, ScreenVector* v1,
                            ScreenVector* v2) {
  const int n = 1 << log2n;
  findSpectrumPeaks(matrix, n, minRadius, maxRadius, minSpacing2, table, peakCount, verbose);
  FourPeaks found;
  if (!FindFourPeaks(table, peakCount, tolerance2, verbose, &found)) {
    if (verbose) DebugLog("vectors: no candidates found!\n");
    return nullptr;
  }
  SpectrumPoint tones[2];
  int divisor = 1;
  // The fundamentals are refined on a 1/precision grid by their harmonic weights, not read from
  // peak cells.
  localize(lock, matrix, n, found.first, found.second, tones, &divisor, precision, verbose);
  if (!VectorsFromLocalized(n, tones, divisor, v1, v2)) return nullptr;
  return kScreenStatusTexts[2];
}

const char* vectorsWindowing(const ScreenMatrix& matrix, int log2n, SpectrumPeak* table,
                             int peakCount, int minRadius, int maxRadius, int minSpacing2,
                             int tolerance2, int precision, bool lock, int verbose,
                             ScreenVector* v1, ScreenVector* v2) {
  const int n = 1 << log2n;
  findSpectrumPeaks(matrix, n, minRadius, maxRadius, minSpacing2, table, peakCount, verbose);
  // Same candidate scoring as the folded-peak search, but without dropping pairs whose midpoint is
  // a peak.
  const std::vector<Candidate> candidates =
      FindCandidates(matrix, n, table, peakCount, tolerance2, false, verbose);
  const Candidate* best = BestCandidate(candidates, verbose);
  if (!best) {
    if (verbose) DebugLog("vectors: no candidates found!\n");
    return nullptr;
  }
  if (verbose) {
    DebugLog("vectors: primary candidate:\n");
    DebugLog("vectors: Screen vectors determined using windowing\n");
  }
  SpectrumPoint tones[2];
  int divisor = 1;
  localize(lock, matrix, n, best->gt1, best->gt2, tones, &divisor, precision, verbose);
  if (!VectorsFromLocalized(n, tones, divisor, v1, v2)) return nullptr;
  return kScreenStatusTexts[2];
}
