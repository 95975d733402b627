#include "imagecache/tiles/tile_pyramid.h"

#include <algorithm>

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
      if (m_HeldLineBytes != nullptr) m_HeldLineBytes->fetch_sub(m_LineBytes);
    }
    FreeSampledLine(record.sampled);
  }
  // Coarse planes first: each plane only points at the next coarser one.
  while (!m_Planes.empty()) m_Planes.pop_back();
}

TilePlane* TilePyramid::FindLevel(int factor) {
  TilePlane* found = m_Planes.front().get();
  for (auto& plane : m_Planes) {
    if (plane->Factor() <= factor) found = plane.get();
  }
  return found;
}

bool TilePyramid::WriteLines(int first, int end) {
  if (m_Complete.load()) return false;
  first = std::max(first, 0);
  end = std::min(end, LineCount());
  {
    SCOPED_LOCK lock(m_Lock);
    m_Planes.front()->WriteRows(m_Lines.data(), first, end);
    if (m_Planes.back()->IncompleteTiles() == 0) m_Complete.store(true);
    for (int line = first; line < end; ++line) {
      LineRecord& record = m_Lines[size_t(line)];
      // Only present lines (state 1) are moved and freed: a record that has
      // a buffer but no line yet belongs to the thread unpacking its row
      // (an image cache holding that row), which is still writing into it.
      if (record.buffer == nullptr || record.state != 1) continue;
      delete[] record.buffer;
      record.buffer = nullptr;
      FreeSampledLine(record.sampled);
      record.state = 3;
      if (m_HeldLineBytes != nullptr) m_HeldLineBytes->fetch_sub(m_LineBytes);
    }
  }
  m_Event.Set();
  return true;
}
