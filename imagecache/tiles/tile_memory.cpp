/*
 * Gives tiles their uncompressed working data while they are locked, and packs or swaps out the
 * data of tiles that stay idle. Unlocking stamps a tile and puts it at the head of the idle list.
 * Tiles idle long enough are taken from that list's tail and compressed, either by CompressIdle or
 * at most once per LockTile while memory counts as short. Tiles with a stored form join the swap
 * list, and Evict writes the oldest of them to their plane's swap file. A complete tile is
 * compressed outside the lock, with inWork and m_Busy set, and lockers wait on the event until it
 * is done.
 */
#include "imagecache/tiles/tile_memory.h"

#include <algorithm>
#include <cstring>

#include "foundation/errors.h"
#include "imagecache/tiles/sampled_line.h"
#include "imagecache/tiles/swap_file.h"
#include "imagecache/tiles/tile_plane.h"
#include "imagefiles/codecs/ccitt.h"
#include "imagefiles/codecs/decode_stream.h"
#include "platform/memory_info.h"
#include "platform/scratch_files.h"
#include "platform/system_info.h"

std::atomic<int64_t> g_SampledLineBytes{0};

// Keeps g_SampledLineBytes equal to the bytes of live lines, and nulls the caller's pointer so
// that a second call does nothing.
void FreeSampledLine(SampledLine*& line) {
  if (line == nullptr) return;
  g_SampledLineBytes.fetch_sub(int64_t(line->bytes.size()));
  delete line;
  line = nullptr;
}

