/*
 * Keeps one plane's pixels in a grid of tiles and tracks which of its lines are present. WriteRows
 * copies finished image lines into the level-0 tiles, in runs that stay inside one tile row.
 * MarkRows records those lines in the row map and the per-row counters. Propagate then rebuilds
 * the affected lines of the next coarser plane by box-averaging this one, and so on along Next.
 * ReadSampled serves readers, copying lines at factor 1 (CopyLine) or summing boxes across tile
 * edges (SumLine). Every tile access sits inside a TILE_LOCK, and a tile without working data is
 * read as uniform through its mode.
 */
#include "imagecache/tiles/tile_plane.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/raster/raster_ops.h"
#include "imagecache/tiles/plane_math.h"
#include "imagecache/tiles/tile_memory.h"

namespace {

// Complements pixels a..b-1 of a 1-bit line.
void InvertBitSpan(uint8_t* line, int64_t a, int64_t b) {
  // Bits are numbered from the most significant bit of each byte. Leading bits up to a byte
  // boundary go one at a time, then whole bytes, then the tail. For a=3, b=13, bits 3..7 of byte 0
  // flip singly; 8..12 are fewer than 8 whole bits, so they also flip singly in the last loop.
  for (; a < b && (a & 7) != 0; ++a) line[a >> 3] ^= uint8_t(0x80 >> (a & 7));
  for (; a + 8 <= b; a += 8) line[a >> 3] = uint8_t(~line[a >> 3]);
  for (; a < b; ++a) line[a >> 3] ^= uint8_t(0x80 >> (a & 7));
}

}  // namespace

TilePlane::TilePlane(TileMemoryManager& manager, int factor)
    : m_Manager(manager), m_Factor(factor) {}

TilePlane::~TilePlane() {
  // A plane whose geometry was never set owns no tiles and has nothing to cancel or give back.
  if (m_Tiles == nullptr) return;
  // The tiles leave the manager's lists before their data is given back, so no idle compression or
  // eviction reaches freed data.
  m_Manager.CancelKey(*this);
  const size_t n = size_t(m_TilesAcross) * size_t(m_TilesDown);
  for (size_t i = 0; i < n; ++i) {
    m_Manager.Buffers().Give(m_Tiles[i].working);
    m_Manager.Buffers().Give(m_Tiles[i].stored);
  }
}

void TilePlane::SetGeometry(const RasterLayout& layout, int32_t polarity, int64_t originX,
                            int64_t originY) {
  const int64_t f = m_Factor;
  m_Layout = layout;
  // Coarser planes always hold one 8-bit grey sample per pixel, whatever the file's own layout.
  if (f > 1) {
    m_Layout.depth = kDepthGrey;
    m_Layout.interleave = kInterleavePlanar;
    m_Layout.samples = 1;
  }
  m_Polarity = polarity != 0 ? -1 : 0;
  const bool oneBit = m_Layout.depth == kDepthOneBit;
  // 1-bit tiles are 512 × 512 pixels at 64 bytes a line, 8-bit tiles 256 × 256 at 256 bytes a
  // line. That makes 32768 or 65536 bytes per tile.
  m_TileWidth = m_TileHeight = oneBit ? 512 : 256;
  m_BytesPerTileLine = oneBit ? 64 : 256;
  m_TileBytes = m_TileHeight * m_BytesPerTileLine;

  // Floor division keeps the grid aligned for negative origins. With originX = -100 on an 8-bit
  // level 0, the first tile column is -1, m_FirstPixel is -256 and m_XOffset is 156, always within
  // 0..tile width-1.
  m_OriginX = FloorDiv(originX, f);
  m_OriginY = FloorDiv(originY, f);
  m_FirstTileColumn = FloorDiv(m_OriginX, m_TileWidth);
  m_FirstTileRow = FloorDiv(m_OriginY, m_TileHeight);
  m_FirstPixel = m_FirstTileColumn * m_TileWidth;
  m_FirstLine = m_FirstTileRow * m_TileHeight;
  m_XOffset = int(m_OriginX - m_FirstPixel);
  m_YOffset = int(m_OriginY - m_FirstLine);
  // The plane width covers every plane pixel that any image pixel touches. For originX 3, width 10
  // and factor 4, the origin becomes 0 and CeilDiv(13, 4) = 4, giving 4 pixels.
  m_Layout.width = int32_t(CeilDiv(originX + layout.width, f) - m_OriginX);
  m_Layout.height = int32_t(CeilDiv(originY + layout.height, f) - m_OriginY);
  if (f > 1) {
    m_Layout.bytesPerLine = m_Layout.width;
    m_Layout.linesPerBlock = m_Layout.height;
  }

  // With m_XOffset 156 and width 200, the image spans plane pixels 156..355 of the grid, so it
  // needs (355 / 256) + 1 = 2 tile columns.
  m_TilesAcross = (m_XOffset + m_Layout.width - 1) / m_TileWidth + 1;
  m_TilesDown = (m_YOffset + m_Layout.height - 1) / m_TileHeight + 1;
  m_IncompleteTiles = m_TilesAcross * m_TilesDown;
  const size_t n = size_t(m_TilesAcross) * size_t(m_TilesDown);
  m_Tiles = std::make_unique<Tile[]>(n);
  for (size_t i = 0; i < n; ++i) m_Tiles[i].plane = this;

  // The row map is indexed by line + m_YOffset. Its entries before the image's first line stay 0.
  m_RowMap.assign(size_t(m_TileHeight) * size_t(m_TilesDown), 0);
  m_RowCounters.assign(size_t(m_TilesDown), m_TileHeight);
  // Each counter holds the image lines of its tile row still missing. With m_YOffset 100, height
  // 300 and tile height 256, the last row needs 144 lines and the first 156. With a single tile
  // row both adjustments hit the same counter, and it ends at height.
  m_RowCounters.back() = m_YOffset - (m_TilesDown - 1) * m_TileHeight + m_Layout.height;
  m_RowCounters.front() -= m_YOffset;
}

