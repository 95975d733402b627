// BlockPrefetcher: the pool's background consumer. The prefetch threads
// share it: it remembers the file they work on, is the owner of the block
// rows they queue, and its event (the wake event) wakes them when one of
// those rows is loaded, a file is selected or closed, or a consumer leaves.
// The decode event is signalled after each unpack step.
//
// Threads: any. Lock order: prefetcher lock, then the pool's list lock, then
// the queue lock, then the block-owner lock; the prefetcher lock is never
// taken while the list lock is held.
#pragma once

#include "foundation/locks.h"
#include "imagecache/pool/image_block.h"

class ImageFilePool;
class ImageFileEntry;

class BlockPrefetcher : public BlockConsumer {
 public:
  explicit BlockPrefetcher(ImageFilePool& pool) : m_Pool(pool) {}

  // A prefetcher-owned block was read: it stays in state 4, loses its
  // owner and the wake event is signalled.
  void BlockReady(ImageBlock* block) override;
  void BlockDropped(ImageBlock* block) override;
  // Forgets the current file and signals the wake event.
  void Wake();

  CRIT_SECTION& Lock() { return m_Lock; }
  AUTO_RESET_EVENT& DecodeEvent() { return m_DecodeEvent; }
  ImageFileEntry* CurrentFile() const { return m_Current; }  // prefetcher lock
  void SetCurrentFile(ImageFileEntry* entry) { m_Current = entry; }  // prefetcher lock
  ImageFilePool& Pool() { return m_Pool; }

 private:
  ImageFilePool& m_Pool;
  CRIT_SECTION m_Lock;
  AUTO_RESET_EVENT m_DecodeEvent;
  ImageFileEntry* m_Current = nullptr;  // prefetcher lock
};
