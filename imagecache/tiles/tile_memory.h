// TileMemoryManager: the one manager of every tile's memory (a member of
// the image-file pool). It decides in which form each tile lives: working
// data (uncompressed; there while the tile is locked, and while it is idle
// until compressed), stored data (Group 4 for 1-bit tiles, LZW for 8-bit
// tiles, raw when that does not help), or nothing for uniform tiles.
// Tiles unlocked for 5000 ms or more are compressed by idle prefetch steps
// (CompressIdle) and by any thread that locks a tile while memory counts as
// short (LockTile, one idle tile per lock); one expensive compression runs at
// a time, outside the lock (busy flag), and a tile being compressed cannot be
// locked until done.
//
// Threads: any thread may lock and unlock tiles. The manager lock guards
// both lists, every tile's lock count, mode, data pointers and the counters;
// it is taken after the pyramid lock and the pool's locks, and no other
// lock is taken while it is held. Tiles are pinned while locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "foundation/worker_thread.h"
#include "imagecache/tiles/tile.h"
#include "imagecache/tiles/tile_buffers.h"
#include "platform/clock.h"

class LZWEncoder;
class SwapFile;

// The default [memory] limit: one tenth of the machine's physical memory,
// at least 25,000,000 bytes.
uint64_t DefaultTileMemoryLimit();

// When memory counts as short: mode 0 always; any other mode when limit
// bytes lie above the available physical memory (a limit equal to it is not
// short).
struct TileMemoryPolicy {
  int mode = 0;
  uint64_t limit = DefaultTileMemoryLimit();
  // Available physical memory in bytes, -1 when unknown (then not short);
  // the system's figure when empty.
  std::function<int64_t()> availablePhysical;
};

class TileMemoryManager {
 public:
  static constexpr uint32_t kIdleAge = 5000;  // ms without use before compression

  explicit TileMemoryManager(const platform::TickClock& clock = platform::SystemTickClock());
  ~TileMemoryManager();
  TileMemoryManager(const TileMemoryManager&) = delete;
  TileMemoryManager& operator=(const TileMemoryManager&) = delete;

  // The [memory] settings (read from the ini file by the service's setup).
  void SetPolicy(TileMemoryPolicy policy);
  // 0 when memory is not short, else how far the limit lies above the
  // available memory (all bits set in mode 0).
  uint64_t BytesOverLimit();

  // Makes the tile's working data available (none for a uniform tile: its
  // readers use its mode) and counts the lock. When memory is short, first
  // compresses one idle tile older than kIdleAge (the oldest), never more,
  // so that a lock costs at most one compression. Throws the decompression
  // errors (the lock is not taken then).
  void LockTile(Tile& tile);
  // Ends one lock; at the last one a uniform tile loses its working data and
  // any other tile becomes idle with the current tick.
  void UnlockTile(Tile& tile);
  // Compresses one idle tile older than kIdleAge; false when there is none
  // (or another compression runs).
  bool CompressIdle();
  // Removes every tile of the plane from the lists (waiting for a
  // compression in progress).
  void CancelKey(TilePlane& plane);
  // Writes the oldest stored tiles of the swap list into their pyramids'
  // swap files until budget bytes were taken (the block-read thread calls
  // it with kEvictBudget when it has nothing to read) and frees their
  // stored data. Tiles whose file cannot swap go back to the list's head;
  // the pass ends when it meets the first of them again. True when at
  // least one tile was written.
  bool Evict(uint64_t budget);
  static constexpr uint64_t kEvictBudget = 50000000;
  // The end of swapping (the library ends): Evict writes nothing from now
  // on, so that no swap file is made any more.
  void EndSwapping();
  // Takes the swap file's name off the disk; its open file still serves
  // the tiles it holds (for a file that is still read at the end).
  void RemoveSwapName(SwapFile& swap);
  // Called (outside the manager lock, on the thread that did it) after a
  // LockTile or CompressIdle put stored tiles on the swap list, so that
  // whoever writes swap files learns there is work. Set before tiles are
  // used; it must not lock a tile.
  void SetSwapListener(std::function<void()> listener);
  // Folders tried in turn for new swap files (default: the temporary
  // folder, then /var/tmp).
  void SetSwapFolders(std::vector<std::string> folders);

  int IdleCount();
  int SwapListCount();
  struct Counters {
    uint32_t compressions = 0, decompressions = 0, swapReads = 0, lockCalls = 0, firstLocks = 0,
             unlockCalls = 0, releases = 0, swapWrites = 0;
  };
  Counters Statistics();

  const platform::TickClock& Clock() const { return m_Clock; }
  // The tiles' working data and raw stored forms come from here and go
  // back here (any tile data is given back through it).
  TileBuffers& Buffers() { return m_Buffers; }

 private:
  struct List {
    Tile* head = nullptr;
    Tile* tail = nullptr;
    int count = 0;
  };
  void RemoveFromList(Tile& tile) VQ_REQUIRES(m_Lock);
  // news: a tile new on the swap list (the swap listener is told).
  void PushHead(Tile& tile, int8_t which, bool news = true) VQ_REQUIRES(m_Lock);
  // The idle list's tail when it is kIdleAge old, removed from the list.
  Tile* TakeIdleTile() VQ_REQUIRES(m_Lock);
  // Turns the tile's working data into its stored form (mode 2 runs
  // outside the lock, with the busy flag set).
  void CompressTile(Tile& tile);
  // After an outside compression: flags cleared, the tile listed, waiters
  // woken.
  void FinishOutside(Tile& tile, bool failed) VQ_REQUIRES(m_Lock);
  // Calls the swap listener when tiles joined the swap list (no lock held).
  void TellSwapListener();
  class SwapNotice;

  // First member: destroyed last, after anything that may still give back.
  TileBuffers m_Buffers;
  CRIT_SECTION m_Lock;
  const platform::TickClock& m_Clock;
  TileMemoryPolicy m_Policy;
  List m_Idle VQ_GUARDED_BY(m_Lock);
  List m_Swap VQ_GUARDED_BY(m_Lock);
  bool m_Busy VQ_GUARDED_BY(m_Lock) = false;
  AUTO_RESET_EVENT m_Event;
  // Used only by the one compression of a mode-2 tile in progress.
  std::unique_ptr<LZWEncoder> m_Lzw;
  std::vector<uint8_t> m_WorkBuffer;
  Counters m_Counters VQ_GUARDED_BY(m_Lock);
  std::function<void()> m_SwapListener;
  std::atomic<bool> m_SwapAdded{false};
  std::vector<std::string> m_SwapFolders VQ_GUARDED_BY(m_Lock);
  bool m_SwapEnded VQ_GUARDED_BY(m_Lock) = false;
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