bool TilePlane::LinePresent(int line) const {
  // Lines outside the image are never present, so callers may ask about any line.
  if (line < 0 || line >= m_Layout.height) return false;
  return m_RowMap[size_t(line + m_YOffset)] != 0;
}

void TilePlane::WriteRows(const LineRecord* records, int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, m_Layout.height);
  // A line is written only once: it must hold a finished line (state 1 with a buffer) that is not
  // yet present.
  auto ready = [&](int line) {
    return !LinePresent(line) && records[line].state == 1 && records[line].buffer != nullptr;
  };
  int line = first;
  while (line < end) {
    if (!ready(line)) {
      ++line;
      continue;
    }
    const int runStart = line;
    const int tileRowEnd = ((line + m_YOffset) / m_TileHeight + 1) * m_TileHeight - m_YOffset;
    while (line < end && line < tileRowEnd && ready(line)) ++line;
    // The lines are written before they are marked, because marking may complete the row and check
    // its tiles for uniformity. They are marked before propagating, because Propagate asks this
    // plane which lines are present.
    WriteRun(records, runStart, line);
    MarkRows(runStart, line);
    if (m_Next != nullptr) m_Next->Propagate(*this, runStart, line);
  }
}

void TilePlane::WriteRun(const LineRecord* records, int first, int end) {
  const int tileRow = (first + m_YOffset) / m_TileHeight;
  const bool oneBit = m_Layout.depth == kDepthOneBit;
  for (int c = 0; c < m_TilesAcross; ++c) {
    const int tx0 = c * m_TileWidth - m_XOffset;
    const int x0 = std::max(0, tx0);
    const int x1 = std::min(m_Layout.width, tx0 + m_TileWidth);
    if (x0 >= x1) continue;
    // tx0 is the tile's first pixel in image coordinates, negative in the first column when
    // m_XOffset > 0. A tile cut by the image's left or right edge is partial.
    const bool partial = x0 > tx0 || x1 < tx0 + m_TileWidth;
    Tile& tile = TileAt(c, tileRow);
    TILE_LOCK lock(m_Manager, tile);
    // The manager gives no working data to a uniform tile. Such a tile is logged and left
    // unwritten.
    if (tile.working == nullptr) {
      LogPrintf(g_Log, "Unexpected de-allocated tile detected (2)!");
      continue;
    }
    for (int line = first; line < end; ++line) {
      uint8_t* dst = tile.working +
                     size_t(line + m_YOffset - tileRow * m_TileHeight) * size_t(m_BytesPerTileLine);
      const uint8_t* src = records[line].buffer;
      // In a partial tile, the whole tile line is first set to the background so the pixels beside
      // the image hold the polarity value.
      if (partial) std::memset(dst, PolarityByte(), size_t(m_BytesPerTileLine));
      if (oneBit) {
        // The source line's bits count from the image's first pixel. The tile's bits count from
        // the tile's first pixel, hence offsets x0 and x0 - tx0.
        CopyBits(dst, x0 - tx0, src, x0, x1 - x0, kEdgeKeep);
      } else {
        std::memcpy(dst + (x0 - tx0), src + x0, size_t(x1 - x0));
      }
    }
    tile.mode = kTileWriting;  // also a raw tile whose copy is in a swap file
  }
}

