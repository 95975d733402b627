/*
 * Hands out tile-sized buffers cut from 2 MiB anonymous mappings, and plain new[] buffers for
 * every other size. Each size and huge-page pair has a size class holding a free list of returned
 * buffers and one open slab, from which unused buffers are cut front to back. Take uses the free
 * list first, then the open slab, and maps a new slab when the open one is full. Give finds a
 * buffer's slab by its address divided by the slab size, so each slab's base must be slab-aligned.
 * All slab and class state changes under one mutex.
 */
#include "imagecache/tiles/tile_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Every address inside one aligned slab gives the same key. For example, with 2 MiB slabs,
// addresses 0x400000 through 0x5FFFFF all give key 2.
uintptr_t SlabKey(const void* p) {
  return reinterpret_cast<uintptr_t>(p) / TileBuffers::kSlabBytes;
}

}  // namespace

TileBuffers::~TileBuffers() {
  MUTEX_LOCK lock(m_Lock);
  for (auto& [key, slab] : m_Slabs) munmap(slab.base, kSlabBytes);
  m_Slabs.clear();
}

TileBuffers::SizeClass& TileBuffers::ClassOf(size_t bytes, bool hugePages) {
  for (auto& [size, sizeClass] : m_Classes)
    if (size == bytes && sizeClass.hugePages == hugePages) return sizeClass;
  // A class is created on first use with no slabs, no open slab and an empty free list.
  SizeClass added;
  added.hugePages = hugePages;
  m_Classes.emplace_back(bytes, added);
  return m_Classes.back().second;
}

TileBuffers::Slab* TileBuffers::MapSlab(size_t slot, bool hugePages) {
  // Twice the size, cut to a slab-aligned slab: huge pages need the
  // alignment.
  void* raw =
      mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds the start up to the next slab boundary. The doubled mapping guarantees that a whole
  // aligned slab fits after it, and the bytes before and after that slab are unmapped again.
  const uintptr_t base = (start + kSlabBytes - 1) / kSlabBytes * kSlabBytes;
  if (base > start) munmap(raw, base - start);
  const uintptr_t tail = base + kSlabBytes;
  if (start + 2 * kSlabBytes > tail)
    munmap(reinterpret_cast<void*>(tail), start + 2 * kSlabBytes - tail);
  SizeClass& sizeClass = ClassOf(slot, hugePages);
#ifdef MADV_HUGEPAGE
  // A request only: without huge pages the slab works with small ones.
  if (hugePages && sizeClass.slabs > 0) {
    (void)madvise(reinterpret_cast<void*>(base), kSlabBytes, MADV_HUGEPAGE);
  }
#endif
  ++sizeClass.slabs;
  Slab& slab = m_Slabs[base / kSlabBytes];
  slab.base = reinterpret_cast<uint8_t*>(base);
  slab.slot = slot;
  slab.hugePages = hugePages;
  return &slab;
}

void TileBuffers::UnmapSlab(Slab* slab) {
  SizeClass& sizeClass = ClassOf(slab->slot, slab->hugePages);
  uint8_t* const first = slab->base;
  uint8_t* const end = first + kSlabBytes;
  // Removes every free-list entry inside this slab, so that Take never hands out memory that has
  // been unmapped.
  std::erase_if(sizeClass.free, [&](uint8_t* p) { return p >= first && p < end; });
  munmap(first, kSlabBytes);
  m_Slabs.erase(SlabKey(first));
  --sizeClass.slabs;
}

uint8_t* TileBuffers::Take(int bytes, int fill, bool hugePages) {
  const size_t size = size_t(std::max(bytes, 1));
  if (!Slabbed(size)) {
    auto* buffer = new uint8_t[size];
    if (fill >= 0) std::memset(buffer, fill, size);
    return buffer;
  }
  uint8_t* buffer;
  bool fresh = false;
  {
    MUTEX_LOCK lock(m_Lock);
    SizeClass& sizeClass = ClassOf(size, hugePages);
    if (!sizeClass.free.empty()) {
      buffer = sizeClass.free.back();
      sizeClass.free.pop_back();
      Slab& slab = m_Slabs.at(SlabKey(buffer));
      // A buffer reused from the kept empty slab makes that slab non-empty again, so the class
      // holds no kept empty slab anymore.
      if (slab.used++ == 0 && &slab != sizeClass.open) --sizeClass.empty;
    } else {
      // The open slab is full once every slot has been cut, for example 64 slots of 32 KiB. A full
      // slab stops being open, and its buffers come back only through the free list.
      if (sizeClass.open == nullptr || sizeClass.open->carved == kSlabBytes / size) {
        sizeClass.open = MapSlab(size, hugePages);
      }
      Slab& slab = *sizeClass.open;
      buffer = slab.base + slab.carved * size;
      ++slab.carved;
      ++slab.used;
      fresh = true;
    }
  }
  // Never handed out before: the kernel's zero pages.
  if (fill > 0 || (fill == 0 && !fresh)) std::memset(buffer, fill, size);
  return buffer;
}

void TileBuffers::Give(uint8_t* buffer) {
  if (buffer == nullptr) return;
  {
    MUTEX_LOCK lock(m_Lock);
    auto found = m_Slabs.find(SlabKey(buffer));
    if (found != m_Slabs.end()) {
      Slab& slab = found->second;
      SizeClass& sizeClass = ClassOf(slab.slot, slab.hugePages);
      sizeClass.free.push_back(buffer);
      // The open slab is never unmapped. The first other slab that empties is kept, and a second
      // empty one is unmapped at once.
      if (--slab.used == 0 && &slab != sizeClass.open) {
        if (sizeClass.empty == 0) {
          sizeClass.empty = 1;  // kept for the next buffers
        } else {
          UnmapSlab(&slab);
        }
      }
      return;
    }
  }
  delete[] buffer;
}

int TileBuffers::SlabCount() {
  MUTEX_LOCK lock(m_Lock);
  return int(m_Slabs.size());
}
