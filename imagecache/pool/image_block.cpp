#include "imagecache/pool/image_block.h"

#include "foundation/diag_log.h"
#include "imagecache/pool/image_file_entry.h"
#include "imagecache/pool/image_file_pool.h"

CRIT_SECTION g_BlockOwnerLock;

void ImageBlock::Read() {
  file->Pool().TakeRawBuffer(data);
  // The codecs' lines while the block is read name the plate.
  DiagPlateScope plate(file->PlatePath().c_str());
  file->Reader()->ReadBlock(index, data);
}

void BlockList::Append(ImageBlock* block) {
  block->next = nullptr;
  block->previous = last;
  if (last != nullptr) {
    last->next = block;
  } else {
    first = block;
  }
  last = block;
}

void BlockConsumer::ClearOwner(ImageBlock* block) {
  if (block->owner != nullptr) {
    --block->owner->m_Attached;
    block->owner = nullptr;
  }
}

void BlockConsumer::BlockReady(ImageBlock* block) {
  {
    SCOPED_LOCK lock(g_BlockOwnerLock);
    // Only a block just read or loaded is handed over. One that another
    // thread claimed for unpacking since the caller looked at it keeps its
    // state (this consumer's TakeReady then reports it as skipped), so two
    // threads never unpack the same row at once.
    int32_t s = block->state.load();
    while ((s == int32_t(BlockState::Reading) || s == int32_t(BlockState::Loaded)) &&
           !block->state.compare_exchange_weak(s, int32_t(BlockState::HandedOver))) {
    }
    if (block->owner != this) {
      ClearOwner(block);
      ++m_Attached;
    }
    block->owner = nullptr;
    m_Ready.push_back(block);
  }
  m_Event.Set();
}

void BlockConsumer::BlockDropped(ImageBlock* /*block*/) { m_Event.Set(); }

bool BlockConsumer::AttachBlock(ImageBlock* block) {
  BlockConsumer* previous;
  {
    SCOPED_LOCK lock(g_BlockOwnerLock);
    if (block->owner == this) return false;
    previous = block->owner;
    ClearOwner(block);
    block->owner = this;
    ++m_Attached;
  }
  // The consumer that owned the block is no longer told when it is loaded:
  // it is woken now, so that it asks again instead of waiting for nothing.
  // (Callers hold the queue lock, so it cannot be detached meanwhile.)
  if (previous != nullptr) previous->BlockDropped(block);
  return true;
}

void BlockConsumer::DetachBlock(ImageBlock* block) {
  SCOPED_LOCK lock(g_BlockOwnerLock);
  if (block->owner == this) ClearOwner(block);
}

ImageBlock* BlockConsumer::TakeReady(bool* skipped) {
  SCOPED_LOCK lock(g_BlockOwnerLock);
  if (m_Ready.empty()) return nullptr;
  ImageBlock* block = m_Ready.front();
  m_Ready.pop_front();
  --m_Attached;
  if (block->owner == this) block->owner = nullptr;
  int32_t expected = int32_t(BlockState::HandedOver);
  const bool taken = block->state.compare_exchange_strong(expected, int32_t(BlockState::Unpacking));
  if (skipped != nullptr) *skipped = !taken;
  return block;
}

int BlockConsumer::AttachedCount() const {
  SCOPED_LOCK lock(g_BlockOwnerLock);
  return m_Attached;
}