int TilePlane::MarkRows(int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, m_Layout.height);
  int marked = 0;
  for (int line = first; line < end; ++line) {
    const int index = line + m_YOffset;
    // Marking a present line again is skipped, so each line decrements its row counter exactly
    // once and the return value counts only new lines.
    if (m_RowMap[size_t(index)] != 0) continue;
    m_RowMap[size_t(index)] = 1;
    ++marked;
    const int tileRow = index / m_TileHeight;
    // A row counter reaching zero happens once per tile row, so m_IncompleteTiles drops by one per
    // tile exactly once.
    if (--m_RowCounters[size_t(tileRow)] != 0) continue;
    // The tile row is complete: its tiles are checked for uniformity.
    for (int c = 0; c < m_TilesAcross; ++c) {
      Tile& tile = TileAt(c, tileRow);
      TILE_LOCK lock(m_Manager, tile);
      // Only a tile that has no copy in a swap file and is not yet uniform is set to kTileComplete
      // before the uniformity check.
      if (tile.swapOffset < 0 && !tile.Uniform()) tile.mode = kTileComplete;
      tile.CheckUniform(m_Polarity, m_TileBytes);
      --m_IncompleteTiles;
    }
  }
  return marked;
}

void TilePlane::Propagate(TilePlane& finer, int first, int end) {
  if (end <= first) return;
  // This is the factor ratio between the two planes: 8 or 4 from level 0, then 4 between coarser
  // planes.
  const int64_t r = m_Factor / finer.m_Factor;
  // Coarse line L (plane line) is complete when every finer line of it that
  // lies in the finer image is present.
  auto complete = [&](int64_t line) {
    const int64_t absFirst = (line + m_OriginY) * r;
    for (int64_t y = absFirst; y < absFirst + r; ++y) {
      const int64_t rel = y - finer.m_OriginY;
      if (rel < 0 || rel >= finer.m_Layout.height) continue;
      if (!finer.LinePresent(int(rel))) return false;
    }
    return true;
  };
  // a and i are the first and last coarse lines touched by finer lines first..end-1. With r = 4,
  // both origins 0, first 5 and end 14, a = 1 and i = 3.
  int64_t a = FloorDiv(first + finer.m_OriginY, r) - m_OriginY;
  int64_t i = FloorDiv(end - 1 + finer.m_OriginY, r) - m_OriginY;
  a = std::max<int64_t>(a, 0);
  i = std::min<int64_t>(i, m_Layout.height - 1);
  if (a <= i && !complete(a)) ++a;
  if (a <= i && !complete(i)) --i;
  if (a > i) return;

  int marked = 0;
  for (int64_t line = a; line <= i;) {
    const int tileRow = int((line + m_YOffset) / m_TileHeight);
    // The lines are handled one tile row at a time, so each tile's working data is written from
    // its own line offset.
    const int64_t rowEnd =
        std::min<int64_t>(i + 1, int64_t(tileRow + 1) * m_TileHeight - m_YOffset);
    for (int c = 0; c < m_TilesAcross; ++c) {
      Tile& tile = TileAt(c, tileRow);
      TILE_LOCK lock(m_Manager, tile);
      if (tile.working == nullptr) {
        LogPrintf(g_Log, "Unexpected de-allocated tile detected (2)!");
        continue;
      }
      // The rect is the tile's full width in absolute coarse pixels. Coarse pixel x covers finer
      // pixels x*r..x*r+r-1, which is exactly how ReadSampled maps output pixels.
      const int64_t left = (m_FirstTileColumn + c) * m_TileWidth;
      INT_RECT rect;
      rect.left = int(left);
      rect.right = int(left + m_TileWidth);
      rect.top = int(line + m_OriginY);
      rect.bottom = int(rowEnd + m_OriginY);
      uint8_t* out = tile.working + size_t(line + m_YOffset - int64_t(tileRow) * m_TileHeight) *
                                        size_t(m_BytesPerTileLine);
      // A coarse plane is 8-bit, so a tile line is TileWidth bytes: ReadSampled's output line step
      // equals the tile's line step, and it writes the lines straight into the tile. unfilled is
      // false, so pixels outside the image get the background first. Only finer pixels inside the
      // finer image enter each average.
      finer.ReadSampled(rect, nullptr, out, int(r), int(r), true, false, m_Polarity, PolarityByte(),
                        true);
      tile.mode = kTileWriting;  // also a raw tile whose copy is in a swap file
    }
    // Marking after the tile rows were written lets a completed row be checked for uniformity on
    // its final data.
    marked += MarkRows(int(line), int(rowEnd));
    line = rowEnd;
  }
  // Nothing newly marked means the coarser planes have nothing new to compute.
  if (marked > 0 && m_Next != nullptr) m_Next->Propagate(*this, int(a), int(i + 1));
}

