#include "imagecache/pool/block_prefetcher.h"

void BlockPrefetcher::BlockReady(ImageBlock* block) {
  {
    SCOPED_LOCK lock(g_BlockOwnerLock);
    if (block->owner == this) ClearOwner(block);
  }
  m_Event.Set();
}

void BlockPrefetcher::BlockDropped(ImageBlock* /*block*/) { m_Event.Set(); }

void BlockPrefetcher::Wake() {
  {
    SCOPED_LOCK lock(m_Lock);
    m_Current = nullptr;
  }
  m_Event.Set();
}
