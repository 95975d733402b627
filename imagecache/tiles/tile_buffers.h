// TileBuffers: where the tile memory manager takes the tiles' data from.
//
// A whole-plate preview fills tens or hundreds of megabytes of tiles that
// did not exist a moment before, and on a fresh process most of that time
// goes into the kernel's page faults, one per 4 KiB page, rather than into
// the pixels. Tile-sized buffers (the 32 KiB and 64 KiB of the two tile
// kinds) are therefore cut from 2 MiB slabs that ask the kernel for huge
// pages (one fault per slab where transparent huge pages are enabled for
// those who ask; only for the tiles of large planes, and not the first slab
// of a size, so that the few tiles of a small image, a coarse plane or a
// region cost no more than their own pages), and a buffer given back is
// handed out again before new memory is touched. A buffer that was never handed out
// reads as zero bytes (the kernel's fresh pages), so a new tile whose no-ink byte is 0 needs no
// filling.
//
// Memory: a slab is returned to the system when its last buffer comes back,
// except one empty slab per size kept for the next tile (so that tiles
// freed and made in turn do not map and unmap a slab each time). Any other
// size, and any buffer that did not come from here (a swap file's read, a
// compressed form), is new[]/delete[] memory; Give tells them apart.
//
// Threads: any thread; one lock of its own, taken with no other lock of
// this class held (the tile memory manager's lock may be held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/locks.h"

class TileBuffers {
 public:
  static constexpr size_t kSlabBytes = size_t(2) << 20;

  TileBuffers() = default;
  // Every slab is unmapped: no buffer of this store may be in use.
  ~TileBuffers();
  TileBuffers(const TileBuffers&) = delete;
  TileBuffers& operator=(const TileBuffers&) = delete;

  // A buffer of bytes bytes, every byte set to fill (fill < 0: contents
  // left as they are, for a caller that writes every byte); from slabs of
  // huge pages when hugePages (a large plane's tile).
  uint8_t* Take(int bytes, int fill, bool hugePages = true);
  // Gives back a buffer from Take, or frees one made with new[] (null does
  // nothing).
  void Give(uint8_t* buffer);

  // Slabs mapped now (for tests).
  int SlabCount();

 private:
  struct Slab {
    uint8_t* base = nullptr;
    size_t slot = 0;  // buffer size
    bool hugePages = true;
    size_t carved = 0;  // buffers handed out at least once (from the start)
    size_t used = 0;    // buffers out now
  };
  struct SizeClass {
    bool hugePages = true;
    std::vector<uint8_t*> free;  // given back, ready again (most recent last)
    Slab* open = nullptr;        // the slab new buffers are cut from
    int empty = 0;               // empty slabs kept (other than the open one): 0 or 1
    int slabs = 0;               // slabs mapped
  };
  static bool Slabbed(size_t bytes) {
    return bytes >= 4096 && bytes <= kSlabBytes / 8 && kSlabBytes % bytes == 0;
  }
  SizeClass& ClassOf(size_t bytes, bool hugePages) VQ_REQUIRES(m_Lock);
  Slab* MapSlab(size_t slot, bool hugePages) VQ_REQUIRES(m_Lock);
  void UnmapSlab(Slab* slab) VQ_REQUIRES(m_Lock);

  MUTEX m_Lock;
  // Keyed by the slab's base address divided by the slab size.
  std::unordered_map<uintptr_t, Slab> m_Slabs VQ_GUARDED_BY(m_Lock);
  std::vector<std::pair<size_t, SizeClass>> m_Classes VQ_GUARDED_BY(m_Lock);
};