int TilePlane::RowsPresent(int first, int end) const {
  if (end <= first) return 0;
  // When every tile is complete, the count is end - first without consulting the row map.
  if (m_IncompleteTiles == 0) return end - first;
  int n = 0;
  for (int line = first; line < end && LinePresent(line); ++line) ++n;
  return n;
}

void TilePlane::ReadSampled(const INT_RECT& rect, const INT_RECT* clip, uint8_t* out, int ax,
                            int ay, bool out8, bool unfilled, int32_t polarityWanted, int fill,
                            bool allLines) {
  // Any factor works: a box that crosses a tile edge is summed from the
  // part in each tile.
  if (ax < 1 || ay < 1) throw ERROR_STRING("Sampling factor %d x %d is not positive", ax, ay);
  const bool oneBit = m_Layout.depth == kDepthOneBit;
  if (!oneBit && !out8) throw ERROR_STRING("Cannot create lw data from ct");
  if (oneBit && !out8 && (ax != 1 || ay != 1)) {
    throw ERROR_STRING("Cannot create sample lw data to lw");
  }
  const bool invert = (polarityWanted != 0) != (m_Polarity != 0);
  // A direct copy needs the output depth to match the plane (8-bit out of an 8-bit plane, 1-bit
  // out of a 1-bit plane) and factor 1. A 1-bit plane read into 8 bits at factor 1 takes the box
  // path and gives 0 or 255 per pixel.
  const bool copy = (out8 != oneBit) && ax == 1 && ay == 1;
  const int64_t x0 = rect.left, x1 = rect.right, y0 = rect.top, y1 = rect.bottom;
  if (x1 <= x0 || y1 <= y0) return;
  const size_t outLine = out8 ? size_t(x1 - x0) : size_t((x1 - x0 + 7) / 8);
  // Any nonzero fill fills 1-bit output with set bits. Output pixels that no present image pixel
  // reaches keep this fill.
  if (!unfilled) {
    const int value = out8 ? (fill & 0xFF) : (fill != 0 ? 0xFF : 0x00);
    std::memset(out, value, outLine * size_t(y1 - y0));
  }

  // The pixels and lines that are read: the image (and the clip).
  int64_t clipX[2] = {m_OriginX, m_OriginX + m_Layout.width};
  int64_t clipY[2] = {m_OriginY, m_OriginY + m_Layout.height};
  if (clip != nullptr) {
    clipX[0] = std::max<int64_t>(clipX[0], clip->left);
    clipX[1] = std::min<int64_t>(clipX[1], clip->right);
    clipY[0] = std::max<int64_t>(clipY[0], clip->top);
    clipY[1] = std::min<int64_t>(clipY[1], clip->bottom);
  }
  // The output pixels whose box overlaps the readable area. With clipX [10, 30) and ax 4, these
  // are boxes 2..7, and boxes 2 and 7 are only half inside.
  const int64_t ox0 = std::max(x0, FloorDiv(clipX[0], ax));
  const int64_t ox1 = std::min(x1, CeilDiv(clipX[1], ax));
  const int64_t oy0 = std::max(y0, FloorDiv(clipY[0], ay));
  const int64_t oy1 = std::min(y1, CeilDiv(clipY[1], ay));
  if (ox0 >= ox1 || oy0 >= oy1) return;

  if (copy) {
    for (int64_t oy = oy0; oy < oy1; ++oy) {
      uint8_t* line = out + size_t(oy - y0) * outLine;
      // An absent line is not copied and keeps its fill.
      if (!LinePresent(int(oy - m_OriginY))) continue;
      CopyLine(oy, ox0, ox1, x0, line);
      if (invert) {
        if (out8) {
          InvertBytes(line + (ox0 - x0), int(ox1 - ox0));
        } else {
          InvertBitSpan(line, ox0 - x0, ox1 - x0);
        }
      }
    }
    return;
  }

  // Box averages. Only the pixels of each box that lie in the image (and
  // the clip) count: the fill beside the image in the edge tiles does not.
  const size_t boxes = size_t(ox1 - ox0);
  const int64_t sumX[2] = {clipX[0], clipX[1]};
  // columnPixels counts, per box, the pixels that lie in the readable columns. In the example
  // above, boxes 2 and 7 get 2 and the others 4. It is the same for every output line, so it is
  // computed once.
  std::vector<uint32_t> columnPixels(boxes, 0);
  {
    int64_t xa = std::max(ox0 * ax, sumX[0]);
    int64_t xb = std::min(ox1 * ax, sumX[1]);
    for (int64_t pos = xa; pos < xb;) {
      const int64_t ox = FloorDiv(pos, ax);
      const int64_t e = std::min(xb, (ox + 1) * ax);
      columnPixels[size_t(ox - ox0)] += uint32_t(e - pos);
      pos = e;
    }
  }
  std::vector<uint32_t> sums(boxes);
  for (int64_t oy = oy0; oy < oy1; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    uint32_t linesSummed = 0;
    SumLine(oy, ox0, ox1, ax, ay, allLines, sumX, clipY, sums.data(), linesSummed);
    // No present line in the box: the output pixel keeps its fill.
    if (linesSummed == 0) continue;
    uint8_t* line = out + size_t(oy - y0) * outLine + size_t(ox0 - x0);
    for (size_t k = 0; k < boxes; ++k) {
      const uint64_t count = uint64_t(columnPixels[k]) * linesSummed;
      if (count == 0) continue;
      // For a 1-bit plane, the sum counts set pixels and is scaled to 0..255, so 6 of 8 set gives
      // 6 × 255 / 8 = 191. For 8-bit, the integer average is truncated.
      uint8_t v = oneBit ? uint8_t(uint64_t(sums[k]) * 255u / count) : uint8_t(sums[k] / count);
      line[k] = invert ? uint8_t(~v) : v;
    }
  }
}

