// Overlay renderers: colouring of separation planes and difference marks.
#include "imagecache/render/overlay_renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imagecache/raster/raster_ops.h"

void OverlayRenderer::SetOutput(const uint8_t* planes, int width, int lines, int bytesPerPlaneLine,
                                int64_t bytesPerPlane, int flag) {
  m_Planes = planes;
  m_Width = std::max(width, 0);
  m_Lines = std::max(lines, 0);
  m_BytesPerPlaneLine = bytesPerPlaneLine;
  m_BytesPerPlane = bytesPerPlane;
  m_Flag = flag;
}

void OverlayRenderer::SetOutputLike(const OverlayRenderer& other) {
  SetOutput(other.m_Planes, other.m_Width, other.m_Lines, other.m_BytesPerPlaneLine,
            other.m_BytesPerPlane, other.m_Flag);
}

// ---------------------------------------------------------------------------
// ColorOverlayRenderer

ColorOverlayRenderer::ColorOverlayRenderer(int planeCount, uint32_t overprintColour,
                                           uint32_t backgroundColour, bool blackMask)
    : OverlayRenderer(std::max(planeCount, 0)),
      m_Overprint(overprintColour & 0xFFFFFF),
      m_Background(backgroundColour & 0xFFFFFF),
      m_BlackMask(blackMask && planeCount == 1) {}

int ColorOverlayRenderer::AddSeparation(int planeIndex, uint32_t displayColour, int mixMode) {
  if (planeIndex < 0 || planeIndex >= m_PlaneCount) return planeIndex;
  if (m_Separations.empty()) m_Separations.resize(size_t(m_PlaneCount));
  m_Separations[size_t(planeIndex)] = Separation{displayColour & 0xFFFFFF, mixMode};
  return planeIndex;
}

namespace {

// (a * b + 128) / 255 for a, b in 0..255: the blend table's product,
// computed without the table (exact over the whole range).
inline uint32_t MulFraction(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  return (t + 1 + (t >> 8)) >> 8;
}

// The tables of one plane for one band: for each channel n and ink amount
// k, ink[n][k] = 255 - T[k][255 - Cn], the factor by which white becomes the
// ink's colour at amount k (255 for k = 0, which leaves every value as it
// is, so the loops need no test for "no ink").
struct PlaneTables {
  uint8_t ink[3][256];
};

void BuildTables(PlaneTables& t, uint32_t colour) {
  for (int n = 0; n < 3; ++n) {
    const uint32_t c = (colour >> (8 * n)) & 0xFF;
    for (uint32_t k = 0; k < 256; ++k) t.ink[n][k] = uint8_t(255 - MulFraction(k, 255 - c));
  }
}

// The three channels of one output line, one byte per pixel each, while the
// planes are blended into them.
struct WorkLine {
  uint8_t* ch[3];
};

// (a * b + 128) / 255 in 16 bits (every intermediate stays below 65536).
inline uint16_t MulFraction16(uint16_t a, uint16_t b) {
  const uint16_t t = uint16_t(a * b + 128);
  return uint16_t((t + 1 + (t >> 8)) >> 8);
}

// Eight pixels at a time in the compiler's generic vectors (SSE2 on
// x86-64). Written out rather than left to the auto-vectoriser, which does
// not touch loops whose loads may fault under -fnon-call-exceptions.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));
typedef uint16_t Words8 __attribute__((vector_size(16)));

inline Words8 MulFraction16(Words8 a, Words8 b) {
  const Words8 t = a * b + 128;
  return (t + 1 + (t >> 8)) >> 8;
}

inline Words8 Load8(const uint8_t* p) {
  Bytes8 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, Words8);
}

inline void Store8(uint8_t* p, Words8 w) {
  const Bytes8 v = __builtin_convertvector(w, Bytes8);
  std::memcpy(p, &v, sizeof v);
}

