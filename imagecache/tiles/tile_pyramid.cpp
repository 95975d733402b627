/*
 * Builds and feeds one separation's pyramid: level 0 at the file's resolution, then coarser planes
 * chained by Next whose factors grow by 4 until the longer side is at most 500 pixels. Unpacked
 * image lines arrive as line records. WriteLines writes the finished ones into level 0 under
 * m_Lock, which propagates them up the chain, and hands their buffers back to a spare pool that
 * TakeLine reuses. Readers choose a plane with FindLevel or LevelForZoom. ReadZoomed reads from
 * that plane and then re-reads from level 0 the output pixels at image edges that fall off the
 * plane's grid.
 */
#include "imagecache/tiles/tile_pyramid.h"

#include <algorithm>

#include "imagecache/tiles/plane_math.h"
#include "imagecache/tiles/sampled_line.h"

TilePyramid::TilePyramid(TileMemoryManager& manager, const RasterLayout& layout, int32_t polarity,
                         int64_t originX, int64_t originY, std::atomic<int64_t>* heldLineBytes)
    : m_Lines(size_t(std::max(layout.height, 0))),
      m_LineBytes(layout.bytesPerLine),
      m_HeldLineBytes(heldLineBytes) {
  auto level0 = std::make_unique<TilePlane>(manager, 1);
  level0->SetGeometry(layout, polarity, originX, originY);
  level0->SetSwap(&m_Swap);
  m_TileHeight = level0->TileHeight();
  m_Planes.push_back(std::move(level0));
  const int longer = std::max(layout.width, layout.height);
  if (longer > 500) {
    // For an 8-bit image of 3000 × 2000, factor 4 leaves 750 > 500 and factor 16 leaves 187, so
    // the planes are 1, 4 and 16. A 1-bit 3000-wide image stops at factor 8 (375), giving planes 1
    // and 8.
    int factor = layout.depth == kDepthOneBit ? 8 : 4;
    for (;;) {
      auto plane = std::make_unique<TilePlane>(manager, factor);
      plane->SetGeometry(layout, polarity, originX, originY);
      plane->SetSwap(&m_Swap);
      m_Planes.back()->SetNext(plane.get());
      m_Planes.push_back(std::move(plane));
      if (longer / factor <= 500) break;
      factor *= 4;
    }
  }
}

TilePyramid::~TilePyramid() {
  for (LineRecord& record : m_Lines) {
    if (record.buffer != nullptr) {
      delete[] record.buffer;
      record.buffer = nullptr;
      // Buffers still held are taken off the shared count of held line bytes.
      if (m_HeldLineBytes != nullptr) m_HeldLineBytes->fetch_sub(m_LineBytes);
    }
    FreeSampledLine(record.sampled);
  }
  {
    MUTEX_LOCK lock(m_SpareLock);
    for (uint8_t* buffer : m_SpareLines) delete[] buffer;
    m_SpareLines.clear();
  }
  // Coarse planes first: each plane only points at the next coarser one.
  while (!m_Planes.empty()) m_Planes.pop_back();
}

// The factors ascend, so this returns the coarsest plane whose factor is at most factor (planes 1,
// 4, 16 and factor 10 give 4), or level 0 when none qualifies.
TilePlane* TilePyramid::FindLevel(int factor) {
  TilePlane* found = m_Planes.front().get();
  for (auto& plane : m_Planes) {
    if (plane->Factor() <= factor) found = plane.get();
  }
  return found;
}

// This returns the coarsest plane whose factor divides both zooms: zx 8 and zy 12 give plane 4,
// and zx 8 and zy 6 give level 0.
TilePlane& TilePyramid::LevelForZoom(int zx, int zy) {
  TilePlane* found = m_Planes.front().get();
  for (auto& plane : m_Planes) {
    const int f = plane->Factor();
    if (zx % f == 0 && zy % f == 0) found = plane.get();
  }
  return *found;
}