void TilePlane::SumLine(int64_t oy, int64_t ox0, int64_t ox1, int ax, int ay, bool allLines,
                        const int64_t sumX[2], const int64_t clipY[2], uint32_t* sums,
                        uint32_t& linesSummed) {
  const bool oneBit = m_Layout.depth == kDepthOneBit;
  // The present lines of the box.
  const int64_t ya = std::max(oy * ay, clipY[0]);
  const int64_t yb = std::min((oy + 1) * ay, clipY[1]);
  // Up to 1024 box lines fit on the stack; taller boxes use the heap vector.
  int64_t lines[1024];
  std::vector<int64_t> many;
  int64_t* present = lines;
  if (yb - ya > 1024) {
    many.resize(size_t(yb - ya));
    present = many.data();
  }
  int n = 0;
  for (int64_t y = ya; y < yb; ++y) {
    if (!LinePresent(int(y - m_OriginY))) continue;
    present[n++] = y;
    // With allLines false, only the first present line of the box is summed.
    if (!allLines) break;
  }
  linesSummed = uint32_t(n);
  if (n == 0) return;

  const int64_t xa = std::max(ox0 * ax, sumX[0]);
  const int64_t xb = std::min(ox1 * ax, sumX[1]);
  if (xa >= xb) return;
  const int depth = oneBit ? 0 : 1;
  for (int k = 0; k < n;) {
    // The lines of one tile row.
    const int tileRow = int((present[k] - m_FirstLine) / m_TileHeight);
    int kEnd = k;
    while (kEnd < n && (present[kEnd] - m_FirstLine) / m_TileHeight == tileRow) ++kEnd;
    // Columns are counted from m_FirstPixel, the first tile column's first pixel.
    const int64_t firstColumn = FloorDiv(xa - m_FirstPixel, m_TileWidth);
    const int64_t lastColumn = FloorDiv(xb - 1 - m_FirstPixel, m_TileWidth);
    for (int64_t c = firstColumn; c <= lastColumn; ++c) {
      const int64_t tileX0 = m_FirstPixel + c * m_TileWidth;
      const int64_t sa = std::max(xa, tileX0), sb = std::min(xb, tileX0 + m_TileWidth);
      if (sa >= sb) continue;
      Tile& tile = TileAt(int(c), tileRow);
      TILE_LOCK lock(m_Manager, tile);
      if (tile.working == nullptr) {
        // A uniform tile: every pixel is the polarity value or its opposite,
        // the same in each of its lines (the lines at once; a value of 0
        // adds nothing).
        const bool ink = tile.mode == kTileFullInk;
        const uint8_t byte = ink ? uint8_t(~PolarityByte()) : PolarityByte();
        // The tile's value is added once per pixel for all of its lines in this box at once. An
        // 8-bit full-ink tile with polarity 0 over 3 lines adds 765 per pixel. A 1-bit pixel
        // counts 1 when set.
        const uint32_t perPixel = (oneBit ? (byte != 0 ? 1u : 0u) : byte) * uint32_t(kEnd - k);
        if (perPixel == 0) continue;
        // Each step adds the part of box ox that lies in sa..sb, so a box split between tiles gets
        // its pixels from each.
        for (int64_t pos = sa, ox = FloorDiv(sa, ax); pos < sb; ++ox) {
          const int64_t e = std::min(sb, (ox + 1) * ax);
          sums[ox - ox0] += uint32_t(e - pos) * perPixel;
          pos = e;
        }
        continue;
      }
      for (int j = k; j < kEnd; ++j) {
        const uint8_t* data =
            tile.working + size_t(present[j] - m_FirstLine - int64_t(tileRow) * m_TileHeight) *
                               size_t(m_BytesPerTileLine);
        int64_t pos = sa;
        const int64_t firstBox = FloorDiv(pos, ax);
        if (pos != firstBox * ax) {
          // A box that began in the tile before: its part here.
          const int64_t e = std::min(sb, (firstBox + 1) * ax);
          // The box's tail in this tile is passed as a box of its own width, e-pos, so it adds to
          // the one sum of firstBox. The rest then starts on a box boundary.
          AddBoxSums(sums + (firstBox - ox0), data, depth, int(e - pos), int(e - pos),
                     int(pos - tileX0));
          pos = e;
        }
        if (pos < sb) {
          // From the box boundary on, whole boxes of width ax follow. sb - pos also covers a last
          // box cut by the tile's or the readable span's end.
          AddBoxSums(sums + (FloorDiv(pos, ax) - ox0), data, depth, ax, int(sb - pos),
                     int(pos - tileX0));
        }
      }
    }
    k = kEnd;
  }
}