// One channel of a line under multiplying ink of colour byte c:
// x = T[x][255 - T[k][255 - c]], with the table's products computed.
void MultiplyChannel(uint8_t* x, const uint8_t* plane, int width, uint16_t inverse) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const Words8 factor = 255 - MulFraction16(Load8(plane + i), Words8{} + inverse);
    Store8(x + i, MulFraction16(Load8(x + i), factor));
  }
  for (; i < width; ++i) {
    const uint16_t factor = uint16_t(255 - MulFraction16(plane[i], inverse));
    x[i] = uint8_t(MulFraction16(x[i], factor));
  }
}

// The same under opaque ink: x = T[255 - T[255 - k][255 - x]][255 -
// T[k][255 - c]].
void OpaqueChannel(uint8_t* x, const uint8_t* plane, int width, uint16_t inverse) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const Words8 k = Load8(plane + i);
    const Words8 factor = 255 - MulFraction16(k, Words8{} + inverse);
    const Words8 l = MulFraction16(255 - k, 255 - Load8(x + i));
    Store8(x + i, MulFraction16(255 - l, factor));
  }
  for (; i < width; ++i) {
    const uint16_t k = plane[i];
    const uint16_t factor = uint16_t(255 - MulFraction16(k, inverse));
    const uint16_t l = MulFraction16(uint16_t(255 - k), uint16_t(255 - x[i]));
    x[i] = uint8_t(MulFraction16(uint16_t(255 - l), factor));
  }
}

void MultiplyLine(const WorkLine& w, const uint8_t* plane, int width, const uint8_t colour[3]) {
  for (int n = 0; n < 3; ++n) MultiplyChannel(w.ch[n], plane, width, uint16_t(255 - colour[n]));
}

void OpaqueLine(const WorkLine& w, const uint8_t* plane, int width, const uint8_t colour[3]) {
  for (int n = 0; n < 3; ++n) OpaqueChannel(w.ch[n], plane, width, uint16_t(255 - colour[n]));
}

// With an overprint colour: a pixel that another plane has coloured (it
// differs from the background) becomes the overprint colour; the others
// are blended as above.
void OverprintLine(const WorkLine& w, const uint8_t* plane, int width, const PlaneTables& t,
                   bool opaque, const uint8_t bg[3], const uint8_t op[3]) {
  for (int i = 0; i < width; ++i) {
    const uint32_t k = plane[i];
    if (k == 0) continue;
    if (w.ch[0][i] != bg[0] || w.ch[1][i] != bg[1] || w.ch[2][i] != bg[2]) {
      for (int n = 0; n < 3; ++n) w.ch[n][i] = op[n];
      continue;
    }
    for (int n = 0; n < 3; ++n) {
      const uint32_t x = w.ch[n][i];
      if (opaque) {
        w.ch[n][i] = uint8_t(MulFraction(255 - MulFraction(255 - k, 255 - x), t.ink[n][k]));
      } else {
        w.ch[n][i] = uint8_t(MulFraction(x, t.ink[n][k]));
      }
    }
  }
}

void BlackLine(const WorkLine& w, const uint8_t* plane, int width) {
  for (int i = 0; i < width; ++i) {
    if (plane[i] == 0) continue;
    w.ch[0][i] = w.ch[1][i] = w.ch[2][i] = 0;
  }
}

// Moves a line between the output's pixels and the work line's channels.
void Gather(const WorkLine& w, uint8_t* const out[3], int width, int step) {
  for (int n = 0; n < 3; ++n) {
    const uint8_t* from = out[n];
    uint8_t* to = w.ch[n];
    if (step == 1) {
      std::memcpy(to, from, size_t(width));
      continue;
    }
    for (int i = 0; i < width; ++i) to[i] = from[size_t(i) * size_t(step)];
  }
}

void Scatter(const WorkLine& w, uint8_t* const out[3], int width, int step) {
  for (int n = 0; n < 3; ++n) {
    const uint8_t* from = w.ch[n];
    uint8_t* to = out[n];
    if (step == 1) {
      std::memcpy(to, from, size_t(width));
      continue;
    }
    for (int i = 0; i < width; ++i) to[size_t(i) * size_t(step)] = from[i];
  }
}

}  // namespace