void TilePyramid::ReadZoomed(TilePlane& level, const INT_RECT& rect, const INT_RECT* fullClip,
                             uint8_t* out, int zx, int zy, bool out8, bool unfilled,
                             int32_t polarityWanted, int fill, bool allLines) {
  const int64_t f = level.Factor();
  INT_RECT clip;
  const INT_RECT* clipPtr = nullptr;
  if (fullClip != nullptr) {
    // The clip is widened outward to whole level pixels, so no level pixel touching the clip is
    // lost.
    clip.left = int(FloorDiv(fullClip->left, f));
    clip.top = int(FloorDiv(fullClip->top, f));
    clip.right = int(CeilDiv(fullClip->right, f));
    clip.bottom = int(CeilDiv(fullClip->bottom, f));
    clipPtr = &clip;
  }
  level.ReadSampled(rect, clipPtr, out, zx / int(f), zy / int(f), out8, unfilled, polarityWanted,
                    fill, allLines);
  // Only 8-bit output from a coarser plane can hold edge boxes that need re-reading.
  if (f == 1 || !out8 || rect.right <= rect.left || rect.bottom <= rect.top) return;

  // The image (cut to the clip) in full-resolution pixels; a side that is
  // not on the level's grid has partial level pixels.
  TilePlane& level0 = *m_Planes.front();
  int64_t x0 = level0.OriginX(), x1 = x0 + level0.Width();
  int64_t y0 = level0.OriginY(), y1 = y0 + level0.Height();
  if (fullClip != nullptr) {
    x0 = std::max<int64_t>(x0, fullClip->left);
    x1 = std::min<int64_t>(x1, fullClip->right);
    y0 = std::max<int64_t>(y0, fullClip->top);
    y1 = std::min<int64_t>(y1, fullClip->bottom);
  }
  if (x0 >= x1 || y0 >= y1) return;
  const size_t width = size_t(rect.right - rect.left);
  const size_t height = size_t(rect.bottom - rect.top);
  // The output columns (or lines) within first..end-1 whose box holds a
  // partial level pixel of the span a..b-1.
  auto edges = [f](int64_t a, int64_t b, int64_t z, int64_t first, int64_t end) {
    std::vector<int64_t> found;
    // A span end off the level's grid lies inside a level pixel that also covers non-image pixels.
    // With f 4, zx 8, x0 6 and x1 30, output columns 0 and 3 are found, and one column is listed
    // only once.
    if (a % f != 0) found.push_back(FloorDiv(a, z));
    if (b % f != 0 && (found.empty() || found.back() != FloorDiv(b - 1, z)))
      found.push_back(FloorDiv(b - 1, z));
    std::erase_if(found, [&](int64_t v) { return v < first || v >= end; });
    return found;
  };
  std::vector<uint8_t> column(height);
  // These columns are re-read from level 0 at the full zoom, where each image pixel of the box
  // counts once, instead of weighting the edge level pixel as a whole pixel.
  for (int64_t c : edges(x0, x1, zx, rect.left, rect.right)) {
    const size_t k = size_t(c - rect.left);
    // A one-column read needs its lines adjacent, so the column is copied into a one-byte-per-line
    // buffer first. unfilled true keeps those values where nothing is read.
    for (size_t y = 0; y < height; ++y) column[y] = out[y * width + k];
    INT_RECT one = rect;
    one.left = int(c);
    one.right = int(c + 1);
    level0.ReadSampled(one, fullClip, column.data(), zx, zy, true, true, polarityWanted, fill,
                       allLines);
    for (size_t y = 0; y < height; ++y) out[y * width + k] = column[y];
  }
  // An edge line is a full output line, so it is re-read in place with width bytes per line.
  for (int64_t e : edges(y0, y1, zy, rect.top, rect.bottom)) {
    INT_RECT one = rect;
    one.top = int(e);
    one.bottom = int(e + 1);
    level0.ReadSampled(one, fullClip, out + size_t(e - rect.top) * width, zx, zy, true, true,
                       polarityWanted, fill, allLines);
  }
}

uint8_t* TilePyramid::TakeLine() {
  {
    MUTEX_LOCK lock(m_SpareLock);
    if (!m_SpareLines.empty()) {
      uint8_t* buffer = m_SpareLines.back();
      m_SpareLines.pop_back();
      return buffer;
    }
  }
  // An empty pool yields a new buffer of at least one byte.
  return new uint8_t[size_t(std::max(m_LineBytes, 1))];
}

void TilePyramid::GiveLine(uint8_t* buffer) {
  if (buffer == nullptr) return;
  // Once the pyramid is complete no more lines are unpacked, so given-back buffers are deleted
  // instead of pooled.
  if (!m_Complete.load()) {
    MUTEX_LOCK lock(m_SpareLock);
    // The pool keeps a buffer only while the pooled bytes, this one included, stay within
    // kSpareLineBytes.
    if (int64_t(m_SpareLines.size() + 1) * std::max(m_LineBytes, 1) <= kSpareLineBytes) {
      m_SpareLines.push_back(buffer);
      return;
    }
  }
  delete[] buffer;
}

bool TilePyramid::WriteLines(int first, int end) {
  // A complete pyramid takes no more lines, and the caller gets false.
  if (m_Complete.load()) return false;
  first = std::max(first, 0);
  end = std::min(end, LineCount());
  {
    SCOPED_LOCK lock(m_Lock);
    m_Planes.front()->WriteRows(m_Lines.data(), first, end);
    // Completion is judged by the coarsest plane. It is stored before the buffers are given back,
    // so GiveLine deletes them rather than pooling them once the pyramid is complete.
    if (m_Planes.back()->IncompleteTiles() == 0) m_Complete.store(true);
    for (int line = first; line < end; ++line) {
      LineRecord& record = m_Lines[size_t(line)];
      // Only present lines (state 1) are moved and freed: a record that has
      // a buffer but no line yet belongs to the thread unpacking its row
      // (an image cache holding that row), which is still writing into it.
      if (record.buffer == nullptr || record.state != 1) continue;
      GiveLine(record.buffer);
      record.buffer = nullptr;
      FreeSampledLine(record.sampled);
      // State 3 marks a line that was written into the tiles and whose buffer is gone.
      record.state = 3;
      if (m_HeldLineBytes != nullptr) m_HeldLineBytes->fetch_sub(m_LineBytes);
    }
  }
  if (m_Complete.load()) {
    // No row is unpacked any more: the spare lines go.
    std::vector<uint8_t*> spare;
    {
      MUTEX_LOCK lock(m_SpareLock);
      spare.swap(m_SpareLines);
    }
    for (uint8_t* buffer : spare) delete[] buffer;
  }
  // m_Event is set after every call that passes the completion check, even when no line was
  // written.
  m_Event.Set();
  return true;
}