void TilePlane::CopyLine(int64_t y, int64_t ox0, int64_t ox1, int64_t x0, uint8_t* out) {
  const bool oneBit = m_Layout.depth == kDepthOneBit;
  // y is an absolute plane line. Its tile row and its line within the tile are found from
  // m_FirstLine, the first tile row's first line.
  const int tileRow = int((y - m_FirstLine) / m_TileHeight);
  const size_t lineInTile = size_t(y - m_FirstLine - int64_t(tileRow) * m_TileHeight);
  const int64_t firstColumn = FloorDiv(ox0 - m_FirstPixel, m_TileWidth);
  const int64_t lastColumn = FloorDiv(ox1 - 1 - m_FirstPixel, m_TileWidth);
  for (int64_t c = firstColumn; c <= lastColumn; ++c) {
    const int64_t tileX0 = m_FirstPixel + c * m_TileWidth;
    const int64_t sa = std::max(ox0, tileX0), sb = std::min(ox1, tileX0 + m_TileWidth);
    if (sa >= sb) continue;
    Tile& tile = TileAt(int(c), tileRow);
    TILE_LOCK lock(m_Manager, tile);
    // A uniform tile has no working data: its span is filled with the background byte, or its
    // opposite for a full-ink tile.
    if (tile.working == nullptr) {
      const bool ink = tile.mode == kTileFullInk;
      const uint8_t byte = ink ? uint8_t(~PolarityByte()) : PolarityByte();
      FillSpan(out, int(sa - x0), int(sb - x0), byte, oneBit ? 0 : 1);
      continue;
    }
    const uint8_t* data = tile.working + lineInTile * size_t(m_BytesPerTileLine);
    if (oneBit) {
      // Output bits count from x0, the tile's bits from tileX0.
      CopyBits(out, sa - x0, data, sa - tileX0, sb - sa, kEdgeKeep);
    } else {
      std::memcpy(out + (sa - x0), data + (sa - tileX0), size_t(sb - sa));
    }
  }
}