void ColorOverlayRenderer::Render(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2,
                                  int pixelStep, int64_t lineStep) {
  if (m_Planes == nullptr || m_Width <= 0 || m_Lines <= 0 || m_PlaneCount <= 0) return;
  const uint8_t bg[3] = {uint8_t(m_Background), uint8_t(m_Background >> 8),
                         uint8_t(m_Background >> 16)};
  const uint8_t op[3] = {uint8_t(m_Overprint), uint8_t(m_Overprint >> 8),
                         uint8_t(m_Overprint >> 16)};
  const bool overprint = m_Overprint != 0xFFFFFF;
  // Tables for every plane and the work line, made once per band (a plane
  // never given a colour is drawn in black).
  std::vector<PlaneTables> tables(static_cast<size_t>(m_PlaneCount));
  std::vector<int> modes(static_cast<size_t>(m_PlaneCount), 0);
  std::vector<std::array<uint8_t, 3>> colours(static_cast<size_t>(m_PlaneCount));
  for (int p = 0; p < m_PlaneCount; ++p) {
    uint32_t colour = 0;
    if (!m_Separations.empty()) {
      colour = m_Separations[size_t(p)].colour;
      modes[size_t(p)] = m_Separations[size_t(p)].mixMode;
    }
    BuildTables(tables[size_t(p)], colour);
    colours[size_t(p)] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
  }
  std::vector<uint8_t> work(size_t(m_Width) * 3);
  const WorkLine w{{work.data(), work.data() + m_Width, work.data() + 2 * size_t(m_Width)}};
  for (int line = 0; line < m_Lines; ++line) {
    const int64_t o = int64_t(line) * lineStep;
    uint8_t* const out[3] = {channel0 + o, channel1 + o, channel2 + o};
    Gather(w, out, m_Width, pixelStep);
    for (int p = 0; p < m_PlaneCount; ++p) {
      const uint8_t* plane = PlaneLine(p, line);
      const PlaneTables& t = tables[size_t(p)];
      const bool opaque = modes[size_t(p)] != 0;
      if (m_BlackMask) {
        BlackLine(w, plane, m_Width);
      } else if (overprint) {
        OverprintLine(w, plane, m_Width, t, opaque, bg, op);
      } else if (opaque) {
        OpaqueLine(w, plane, m_Width, colours[size_t(p)].data());
      } else {
        MultiplyLine(w, plane, m_Width, colours[size_t(p)].data());
      }
    }
    Scatter(w, out, m_Width, pixelStep);
  }
}

// ---------------------------------------------------------------------------
// DifferenceOverlayRenderer

DifferenceOverlayRenderer::DifferenceOverlayRenderer(int mainCount, int secondCount,
                                                     ColorOverlayRenderer& colour, int type,
                                                     uint32_t hc0, uint32_t hc1, double dlevel,
                                                     int dtype)
    : OverlayRenderer(std::max(mainCount, 0) + std::max(secondCount, 0)),
      m_Colour(colour),
      m_MainCount(std::max(mainCount, 0)),
      m_SecondCount(std::max(secondCount, 0)),
      m_Type(type),
      m_Test(dtype & 7),
      m_FillIn((dtype & 8) != 0 || dtype >= 2048),
      m_Hc0(hc0 & 0xFFFFFF),
      m_Hc1(hc1 & 0xFFFFFF) {
  // dlevel x 2.55, truncated; kept within the byte range a difference can
  // reach (a negative or NaN level counts as 0).
  const double v = dlevel * 2.55;
  m_Threshold = v > 0 ? int(std::min(v, 255.0)) : 0;
}

