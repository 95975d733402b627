// TilePyramid: one separation of an open image file as a list of TilePlanes,
// from level 0 (factor 1, the file's own depth) to the coarsest 8-bit level
// (factors 1, then 8 for 1-bit files or 4 otherwise, then four times the
// previous one, while the longer side exceeds 500 pixels), and the line
// records that block unpacking fills (one per image line).
//
// Owned by the file's ImageFileEntry. Only prefetch steps write (WriteLines);
// image caches read planes and line records while holding Lock(). Lock
// order: the render lock, then this pyramid lock, then the tile memory
// manager's lock. Event() is signalled after every WriteLines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/locks.h"
#include "foundation/worker_thread.h"
#include "imagecache/tiles/swap_file.h"
#include "imagecache/tiles/tile_plane.h"
#include "imagefiles/core/image_file.h"

class TilePyramid {
 public:
  // originX, originY: the full-resolution position of the file's first
  // pixel in the shared space (offset in mm times resolution, rounded).
  // heldLineBytes (optional) is lowered by the bytes of every freed line.
  TilePyramid(TileMemoryManager& manager, const RasterLayout& layout, int32_t polarity,
              int64_t originX, int64_t originY, std::atomic<int64_t>* heldLineBytes = nullptr);
  // Frees the line records and the planes (their tiles with them).
  ~TilePyramid();
  TilePyramid(const TilePyramid&) = delete;
  TilePyramid& operator=(const TilePyramid&) = delete;

  // The plane with the largest factor not above factor (level 0 for any
  // factor below 1).
  TilePlane* FindLevel(int factor);
  // The plane a read at zoom zx x zy uses: the one with the largest factor
  // that divides both (level 0 at least), so that every output box is a
  // whole number of its pixels.
  TilePlane& LevelForZoom(int zx, int zy);
  // Reads output pixels of rect at zoom zx x zy (each covers zx x zy
  // full-resolution pixels of the shared space) from level, which must be
  // LevelForZoom(zx, zy): ReadSampled with the level's factors. An edge
  // pixel of a coarser level stands for fewer image pixels than the others,
  // so the output columns and lines that hold one are read again from level
  // 0, where every box is exact. fullClip (full-resolution pixels, or none)
  // limits what is read; the other arguments are ReadSampled's. Pyramid
  // lock held.
  void ReadZoomed(TilePlane& level, const INT_RECT& rect, const INT_RECT* fullClip, uint8_t* out,
                  int zx, int zy, bool out8, bool unfilled, int32_t polarityWanted, int fill,
                  bool allLines);
  // Moves the present line records (state 1) of lines first..end-1 into the
  // level-0 tiles and on to the coarser planes, then frees them (state 3);
  // records without a line are left as they are, even with a buffer (their
  // row is being unpacked). False at once when the pyramid is complete.
  bool WriteLines(int first, int end);

  // Line buffers (bytes-per-line bytes, contents left as they were): those
  // the tiles took lines from are handed out again for the next rows, so
  // that unpacking does not touch new memory for every row. At most
  // kSpareLineBytes wait here; none once the pyramid is complete.
  uint8_t* TakeLine();
  void GiveLine(uint8_t* buffer);
  static constexpr int64_t kSpareLineBytes = 2 << 20;

  int Levels() const { return int(m_Planes.size()); }
  TilePlane& Level(int i) { return *m_Planes[size_t(i)]; }
  bool Complete() const { return m_Complete.load(); }
  LineRecord* Lines() { return m_Lines.data(); }
  int LineCount() const { return int(m_Lines.size()); }
  CRIT_SECTION& Lock() VQ_RETURN_CAPABILITY(m_Lock) { return m_Lock; }
  AUTO_RESET_EVENT& Event() { return m_Event; }
  // The swap file of the pyramid's tiles (used under the tile memory
  // manager's lock).
  SwapFile& Swap() { return m_Swap; }
  int TileHeight() const { return m_TileHeight; }

 private:
  // Before the planes: destroyed after their tiles.
  SwapFile m_Swap;
  std::vector<std::unique_ptr<TilePlane>> m_Planes;
  std::atomic<bool> m_Complete{false};
  std::vector<LineRecord> m_Lines;
  CRIT_SECTION m_Lock;
  AUTO_RESET_EVENT m_Event;
  int m_TileHeight = 0;
  int m_LineBytes = 0;
  MUTEX m_SpareLock;  // taken after the pyramid lock, nothing taken while held
  std::vector<uint8_t*> m_SpareLines VQ_GUARDED_BY(m_SpareLock);
  std::atomic<int64_t>* m_HeldLineBytes = nullptr;
};
