// TileMemoryManager: the one manager of every tile's memory (a member of
// the image-file pool). A tile's working data exists while the tile is
// locked; LockTile makes it (new tiles get it filled with the plane's
// polarity byte, so lines outside the image read as no ink), UnlockTile
// frees it for uniform tiles and otherwise puts the tile at the head of the
// idle list with its last-use tick. Compression and swapping of idle tiles
// build on these lists.
//
// Threads: any thread may lock and unlock tiles; all list and count changes
// happen under the manager lock, which is taken after the pyramid lock and
// never before it. Tiles are pinned while locked (lock count above 0).
#pragma once

#include <cstdint>

#include "foundation/locks.h"
#include "imagecache/tiles/tile.h"
#include "platform/clock.h"

class TileMemoryManager {
 public:
  explicit TileMemoryManager(const platform::TickClock& clock = platform::SystemTickClock());
  ~TileMemoryManager();
  TileMemoryManager(const TileMemoryManager&) = delete;
  TileMemoryManager& operator=(const TileMemoryManager&) = delete;

  // Makes the tile's working data available (none for a uniform tile: its
  // readers use its mode) and counts the lock.
  void LockTile(Tile& tile);
  // Ends one lock.
  void UnlockTile(Tile& tile);
  // Removes every tile of the plane from the lists (a plane being freed).
  void CancelKey(TilePlane& plane);

  // Tiles in the idle list, and the statistics counters.
  int IdleCount();
  struct Counters {
    uint32_t lockCalls = 0, firstLocks = 0, unlockCalls = 0, releases = 0;
  };
  Counters Statistics();

  const platform::TickClock& Clock() const { return m_Clock; }

 private:
  void RemoveFromList(Tile& tile) VQ_REQUIRES(m_Lock);
  void PushIdle(Tile& tile) VQ_REQUIRES(m_Lock);

  CRIT_SECTION m_Lock;
  const platform::TickClock& m_Clock;
  Tile* m_IdleHead VQ_GUARDED_BY(m_Lock) = nullptr;
  Tile* m_IdleTail VQ_GUARDED_BY(m_Lock) = nullptr;
  int m_IdleCount VQ_GUARDED_BY(m_Lock) = 0;
  Counters m_Counters VQ_GUARDED_BY(m_Lock);
};

// Holds one tile locked for a scope.
class TILE_LOCK {
 public:
  TILE_LOCK(TileMemoryManager& manager, Tile& tile) : m_Manager(manager), m_Tile(tile) {
    m_Manager.LockTile(m_Tile);
  }
  ~TILE_LOCK() { m_Manager.UnlockTile(m_Tile); }
  TILE_LOCK(const TILE_LOCK&) = delete;
  TILE_LOCK& operator=(const TILE_LOCK&) = delete;

 private:
  TileMemoryManager& m_Manager;
  Tile& m_Tile;
};