int DifferenceOverlayRenderer::AddPair(int second, int main) {
  if (second < 0 || second >= m_SecondCount) return second;
  if (m_Pairs.empty()) m_Pairs.assign(size_t(m_SecondCount), -1);
  m_Pairs[size_t(second)] = (main >= 0 && main < m_MainCount) ? main : -1;
  return second;
}

namespace {

inline void CountUp(uint8_t& mark) {
  if (mark != 255) ++mark;
}

// Smallest and largest of the eight neighbours of x in a plane with the
// given line stride.
inline void NeighbourRange(const uint8_t* x, int64_t stride, int& lo, int& hi) {
  const uint8_t n[8] = {x[-stride - 1], x[-stride],    x[-stride + 1], x[-1],
                        x[1],           x[stride - 1], x[stride],      x[stride + 1]};
  lo = hi = n[0];
  for (int i = 1; i < 8; ++i) {
    lo = std::min(lo, int(n[i]));
    hi = std::max(hi, int(n[i]));
  }
}

}  // namespace

void DifferenceOverlayRenderer::MarkPair(int main, int second) {
  const int w = m_Width;
  const int v = m_Threshold;
  if (m_Test < 1 || m_Test > 3) {
    for (int line = 0; line < m_Lines; ++line) {
      const uint8_t* m = PlaneLine(main, line);
      const uint8_t* s = PlaneLine(m_MainCount + second, line);
      uint8_t* more = m_More.data() + int64_t(line) * w;
      uint8_t* less = m_Less.data() + int64_t(line) * w;
      for (int x = 0; x < w; ++x) {
        const int d = int(s[x]) - int(m[x]);
        if (d > v) more[x] = uint8_t(std::max(int(more[x]), d));
        if (-d > v) less[x] = uint8_t(std::max(int(less[x]), -d));
      }
    }
    return;
  }
  // Local extremes: interior pixels only.
  const int64_t stride = m_BytesPerPlaneLine;
  for (int line = 1; line + 1 < m_Lines; ++line) {
    const uint8_t* m = PlaneLine(main, line);
    const uint8_t* s = PlaneLine(m_MainCount + second, line);
    uint8_t* more = m_More.data() + int64_t(line) * w;
    uint8_t* less = m_Less.data() + int64_t(line) * w;
    for (int x = 1; x + 1 < w; ++x) {
      const int sx = s[x];
      const int mx = m[x];
      if (sx - mx > v) {
        int mLo, mHi, sLo, sHi;
        NeighbourRange(m + x, stride, mLo, mHi);
        NeighbourRange(s + x, stride, sLo, sHi);
        const bool overMain = sx - mHi > v;        // s[x] - m[n] > v for all n
        const bool neighboursOver = sLo - mx > v;  // s[n] - m[x] > v for all n
        bool hit = false;
        if (m_Test == 1)
          hit = overMain;
        else if (m_Test == 2)
          hit = overMain || neighboursOver;
        else
          hit = overMain && neighboursOver;
        if (hit) CountUp(more[x]);
      } else if (mx - sx > v) {
        int mLo, mHi, sLo, sHi;
        NeighbourRange(m + x, stride, mLo, mHi);
        NeighbourRange(s + x, stride, sLo, sHi);
        const bool mainOver = mLo - sx > v;        // m[n] - s[x] > v for all n
        const bool overNeighbours = mx - sHi > v;  // m[x] - s[n] > v for all n
        bool hit = false;
        if (m_Test == 1)
          hit = mainOver;
        else if (m_Test == 2)
          hit = mainOver || overNeighbours;
        else
          hit = mainOver && overNeighbours;
        if (hit) CountUp(less[x]);
      }
    }
  }
}

void DifferenceOverlayRenderer::MergeMarks() {
  const size_t n = m_More.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = m_More[i];
    const uint8_t b = m_Less[i];
    if (a == 0 && b == 0) continue;
    const uint8_t mark = a < b ? 2 : 1;
    m_More[i] = mark;
    m_Less[i] = mark;
  }
}

