#include "imagecache/tiles/tile_memory.h"

#include <cstring>

#include "imagecache/tiles/sampled_line.h"
#include "imagecache/tiles/tile_plane.h"

std::atomic<int64_t> g_SampledLineBytes{0};

void FreeSampledLine(SampledLine*& line) {
  if (line == nullptr) return;
  g_SampledLineBytes.fetch_sub(int64_t(line->bytes.size()));
  delete line;
  line = nullptr;
}

void Tile::CheckUniform(int32_t polarity, int tileBytes) {
  if (working == nullptr) return;
  const uint32_t none = uint32_t(polarity), full = ~none;
  uint32_t first;
  std::memcpy(&first, working, 4);
  if (first != none && first != full) return;
  for (int i = 4; i < tileBytes; i += 4) {
    uint32_t w;
    std::memcpy(&w, working + i, 4);
    if (w != first) return;
  }
  mode = first == none ? kTileNoInk : kTileFullInk;
}

TileMemoryManager::TileMemoryManager(const platform::TickClock& clock) : m_Clock(clock) {}

TileMemoryManager::~TileMemoryManager() = default;

void TileMemoryManager::RemoveFromList(Tile& tile) {
  if (!tile.listed) return;
  if (tile.previous != nullptr) {
    tile.previous->next = tile.next;
  } else {
    m_IdleHead = tile.next;
  }
  if (tile.next != nullptr) {
    tile.next->previous = tile.previous;
  } else {
    m_IdleTail = tile.previous;
  }
  tile.next = tile.previous = nullptr;
  tile.listed = false;
  --m_IdleCount;
}

void TileMemoryManager::PushIdle(Tile& tile) {
  tile.previous = nullptr;
  tile.next = m_IdleHead;
  if (m_IdleHead != nullptr) {
    m_IdleHead->previous = &tile;
  } else {
    m_IdleTail = &tile;
  }
  m_IdleHead = &tile;
  tile.listed = true;
  ++m_IdleCount;
}

void TileMemoryManager::LockTile(Tile& tile) {
  SCOPED_LOCK lock(m_Lock);
  ++m_Counters.lockCalls;
  if (++tile.lockCount > 1) return;
  ++m_Counters.firstLocks;
  if (tile.working != nullptr) {
    if (tile.mode != kTileEmpty) RemoveFromList(tile);
    return;
  }
  if (tile.Uniform()) return;
  // New working data reads as no ink until lines arrive.
  const int bytes = tile.plane->TileBytes();
  tile.working = new uint8_t[size_t(bytes)];
  std::memset(tile.working, tile.plane->PolarityByte(), size_t(bytes));
}

void TileMemoryManager::UnlockTile(Tile& tile) {
  SCOPED_LOCK lock(m_Lock);
  ++m_Counters.unlockCalls;
  if (--tile.lockCount > 0) return;
  ++m_Counters.releases;
  if (tile.mode == kTileEmpty) return;
  if (tile.Uniform()) {
    delete[] tile.working;
    tile.working = nullptr;
    return;
  }
  tile.lastUse = m_Clock.Now();
  RemoveFromList(tile);
  PushIdle(tile);
}

void TileMemoryManager::CancelKey(TilePlane& plane) {
  SCOPED_LOCK lock(m_Lock);
  for (int r = 0; r < plane.TilesDown(); ++r) {
    for (int c = 0; c < plane.TilesAcross(); ++c) RemoveFromList(plane.TileAt(c, r));
  }
}

int TileMemoryManager::IdleCount() {
  SCOPED_LOCK lock(m_Lock);
  return m_IdleCount;
}

TileMemoryManager::Counters TileMemoryManager::Statistics() {
  SCOPED_LOCK lock(m_Lock);
  return m_Counters;
}
