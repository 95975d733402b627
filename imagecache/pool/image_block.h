// ImageBlock: one read unit of an open image file (the reader's raw block)
// with its state; BlockConsumer: whoever waits for blocks to be read (an
// image cache, the prefetcher), told through its ready queue and event.
//
// Threads and locks: block states change under the pool's queue lock, the
// block-owner lock, the prefetcher lock, or by the one thread that holds the
// block in state 5 or 6 (see BlockState); the state itself is atomic so
// that any thread may read it. The process-wide block-owner lock
// (g_BlockOwnerLock) guards every block's owner and every consumer's ready
// queue and attached count; it is taken after the queue lock and no other
// lock is taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "foundation/buffers.h"
#include "foundation/locks.h"
#include "foundation/worker_thread.h"

class ImageFileEntry;
class BlockConsumer;

extern CRIT_SECTION g_BlockOwnerLock;

// Block states; the numbers are those the logs and the other modules use.
enum class BlockState : int32_t {
  NotLoaded = 0,       // no data
  Queued = 1,          // in the read queue or in a request list
  Reading = 2,         // being read by the block-read thread
  HandedOver = 3,      // loaded and in a consumer's ready queue
  Loaded = 4,          // loaded, not being used
  Unpacking = 5,       // being unpacked by the thread that set this state
  PartlyUnpacked = 6,  // slices of a large block unpacked from a line source
  Unpacked = 7         // unpacked into line records; raw data freed
};

class ImageBlock {
 public:
  // Reads the raw block through the file's reader (block-read thread only).
  void Read();

  BlockState State() const { return BlockState(state.load()); }
  void SetState(BlockState s) { state.store(int32_t(s)); }

  ImageBlock* next = nullptr;  // read queue or request list (queue lock)
  ImageBlock* previous = nullptr;
  int32_t index = 0;
  BYTE_BUFFER data;  // raw block: belongs to the state's holder
  std::atomic<int32_t> state{0};
  std::atomic<bool> handling{false};   // a prefetch step works on its group
  std::atomic<bool> requested{false};  // the prefetcher asked for its row
  std::atomic<bool> inQueue{false};    // linked into the pool's read queue (queue lock)
  // Its read failed, or was left out because the file had failed already:
  // the block holds no data and answers the file's failure. Set by the
  // block-read thread before the read completes; never cleared (a failed
  // file is not read again).
  std::atomic<bool> failed{false};
  // Only a row's last block has one.
  BlockConsumer* owner VQ_GUARDED_BY(g_BlockOwnerLock) = nullptr;
  ImageFileEntry* file = nullptr;
};

// A list of blocks linked through their queue links (a request list).
struct BlockList {
  ImageBlock* first = nullptr;
  ImageBlock* last = nullptr;
  void Append(ImageBlock* block);
  bool Empty() const { return first == nullptr; }
};

class BlockConsumer {
 public:
  BlockConsumer() = default;
  virtual ~BlockConsumer() = default;
  BlockConsumer(const BlockConsumer&) = delete;
  BlockConsumer& operator=(const BlockConsumer&) = delete;

  // The block is loaded: state 3, into the ready queue, event signalled.
  virtual void BlockReady(ImageBlock* block);
  // A queued read of a block this consumer owned was dropped (its file is
  // closing): the block is back in state 0 without an owner. Wakes the
  // consumer so that it looks at the block again.
  virtual void BlockDropped(ImageBlock* block);
  // Makes this consumer the block's owner; false when it already was. An
  // old owner is detached and woken (BlockDropped) so that it asks again.
  // Called with the pool's queue lock held.
  bool AttachBlock(ImageBlock* block);
  // Gives the block up when this consumer owns it.
  void DetachBlock(ImageBlock* block);
  // The next block of the ready queue, or null. A block in state 3 becomes
  // 5 (*skipped false); one in any other state is returned with *skipped
  // true (the caller treats it as a conflict).
  ImageBlock* TakeReady(bool* skipped);

  AUTO_RESET_EVENT& Event() { return m_Event; }
  int AttachedCount() const;

 protected:
  // Under g_BlockOwnerLock: ownership moves from the block's owner to none.
  static void ClearOwner(ImageBlock* block) VQ_REQUIRES(g_BlockOwnerLock);

  std::deque<ImageBlock*> m_Ready VQ_GUARDED_BY(g_BlockOwnerLock);
  AUTO_RESET_EVENT m_Event;
  int32_t m_Attached VQ_GUARDED_BY(g_BlockOwnerLock) = 0;
};