void DifferenceOverlayRenderer::FillInMarks() {
  // m_Less holds the merged marks; new marks go into m_More only, so they
  // do not feed each other.
  const int w = m_Width;
  for (int line = 1; line + 1 < m_Lines; ++line) {
    const uint8_t* src = m_Less.data() + int64_t(line) * w;
    uint8_t* dst = m_More.data() + int64_t(line) * w;
    for (int x = 1; x + 1 < w; ++x) {
      if (src[x] != 0) continue;
      int ones = 0;
      int twos = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const uint8_t* row = src + int64_t(dy) * w;
        for (int dx = -1; dx <= 1; ++dx) {
          const uint8_t mark = row[x + dx];
          ones += mark == 1;
          twos += mark == 2;
        }
      }
      if (ones + twos > 0) dst[x] = ones < twos ? 2 : 1;
    }
  }
}

void DifferenceOverlayRenderer::Render(uint8_t* channel0, uint8_t* channel1, uint8_t* channel2,
                                       int pixelStep, int64_t lineStep) {
  if (m_Planes == nullptr || m_Width <= 0 || m_Lines <= 0) return;
  // 1. The colour rendering of the main planes beneath the marks.
  if (m_Type == kLightened || m_Type == kColour) {
    m_Colour.SetOutputLike(*this);
    m_Colour.Render(channel0, channel1, channel2, pixelStep, lineStep);
  }
  // 2. Mark planes.
  const size_t area = size_t(m_Width) * size_t(m_Lines);
  m_More.assign(area, 0);
  m_Less.assign(area, 0);
  // 3. Second planes against their partners.
  std::vector<uint8_t> named(size_t(m_MainCount), 0);
  for (int s = 0; s < m_SecondCount; ++s) {
    const int main = m_Pairs.empty() ? -1 : m_Pairs[size_t(s)];
    if (main < 0) {
      for (int line = 0; line < m_Lines; ++line)
        ByteRasterOp(m_More.data() + int64_t(line) * m_Width, PlaneLine(m_MainCount + s, line),
                     m_Width, kRopOr);
      continue;
    }
    named[size_t(main)] = 1;
    MarkPair(main, s);
  }
  // 4. Main planes nobody compares with show as less ink in the second.
  for (int p = 0; p < m_MainCount; ++p) {
    if (named[size_t(p)] != 0) continue;
    for (int line = 0; line < m_Lines; ++line)
      ByteRasterOp(m_Less.data() + int64_t(line) * m_Width, PlaneLine(p, line), m_Width, kRopOr);
  }
  // 5, 6. One mark per pixel.
  MergeMarks();
  if (m_FillIn) FillInMarks();
  // 7. Paint.
  const uint8_t hc0[3] = {uint8_t(m_Hc0), uint8_t(m_Hc0 >> 8), uint8_t(m_Hc0 >> 16)};
  const uint8_t hc1[3] = {uint8_t(m_Hc1), uint8_t(m_Hc1 >> 8), uint8_t(m_Hc1 >> 16)};
  for (int line = 0; line < m_Lines; ++line) {
    const int64_t o = int64_t(line) * lineStep;
    uint8_t* ch[3] = {channel0 + o, channel1 + o, channel2 + o};
    const uint8_t* marks = m_More.data() + int64_t(line) * m_Width;
    for (int x = 0; x < m_Width; ++x) {
      const size_t at = size_t(x) * size_t(pixelStep);
      const uint8_t mark = marks[x];
      if (mark == 1) {
        for (int n = 0; n < 3; ++n) ch[n][at] = hc1[n];
      } else if (mark == 2) {
        for (int n = 0; n < 3; ++n) ch[n][at] = hc0[n];
      } else if (m_Type == kWhite) {
        for (int n = 0; n < 3; ++n) ch[n][at] = 255;
      } else if (m_Type == kLightened) {
        for (int n = 0; n < 3; ++n) ch[n][at] = uint8_t((ch[n][at] + 255) / 2);
      }
    }
  }
}