void Tile::CheckUniform(int32_t polarity, int tileBytes) {
  if (working == nullptr) return;
  // With polarity 0, none is 0 and full is 0xFFFFFFFF. The tile is uniform only if its first word
  // is one of these and every later word equals that first word.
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

void Tile::Decompress() {
  // Writing and raw tiles keep their bytes uncompressed, so the stored buffer becomes the working
  // data as it is. Any earlier working buffer is given back.
  if (mode == kTileWriting || mode == kTileRaw) {
    if (stored != nullptr) {
      plane->Manager().Buffers().Give(working);
      working = stored;
      stored = nullptr;
      storedSize = 0;
    }
    if (working != nullptr) return;
  }
  const int bytes = plane->TileBytes();
  const bool coded = stored != nullptr && (mode == kTileLzw || mode == kTileG4);
  if (working == nullptr) {
    // A coded form is decoded over every byte (a failed decoding fills the
    // tile before it throws); anything else reads as no ink.
    working =
        plane->Manager().Buffers().Take(bytes, coded ? -1 : plane->PolarityByte(), plane->Large());
  }
  if (stored == nullptr) return;
  if (mode == kTileLzw) {
    MemoryStream source(stored, storedSize);
    LZWDecodeStream lzw(&source, false);
    lzw.Reset(storedSize, 1);
    int length = bytes;
    // A short read fails as well: length comes back as the number of bytes produced, and it must
    // equal the whole tile.
    if (!lzw.Read(working, length) || length != bytes) {
      std::memset(working, plane->PolarityByte(), size_t(bytes));
      throw ERROR_STRING("Error in LZW expansion");
    }
  } else if (mode == kTileG4) {
    const int width = plane->TileWidth(), lineBytes = plane->BytesPerTileLine();
    CCITTState* state = nullptr;
    int position = 0;
    for (int line = 0; line < plane->TileHeight(); ++line) {
      const bool first = line == 0, last = line == plane->TileHeight() - 1;
      // Decodes one tile line at a time into its row of the working buffer. The first and last
      // flags mark the start and end of the tile's code, and position carries the read offset
      // across calls.
      if (T6DecodeLine(&state, working + size_t(line) * size_t(lineBytes), width, stored, &position,
                       storedSize, first, last, false, false, false, false, false) == 0) {
        CCITTFree(state);
        std::memset(working, plane->PolarityByte(), size_t(bytes));
        throw ERROR_STRING("CCITT Group 4 decode error at line %d in tile", line);
      }
    }
    CCITTFree(state);
  }
}

uint64_t DefaultTileMemoryLimit() {
  // The limit is a tenth of physical memory, but at least 25,000,000 bytes. For example, 16 GiB
  // gives about 1.7 GB, and an unknown total gives the minimum.
  constexpr uint64_t kLeast = 25000000;
  const int64_t total = platform::TotalPhysicalMemory();
  if (total <= 0) return kLeast;
  return std::max<uint64_t>(kLeast, uint64_t(total) / 10);
}

TileMemoryManager::TileMemoryManager(const platform::TickClock& clock)
    : m_Clock(clock), m_SwapFolders{platform::TempFolder(), "/var/tmp/"} {}

void TileMemoryManager::SetSwapFolders(std::vector<std::string> folders) {
  SCOPED_LOCK lock(m_Lock);
  m_SwapFolders = std::move(folders);
}

TileMemoryManager::~TileMemoryManager() = default;

void TileMemoryManager::SetPolicy(TileMemoryPolicy policy) {
  SCOPED_LOCK lock(m_Lock);
  m_Policy = std::move(policy);
}

uint64_t TileMemoryManager::BytesOverLimit() {
  SCOPED_LOCK lock(m_Lock);
  // Mode 0 makes memory always count as short.
  if (m_Policy.mode == 0) return UINT64_MAX;
  int64_t available;
  if (m_Policy.availablePhysical) {
    available = m_Policy.availablePhysical();
  } else {
    platform::MemoryStatus(&available, nullptr);
  }
  // Short only while the limit lies above what is available: a limit equal
  // to it is not short.
  if (available < 0 || m_Policy.limit <= uint64_t(available)) return 0;
  // For example, a limit of 1,000 with 600 available gives 400. An unknown (negative) amount of
  // available memory gives 0.
  return m_Policy.limit - uint64_t(available);
}

void TileMemoryManager::RemoveFromList(Tile& tile) {
  if (tile.list == 0) return;
  // The list field records which list holds the tile, so one unlink serves both lists, and a tile
  // on neither is left alone.
  List& list = tile.list == 1 ? m_Idle : m_Swap;
  if (tile.previous != nullptr) {
    tile.previous->next = tile.next;
  } else {
    list.head = tile.next;
  }
  if (tile.next != nullptr) {
    tile.next->previous = tile.previous;
  } else {
    list.tail = tile.previous;
  }
  tile.next = tile.previous = nullptr;
  tile.list = 0;
  --list.count;
}

// Tells the swap listener at the end of a call (after its locks are left).
class TileMemoryManager::SwapNotice {
 public:
  explicit SwapNotice(TileMemoryManager& manager) : m_Manager(manager) {}
  // Created first in a call and destroyed last, so the listener runs after the manager's lock has
  // been left.
  ~SwapNotice() { m_Manager.TellSwapListener(); }
  SwapNotice(const SwapNotice&) = delete;
  SwapNotice& operator=(const SwapNotice&) = delete;

 private:
  TileMemoryManager& m_Manager;
};

void TileMemoryManager::SetSwapListener(std::function<void()> listener) {
  m_SwapListener = std::move(listener);
}

void TileMemoryManager::TellSwapListener() {
  // The exchange clears the flag, so one batch of new swap tiles produces one call.
  if (m_SwapAdded.exchange(false) && m_SwapListener) m_SwapListener();
}

void TileMemoryManager::PushHead(Tile& tile, int8_t which, bool news) {
  // Setting the flag before moving the tile means re-queuing a tile that refused to swap (news
  // false) does not wake the listener.
  if (which == 2 && news) m_SwapAdded.store(true);
  RemoveFromList(tile);
  List& list = which == 1 ? m_Idle : m_Swap;
  tile.previous = nullptr;
  tile.next = list.head;
  if (list.head != nullptr) {
    list.head->previous = &tile;
  } else {
    list.tail = &tile;
  }
  list.head = &tile;
  tile.list = which;
  ++list.count;
}

Tile* TileMemoryManager::TakeIdleTile() {
  Tile* tile = m_Idle.tail;
  // The tail is the tile that has been idle longest. The unsigned difference stays correct when
  // the tick count wraps.
  if (tile == nullptr || uint32_t(m_Clock.Now() - tile->lastUse) < kIdleAge) return nullptr;
  RemoveFromList(*tile);
  return tile;
}

void TileMemoryManager::CompressTile(Tile& tile) {
  const int bytes = tile.plane->TileBytes();
  switch (tile.mode) {
    case kTileComplete: {
      bool coded = false;
      int codedSize = 0;
      if (tile.plane->Layout().depth == kDepthOneBit) {
        // The G4 output buffer is sized at five times the tile, and the encoder reports an overrun
        // instead of overflowing it.
        m_WorkBuffer.resize(size_t(bytes) * 5);
        CCITTEncodeStream stream;
        stream.Init(kCCITTT6, tile.plane->TileWidth(), tile.plane->BytesPerTileLine(),
                    tile.plane->TileHeight(), 0, 0, false, false);
        coded = stream.EncodeLines(tile.working, bytes, m_WorkBuffer.data(),
                                   int(m_WorkBuffer.size()), &codedSize);
        stream.Release();
        if (!coded) throw ERROR_STRING("Compress buffer overrun");
        tile.mode = kTileG4;
      } else {
        if (m_Lzw == nullptr) m_Lzw = std::make_unique<LZWEncoder>();
        m_WorkBuffer.resize(size_t(lzwMaxEncodedSize(bytes)));
        m_Lzw->Encode(tile.working, m_WorkBuffer.data(), bytes, tile.plane->BytesPerTileLine(),
                      false);
        codedSize = m_Lzw->Flush();
        coded = codedSize > 0;
        tile.mode = kTileLzw;
      }
      // The coded form is kept only if it is smaller than the tile. Otherwise the working bytes
      // themselves become the stored raw form, and nothing is copied.
      if (coded && codedSize < bytes) {
        tile.stored = new uint8_t[size_t(codedSize)];
        std::memcpy(tile.stored, m_WorkBuffer.data(), size_t(codedSize));
        tile.storedSize = codedSize;
      } else {
        tile.mode = kTileRaw;
        tile.stored = tile.working;
        tile.storedSize = bytes;
        tile.working = nullptr;
      }
      break;
    }
    case kTileRaw:
      // A raw tile that already has a copy in the swap file only drops its working data below.
      if (tile.swapOffset >= 0) break;
      [[fallthrough]];
    case kTileWriting:
      // The working buffer becomes the stored form, and any older stored buffer is given back.
      // Working is now null, so the return skips the final Give.
      if (tile.working != nullptr) {
        m_Buffers.Give(tile.stored);
        tile.stored = tile.working;
        tile.storedSize = bytes;
        tile.working = nullptr;
      }
      return;
    case kTileLzw:
    case kTileG4:
    case kTileNoInk:
    case kTileFullInk:
    case kTileEmpty:
      break;
    default:
      throw ERROR_STRING("Unknown tile mode");
  }
  // Coded, uniform and empty tiles need no working data: the stored form or the mode alone
  // describes them.
  m_Buffers.Give(tile.working);
  tile.working = nullptr;
}

void TileMemoryManager::FinishOutside(Tile& tile, bool failed) {
  // Runs under the lock after a compression done outside it. Unlocked tiles go back to a list: a
  // failed tile returns to the idle head, and a packed tile joins the swap list. A tile locked
  // meanwhile stays off both, and its unlock queues it later.
  if (!failed) ++m_Counters.compressions;
  tile.inWork = false;
  m_Busy = false;
  if (failed) {
    // The tile keeps its working data and stays complete.
    if (tile.working != nullptr && tile.lockCount == 0) PushHead(tile, 1);
  } else if (tile.stored != nullptr && tile.lockCount == 0) {
    PushHead(tile, 2);
  }
  // Wakes the lockers that were waiting for this tile, or for m_Busy to clear.
  m_Event.Set();
}

void TileMemoryManager::LockTile(Tile& tile) {
  const SwapNotice notice(*this);
  Tile* compressed = nullptr;  // compressed outside the lock in the last pass
  bool compressFailed = false;
  // One idle tile at most is compressed per lock: the locker (often a step
  // writing its group, holding the pyramid lock) does a bounded share of the
  // packing whatever number of tiles has grown idle meanwhile.
  bool madeRoom = false;
  for (;;) {
    m_Lock.Enter();
    if (compressed != nullptr) {
      FinishOutside(*compressed, compressFailed);
      compressed = nullptr;
    }
    ++m_Counters.lockCalls;
    // A second or later lock finds the data already in place.
    if (++tile.lockCount > 1) {
      m_Lock.Leave();
      return;
    }
    ++m_Counters.firstLocks;
    // The tile is being compressed outside the lock. The count is undone while waiting, and the
    // whole pass is retried after the wake.
    if (tile.inWork) {
      --tile.lockCount;
      m_Lock.Leave();
      m_Event.Wait();
      m_Event.Set();  // every waiter wakes in turn
      continue;
    }
    if (tile.working != nullptr) {
      // Locking again before compression: the tile leaves the idle list so it cannot be picked to
      // be packed.
      if (tile.mode != kTileEmpty) RemoveFromList(tile);
      m_Lock.Leave();
      return;
    }
    if (tile.Uniform()) {
      m_Lock.Leave();
      return;
    }
    // Making room while memory counts as short.
    Tile* outside = nullptr;
    try {
      // Only one outside compression can run at a time, and making room is tried at most once per
      // call.
      if (!madeRoom && !m_Busy && BytesOverLimit() != 0) {
        madeRoom = true;
        if (Tile* idle = TakeIdleTile()) {
          // A complete tile must be encoded, which is the slow case, so it is done after the lock
          // is left. Other modes are only moved between buffers, so that is done here.
          if (idle->mode == kTileComplete) {
            idle->inWork = true;
            m_Busy = true;
            outside = idle;
          } else {
            CompressTile(*idle);
            if (idle->stored != nullptr) PushHead(*idle, 2);
          }
        }
      }
    } catch (...) {
      --tile.lockCount;
      m_Lock.Leave();
      throw;
    }
    if (outside != nullptr) {
      // This tile's count is undone while the other tile is compressed. The next pass records the
      // outcome and counts this lock again.
      --tile.lockCount;
      m_Lock.Leave();
      compressed = outside;
      try {
        CompressTile(*outside);
        compressFailed = false;
      } catch (...) {
        // The failure belongs to the tile's own lock; this one goes on.
        compressFailed = true;
      }
      continue;
    }
    // Loading: from the swap file when the stored form lives only there.
    try {
      // A swap read gives the tile back its stored form before decoding.
      if (tile.stored == nullptr && tile.swapOffset >= 0) {
        SwapFile* swap = tile.plane->Swap();
        if (swap == nullptr) throw ERROR_STRING("Cannot read the swap file");
        swap->Read(tile);
        ++m_Counters.swapReads;
      }
      // The stored form is taken or decoded now: off the swap list.
      RemoveFromList(tile);
      if (tile.stored != nullptr && (tile.mode == kTileLzw || tile.mode == kTileG4)) {
        ++m_Counters.decompressions;
      }
      tile.Decompress();
      // A coded form that the swap file also holds is not kept twice; its
      // size stays for the next read.
      if (tile.mode != kTileRaw && tile.swapOffset >= 0 && tile.stored != nullptr) {
        m_Buffers.Give(tile.stored);
        tile.stored = nullptr;
      }
    } catch (...) {
      --tile.lockCount;
      m_Lock.Leave();
      throw;
    }
    m_Lock.Leave();
    return;
  }
}

void TileMemoryManager::UnlockTile(Tile& tile) {
  SCOPED_LOCK lock(m_Lock);
  ++m_Counters.unlockCalls;
  if (--tile.lockCount > 0) return;
  ++m_Counters.releases;
  // An empty tile has no data worth keeping, so it joins no list.
  if (tile.mode == kTileEmpty) return;
  // A uniform tile needs only its mode, so its working buffer is freed now.
  if (tile.Uniform()) {
    m_Buffers.Give(tile.working);
    tile.working = nullptr;
    return;
  }
  tile.lastUse = m_Clock.Now();
  PushHead(tile, 1);
}

bool TileMemoryManager::CompressIdle() {
  const SwapNotice notice(*this);
  Tile* tile;
  {
    SCOPED_LOCK lock(m_Lock);
    // Returns false when an outside compression is already running or no tile has been idle long
    // enough.
    if (m_Busy) return false;
    tile = TakeIdleTile();
    if (tile == nullptr) return false;
    // Non-complete tiles are only moved between buffers, so they are handled under the lock.
    if (tile->mode != kTileComplete) {
      CompressTile(*tile);
      if (tile->stored != nullptr) PushHead(*tile, 2);
      return true;
    }
    tile->inWork = true;
    m_Busy = true;
  }
  bool failed = false;
  try {
    CompressTile(*tile);
  } catch (...) {
    failed = true;
    SCOPED_LOCK lock(m_Lock);
    // The tile is cleared of inWork and the waiters are woken before the error propagates.
    FinishOutside(*tile, true);
    throw;
  }
  SCOPED_LOCK lock(m_Lock);
  FinishOutside(*tile, failed);
  return true;
}

void TileMemoryManager::CancelKey(TilePlane& plane) {
  m_Lock.Enter();
  // Waits until no compression runs outside the lock, because that tile could belong to this
  // plane.
  while (m_Busy) {
    m_Lock.Leave();
    m_Event.Wait();
    m_Event.Set();
    m_Lock.Enter();
  }
  for (int r = 0; r < plane.TilesDown(); ++r) {
    // Afterwards, neither list links any tile of the plane.
    for (int c = 0; c < plane.TilesAcross(); ++c) RemoveFromList(plane.TileAt(c, r));
  }
  m_Lock.Leave();
}

bool TileMemoryManager::Evict(uint64_t budget) {
  uint64_t taken = 0;
  bool wrote = false;
  const Tile* firstKept = nullptr;
  // The lock is taken for each tile, so locks can interleave with long eviction runs. Tiles are
  // written oldest first from the swap list's tail.
  while (taken < budget) {
    SCOPED_LOCK lock(m_Lock);
    if (m_SwapEnded) break;
    Tile* tile = m_Swap.tail;
    if (tile == nullptr || tile == firstKept) break;
    RemoveFromList(*tile);
    // A writing tile counts its whole tile size.
    taken += uint64_t(tile->mode == kTileWriting ? tile->plane->TileBytes() : tile->storedSize);
    SwapFile* swap = tile->plane->Swap();
    if (swap != nullptr && swap->Write(*tile, m_SwapFolders)) {
      m_Buffers.Give(tile->stored);
      tile->stored = nullptr;
      ++m_Counters.swapWrites;
      wrote = true;
    } else {
      // Swapping is off for its file: the tile stays in memory (no news
      // for the swap listener).
      PushHead(*tile, 2, false);
      // Tiles that could not be written go back to the head. Meeting the first of them at the tail
      // again means every remaining tile was tried.
      if (firstKept == nullptr) firstKept = tile;
    }
  }
  return wrote;
}

void TileMemoryManager::EndSwapping() {
  SCOPED_LOCK lock(m_Lock);
  m_SwapEnded = true;
}

void TileMemoryManager::RemoveSwapName(SwapFile& swap) {
  SCOPED_LOCK lock(m_Lock);
  // The swap file's name is removed under the manager's lock, so it cannot happen during an Evict
  // step.
  swap.RemoveName();
}

int TileMemoryManager::IdleCount() {
  SCOPED_LOCK lock(m_Lock);
  return m_Idle.count;
}

int TileMemoryManager::SwapListCount() {
  SCOPED_LOCK lock(m_Lock);
  return m_Swap.count;
}

TileMemoryManager::Counters TileMemoryManager::Statistics() {
  SCOPED_LOCK lock(m_Lock);
  return m_Counters;
}
