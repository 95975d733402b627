// TilePlane: one separation of an image file at one subsampling factor, cut
// into square tiles placed on a grid aligned in the image set's shared pixel
// space (tile boundaries at multiples of the tile size there, so the tiles
// of files with different offsets line up; origins may be negative).
// Level 0 holds the file's own depth (1 or 8 bits); coarser planes hold
// 8-bit box averages of the plane before them.
//
// Coordinates: "plane lines" and "plane pixels" passed to WriteRows,
// MarkRows, Propagate and RowsPresent count from the image's first line in
// this plane (0 .. height); ReadSampled works in absolute plane pixels of
// the shared space (the image's first pixel is at OriginX(), OriginY()).
//
// Owned by its TilePyramid. Writers (prefetch steps) and readers (image
// caches) both hold the pyramid lock; every tile access is bracketed by
// the manager's LockTile / UnlockTile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/local_time.h"
#include "imagecache/tiles/tile.h"
#include "imagefiles/core/image_file.h"

class SwapFile;
class TileMemoryManager;

class TilePlane {
 public:
  TilePlane(TileMemoryManager& manager, int factor);
  // Takes the tiles out of the manager's lists and frees their data.
  ~TilePlane();
  TilePlane(const TilePlane&) = delete;
  TilePlane& operator=(const TilePlane&) = delete;

  // Tile size, origin, tile array, row counters and row map for a file of
  // this layout whose first pixel lies at full-resolution position
  // (originX, originY) of the shared space.
  void SetGeometry(const RasterLayout& layout, int32_t polarity, int64_t originX, int64_t originY);

  // Writes image lines first..end-1 (level 0 only) from their line records
  // (state 1 with a buffer) into the tiles, marks them and propagates them.
  void WriteRows(const LineRecord* records, int first, int end);
  // Marks plane lines first..end-1 present; completes the tile rows whose
  // lines are all present. Returns the lines newly marked.
  int MarkRows(int first, int end);
  // Computes this (coarser) plane's lines whose finer lines became present
  // with finer lines first..end-1, marks them and passes them on.
  void Propagate(TilePlane& finer, int first, int end);
  // Consecutive present lines from first (all when the plane is complete;
  // lines outside the image are absent).
  int RowsPresent(int first, int end) const;

  // Reads output pixels x0..x1-1, y0..y1-1; output pixel (ox, oy) covers
  // absolute plane pixels [ox*ax, (ox+1)*ax) x [oy*ay, (oy+1)*ay). out holds
  // (x1 - x0) bytes per line for 8-bit output, (x1 - x0 + 7) / 8 for 1-bit.
  // clip (absolute plane pixels) limits what is read; polarityWanted (0 or
  // -1) inverts fill and output when it differs from the plane's; fill is a
  // byte value; allLines false sums only the first present line of a box.
  // Any factors: boxes may cross tile edges. A box average counts only the
  // box's pixels inside the image and the clip (none: the output pixel
  // keeps its fill). Throws ERROR_STRING "Sampling factor %d x %d is not
  // positive", "Cannot create lw data from ct", "Cannot create sample lw
  // data to lw".
  void ReadSampled(const INT_RECT& rect, const INT_RECT* clip, uint8_t* out, int ax, int ay,
                   bool out8, bool unfilled, int32_t polarityWanted, int fill, bool allLines);

  int Factor() const { return m_Factor; }
  const RasterLayout& Layout() const { return m_Layout; }
  int Width() const { return m_Layout.width; }
  int Height() const { return m_Layout.height; }
  int32_t Polarity() const { return m_Polarity; }
  uint8_t PolarityByte() const { return m_Polarity != 0 ? 0xFF : 0x00; }
  int64_t OriginX() const { return m_OriginX; }
  int64_t OriginY() const { return m_OriginY; }
  int64_t FirstTileColumn() const { return m_FirstTileColumn; }
  int64_t FirstTileRow() const { return m_FirstTileRow; }
  int XOffset() const { return m_XOffset; }
  int YOffset() const { return m_YOffset; }
  int TileWidth() const { return m_TileWidth; }
  int TileHeight() const { return m_TileHeight; }
  int BytesPerTileLine() const { return m_BytesPerTileLine; }
  int TileBytes() const { return m_TileBytes; }
  int TilesAcross() const { return m_TilesAcross; }
  int TilesDown() const { return m_TilesDown; }
  // A plane of kLargeTiles tiles or more keeps its tiles in huge pages.
  bool Large() const { return int64_t(m_TilesAcross) * m_TilesDown >= kLargeTiles; }
  static constexpr int64_t kLargeTiles = 256;
  int IncompleteTiles() const { return m_IncompleteTiles; }
  int RowCounter(int tileRow) const { return m_RowCounters[size_t(tileRow)]; }
  bool LinePresent(int line) const;
  Tile& TileAt(int column, int row) {
    return m_Tiles[size_t(row) * size_t(m_TilesAcross) + size_t(column)];
  }
  TilePlane* Next() const { return m_Next; }
  void SetNext(TilePlane* next) { m_Next = next; }
  TileMemoryManager& Manager() const { return m_Manager; }
  // Where evicted tiles of this plane go (none: they stay in memory).
  SwapFile* Swap() const { return m_Swap; }
  void SetSwap(SwapFile* swap) { m_Swap = swap; }

 private:
  void WriteRun(const LineRecord* records, int first, int end);
  // Adds the box sums of one output line from the tiles into sums.
  void SumLine(int64_t oy, int64_t ox0, int64_t ox1, int ax, int ay, bool allLines,
               const int64_t sumX[2], const int64_t clipY[2], uint32_t* sums,
               uint32_t& linesSummed);
  void CopyLine(int64_t y, int64_t ox0, int64_t ox1, int64_t x0, uint8_t* out);

  TileMemoryManager& m_Manager;
  std::unique_ptr<Tile[]> m_Tiles;
  int m_TilesAcross = 0;
  int m_TilesDown = 0;
  int32_t m_Polarity = 0;
  TilePlane* m_Next = nullptr;
  SwapFile* m_Swap = nullptr;
  std::vector<int32_t> m_RowCounters;
  int64_t m_FirstTileColumn = 0;
  int64_t m_FirstTileRow = 0;
  int64_t m_FirstPixel = 0;  // of the first tile column
  int64_t m_FirstLine = 0;   // of the first tile row
  int64_t m_OriginX = 0;
  int64_t m_OriginY = 0;
  int m_XOffset = 0;
  int m_YOffset = 0;
  RasterLayout m_Layout;
  int m_TileWidth = 0;
  int m_TileHeight = 0;
  int m_BytesPerTileLine = 0;
  int m_Factor = 1;
  int m_TileBytes = 0;
  std::vector<uint8_t> m_RowMap;
  int m_IncompleteTiles = 0;
};
