#include "imagecache/pool/image_file_pool.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "foundation/unicode.h"
#include "imagecache/pool/request_versions.h"
#include "imagefiles/sepsets/separation_set.h"
#include "platform/name_looks.h"
#include "platform/opened_file.h"

namespace {

// Stack of the pool's threads: a lower bound only (the system's default is
// larger).
constexpr size_t kThreadStack = 4096;
constexpr int kAboveNormal = 1;
constexpr uint64_t kEvictBudget = TileMemoryManager::kEvictBudget;

// The plate's path as the request gave it (never the descriptor's name),
// for the lines that name an entry by its serial number.
std::string EntryPath(const ImageFileEntry* entry) {
  return WideToAnsi(std::u16string_view(entry->Reader()->Path()));
}

}  // namespace

int BlockReadThread::Run() {
  while (!IsStopping()) {
    if (m_Pool.ReadStep()) continue;
    if (IsStopping()) break;
    THREAD_MESSAGE message;
    if (WaitMessage(&message) == WM_QUIT) break;
  }
  return 0;
}

ImageFilePool::ImageFilePool(ImageFileOpener opener, const platform::TickClock& clock)
    : m_Clock(clock),
      m_Opener(std::move(opener)),
      m_ReadThread(std::make_unique<BlockReadThread>(*this)),
      m_Prefetcher(*this),
      m_TileMemory(clock) {
  // Tiles put on the swap list wake the block-read thread, which writes
  // them to swap files when it has nothing to read; without this it only
  // wrote them after a new read had woken it.
  m_TileMemory.SetSwapListener([this] {
    if (!m_EvictWanted.exchange(true)) WakeReader();
  });
}

ImageFilePool::~ImageFilePool() {
  if (!Shutdown()) {
    // A thread still runs on this pool: keep what it may touch.
    LogPrintf(g_Log, "Image-file pool threads did not stop; their data is kept");
    (void)m_ReadThread.release();
    m_Prefetcher.AbandonThreads();
    return;
  }
  SCOPED_LOCK lock(m_ListLock);
  for (ImageFileEntry* entry : m_Entries) delete entry;
  m_Entries.clear();
}

void ImageFilePool::StartThreads() {
  if (!m_ThreadsEnabled.load() || m_ShutDown.load()) return;
  if (!m_ReadThread->IsRunning() && !m_ReadThread->IsStopping()) {
    m_ReadThread->Start(kThreadStack);
    m_ReadThread->SetPriority(kAboveNormal);
  }
  m_Prefetcher.StartThreads();
}

bool ImageFilePool::Shutdown(uint32_t timeout) {
  m_ShutDown.store(true);
  // Prefetch threads are asked first without waiting, and woken; every
  // limit counts from these first requests.
  m_Prefetcher.RequestStop();
  const bool readStopped = m_ReadThread == nullptr || m_ReadThread->Stop(timeout);
  const bool stopped = m_Prefetcher.StopThreads(timeout) && readStopped;
  m_Stuck.store(!stopped);
  return stopped;
}

void ImageFilePool::ReleaseFiles() {
  if (!m_ShutDown.load() || m_Stuck.load()) return;
  m_TileMemory.EndSwapping();
  SCOPED_LOCK prefetcher(m_Prefetcher.Lock());
  SCOPED_LOCK list(m_ListLock);
  for (size_t i = 0; i < m_Entries.size();) {
    ImageFileEntry* entry = m_Entries[i];
    if (entry->users.load() != 0 || entry->useCount.load() != 0) {
      entry->RemoveSwapNames();
      ++i;
      continue;
    }
    if (m_Prefetcher.CurrentFile() == entry) m_Prefetcher.SetCurrentFile(nullptr);
    LogPrintf(g_Log, "Closing file %d and unlinking its tiles", entry->Serial());
    DestroyEntry(entry);
    m_Entries.erase(m_Entries.begin() + std::ptrdiff_t(i));
  }
}

ImageFileEntry* ImageFilePool::selectImageFile(const char16_t* name, const double* offset,
                                               const double distortion[2],
                                               const platform::FileIdentity* sameFile) {
  static const double kNone[2] = {0.0, 0.0};
  if (distortion == nullptr) distortion = kNone;
  const std::string path = WideToAnsi(std::u16string_view(name));
  if (offset != nullptr) {
    LogPrintf(g_Log, "selectImageFile %s dist=%.3f,%.3f offset=%.3f,%.3f", path.c_str(),
              distortion[0], distortion[1], offset[0], offset[1]);
  } else {
    LogPrintf(g_Log, "selectImageFile %s dist=%.3f,%.3f", path.c_str(), distortion[0],
              distortion[1]);
  }
  StartThreads();
  // Within a request, a file selected before (by this name, or named by it
  // now) keeps to the version found then.
  if (sameFile == nullptr || !sameFile->known) sameFile = RequestVersions::Recorded(name);
  const bool pinned = sameFile != nullptr && sameFile->known;
  // The file the name names now (not read when the request pinned it): the
  // entries of the name that hold another file are retired.
  const platform::FileIdentity now = pinned ? *sameFile : platform::IdentifyFile(path.c_str());
  const bool anyDistortion = distortion[0] == 0.0 && distortion[1] == 0.0;
  ImageFileEntry* found = nullptr;
  bool retired = false;
  {
    SCOPED_LOCK lock(m_ListLock);
    found = FindEntry(name, offset, distortion, pinned, now, &retired);
    if (found != nullptr) TakeEntry(found, offset);
  }
  // The reader's separations may have been decided by names beside the
  // file that stand otherwise now (in this request's moment): then the
  // entry closes and the file is opened anew.
  found = KeepIfLooksHold(found);
  if (found == nullptr) {
    // Opened outside the list lock: an open that takes long (a slow network
    // folder) holds up only the requests of its own file. The identity is
    // that of the file opened, read from its descriptor: a file renamed
    // over the path after the look above is the one opened, under its own
    // identity.
    auto entry = std::make_unique<ImageFileEntry>(*this, m_NextSerial.fetch_add(1));
    const double none[2] = {1.0, 1.0};
    {
      // A file the request holds already (placed again at another offset
      // or distortion) is opened from that very file, whatever its name
      // names by now.
      const platform::OpenedFile* held = pinned ? RequestVersions::HeldFile(now) : nullptr;
      std::optional<platform::OpenAgain> again;
      if (held != nullptr) again.emplace(path.c_str(), *held);
      // A file the request looked at or selected before that cannot be
      // opened because its name named nothing at the open, or names
      // another file by now (a plate file or a family member removed after
      // the look, a folder switched away and back, a plate being written in
      // place that no format recognises yet): the request's moment has
      // moved on, and it reads again; the file is not "not found" or of an
      // unknown format in any moment the request stood in. The whole
      // identity is compared, not only device and inode: a file removed and
      // another put back under the name may get the freed inode again.
      auto movedOn = [&](bool namedNothing) {
        if (!pinned || (!namedNothing && platform::IdentifyFile(path.c_str()) == now)) return;
        RequestVersions::MarkMovedOn(name);
        throw ERROR_STRING("Image file %s changed while it was read", path.c_str());
      };
      try {
        entry->setFileName(name, offset, anyDistortion ? none : distortion);
      } catch (const ERROR_STRING& error) {
        const auto* system = dynamic_cast<const ERROR_OS*>(&error);
        movedOn(system != nullptr && (system->Code() == 2 || system->Code() == 3));
        throw;
      } catch (const UNKNOWNFORMAT&) {
        movedOn(false);
        throw;
      }
    }
    if (pinned && entry->Identity() != now) {
      // The name moved on since the request took its version: the request
      // reads again from its first lookup where it can.
      RequestVersions::MarkMovedOn(name);
      throw ERROR_STRING("Image file %s changed while it was read", path.c_str());
    }
    if (m_OpenedHook) m_OpenedHook(path);
    {
      SCOPED_LOCK lock(m_ListLock);
      // Another thread may have opened the same file meanwhile: its entry
      // is taken and this one dropped.
      found =
          FindEntry(name, offset, distortion, pinned, pinned ? now : entry->Identity(), &retired);
      if (found != nullptr) TakeEntry(found, offset);
    }
    // That thread's request may have decided the entry's separations in
    // another moment than this one (a member removed or put back in
    // between): then it closes, and this request's own entry is listed.
    found = KeepIfLooksHold(found);
    if (found == nullptr) {
      SCOPED_LOCK lock(m_ListLock);
      entry->users.store(1);
      found = entry.release();
      m_Entries.push_back(found);
    }
    // A dropped entry holds no block and is listed nowhere: deleted here,
    // without the lock.
    entry.reset();
  }
  if (retired) {
    m_Prefetcher.Wake();
    DestroyClosingEntries();
  }
  m_Prefetcher.Event().Set();
  try {
    RequestVersions::Record(*this, found, name);
  } catch (...) {
    ReleaseEntry(found);  // the request reads again: the caller never had it
    throw;
  }
  if (m_SelectHook) m_SelectHook(path);
  return found;
}

ImageFileEntry* ImageFilePool::FindEntry(const char16_t* name, const double* offset,
                                         const double distortion[2], bool pinned,
                                         const platform::FileIdentity& file, bool* retired) {
  const bool anyDistortion = distortion[0] == 0.0 && distortion[1] == 0.0;
  ImageFileEntry* found = nullptr;
  for (ImageFileEntry* entry : m_Entries) {
    // Only an entry opened under this very name: a reader decides its
    // separations (a family beside it, their colours and files) from the
    // name it opened, so an entry of the same file under another spelling
    // or another hard link may be another family.
    if (std::u16string_view(entry->Reader()->Path()) != std::u16string_view(name)) continue;
    if (pinned) {
      // That version of the file.
      if (entry->Identity() != file) continue;
    } else if (entry->stale.load()) {
      continue;
    } else if (entry->Identity().known && entry->Identity() != file) {
      // Replaced or rewritten, or gone: the name names nothing now, and the
      // open that follows answers as for a missing file.
      LogPrintf(g_Log, "Image file %d %s: it closes (%s)", entry->Serial(),
                file.known ? "was replaced on disk" : "is gone from disk",
                EntryPath(entry).c_str());
      entry->stale.store(true);
      MarkClosing(entry);
      *retired = true;
      continue;
    }
    // Every entry of the name is looked at, so that each one whose file
    // was replaced is retired now.
    if (found != nullptr) continue;
    if (entry->OffsetSet() && offset != nullptr &&
        !(entry->Offset()[0] == offset[0] && entry->Offset()[1] == offset[1])) {
      continue;
    }
    if (!anyDistortion &&
        !(entry->Distortion()[0] == distortion[0] && entry->Distortion()[1] == distortion[1])) {
      continue;
    }
    found = entry;
  }
  return found;
}

void ImageFilePool::TakeEntry(ImageFileEntry* entry, const double* offset) {
  entry->users.fetch_add(1);
  // Selected again: no longer closing (a stale entry stays closing).
  if (!entry->stale.load()) entry->closing.store(false);
  if (offset != nullptr) entry->setOffset(offset);
}

void ImageFilePool::AddUser(ImageFileEntry* entry) { entry->users.fetch_add(1); }

bool ImageFilePool::LooksHold(const ImageFileEntry& entry) {
  // Colours read from names are of the palette as it stands at the request.
  const ImageFileEntry::PaletteUse& palette = entry.Palette();
  if (palette.used && (!palette.known || palette.generation != SeparationPaletteGeneration()))
    return false;
  for (const ImageFileEntry::Look& look : entry.Looks()) {
    if (look.listing) {
      if (platform::ListNames(look.name.c_str(), look.filter).names != look.listed) return false;
      continue;
    }
    if (!platform::SameLook(platform::LookAtName(look.name.c_str()).identity, look.identity))
      return false;
  }
  return true;
}

ImageFileEntry* ImageFilePool::KeepIfLooksHold(ImageFileEntry* taken) {
  if (taken == nullptr || LooksHold(*taken)) return taken;
  RetireEntry(taken, "the files beside it changed");
  ReleaseEntry(taken);
  return nullptr;
}

void ImageFilePool::RetireEntry(ImageFileEntry* entry) {
  RetireEntry(entry, "changed while it was read");
}

void ImageFilePool::RetireEntry(ImageFileEntry* entry, const char* why) {
  {
    SCOPED_LOCK lock(m_ListLock);
    if (entry->stale.load()) return;
    LogPrintf(g_Log, "Image file %d %s: it closes (%s)", entry->Serial(), why,
              EntryPath(entry).c_str());
    entry->stale.store(true);
    MarkClosing(entry);
  }
  m_Prefetcher.Wake();
  DestroyClosingEntries();
}

void ImageFilePool::ReleaseEntry(ImageFileEntry* entry) {
  if (entry == nullptr) return;
  bool closing;
  {
    // Under the list lock, so that the entry cannot be destroyed between
    // the release and the check.
    SCOPED_LOCK lock(m_ListLock);
    closing = entry->users.fetch_sub(1) == 1 && entry->closing.load();
  }
  if (closing) DestroyClosingEntries();
}

void ImageFilePool::CloseFilesNotIn(const std::vector<ImageFileEntry*>& keep) {
  bool marked = false;
  {
    SCOPED_LOCK lock(m_ListLock);
    for (ImageFileEntry* entry : m_Entries) {
      if (std::find(keep.begin(), keep.end(), entry) != keep.end()) continue;
      MarkClosing(entry);
      marked = true;
    }
  }
  if (!marked) return;
  m_Prefetcher.Wake();
  DestroyClosingEntries();
}

int ImageFilePool::DestroyClosingEntries() {
  int destroyed = 0;
  SCOPED_LOCK prefetcher(m_Prefetcher.Lock());
  SCOPED_LOCK list(m_ListLock);
  for (size_t i = 0; i < m_Entries.size();) {
    ImageFileEntry* entry = m_Entries[i];
    if (!entry->closing.load()) {
      ++i;
      continue;
    }
    LogPrintf(g_Log, "Trying to unlink tiles on image %d with useCount %d ", entry->Serial(),
              entry->useCount.load());
    if (entry->useCount.load() != 0 || entry->users.load() != 0 ||
        m_Prefetcher.CurrentFile() == entry) {
      ++i;
      continue;
    }
    LogPrintf(g_Log, "Closing file %d and unlinking its tiles", entry->Serial());
    DestroyEntry(entry);
    m_Entries.erase(m_Entries.begin() + std::ptrdiff_t(i));
    ++destroyed;
  }
  return destroyed;
}

void ImageFilePool::MarkClosing(ImageFileEntry* entry) {
  DropFileReads(entry);
  entry->closing.store(true);
}

void ImageFilePool::DestroyEntry(ImageFileEntry* entry) {
  // No read of it may be queued or in flight any more.
  DropFileReads(entry);
  entry->UnlinkTiles();
  delete entry;
}

std::vector<ImageFileEntry*> ImageFilePool::Entries() {
  SCOPED_LOCK lock(m_ListLock);
  return m_Entries;
}

void ImageFilePool::Unlink(ImageBlock* block) {
  if (block->previous != nullptr) {
    block->previous->next = block->next;
  } else {
    m_First = block->next;
  }
  if (block->next != nullptr) {
    block->next->previous = block->previous;
  } else {
    m_Last = block->previous;
  }
  block->next = block->previous = nullptr;
  block->inQueue.store(false);
}

void ImageFilePool::Append(ImageBlock* block) {
  block->next = nullptr;
  block->previous = m_Last;
  if (m_Last != nullptr) {
    m_Last->next = block;
  } else {
    m_First = block;
  }
  m_Last = block;
  block->inQueue.store(true);
}

int ImageFilePool::QueuedBlocks() {
  SCOPED_LOCK lock(m_QueueLock);
  int n = 0;
  for (ImageBlock* b = m_First; b != nullptr; b = b->next) ++n;
  return n;
}

ImageBlock* ImageFilePool::CurrentReadJob() {
  SCOPED_LOCK lock(m_QueueLock);
  return m_Current;
}

ImageBlock* ImageFilePool::PopReadJob() {
  SCOPED_LOCK lock(m_QueueLock);
  ImageBlock* block = m_First;
  if (block == nullptr) return nullptr;
  Unlink(block);
  block->SetState(BlockState::Reading);
  m_Current = block;
  return block;
}

void ImageFilePool::CompleteReadJob(ImageBlock* block) {
  heldRawBytes.fetch_add(block->data.Size());
  totalRawBytes.fetch_add(block->data.Size());
  SCOPED_LOCK lock(m_QueueLock);
  block->SetState(BlockState::Loaded);
  if (m_Current == block) m_Current = nullptr;
  BlockConsumer* owner;
  {
    SCOPED_LOCK owners(g_BlockOwnerLock);
    owner = block->owner;
  }
  if (owner != nullptr) owner->BlockReady(block);
  {
    MUTEX_LOCK done(m_DoneLock);
    ++m_Completions;
  }
  m_Done.NotifyAll();
}

void ImageFilePool::QueueReads(BlockList& requests) {
  if (requests.Empty()) return;
  {
    SCOPED_LOCK lock(m_QueueLock);
    for (ImageBlock* b = requests.first; b != nullptr; b = b->next) {
      b->SetState(BlockState::Queued);
      b->inQueue.store(true);
    }
    requests.last->next = m_First;
    if (m_First != nullptr) {
      m_First->previous = requests.last;
    } else {
      m_Last = requests.last;
    }
    m_First = requests.first;
    m_First->previous = nullptr;
  }
  requests = BlockList();
  WakeReader();
}

bool ImageFilePool::ReadThreadRunning() const {
  return m_ReadThread != nullptr && m_ReadThread->IsRunning();
}

void ImageFilePool::WakeReader() {
  if (m_ReadThread != nullptr) m_ReadThread->Post(WM_USER, 0, 0);
}

void ImageFilePool::DetachConsumer(BlockConsumer* consumer) {
  {
    SCOPED_LOCK lock(m_QueueLock);
    auto handOver = [&](ImageBlock* block) {
      bool owned;
      {
        SCOPED_LOCK owners(g_BlockOwnerLock);
        owned = block->owner == consumer;
      }
      if (owned) m_Prefetcher.AttachBlock(block);
    };
    for (ImageBlock* b = m_First; b != nullptr; b = b->next) handOver(b);
    if (m_Current != nullptr) handOver(m_Current);
    bool skipped = false;
    while (ImageBlock* block = consumer->TakeReady(&skipped)) {
      if (skipped) continue;
      // TakeReady made it state 5: the raw block stays loaded and unused,
      // or is freed when memory counts as short.
      if (m_TileMemory.BytesOverLimit() != 0) {
        heldRawBytes.fetch_sub(block->data.Size());
        block->data.Free();
        block->SetState(BlockState::NotLoaded);
      } else {
        block->SetState(BlockState::Loaded);
      }
    }
  }
  m_Prefetcher.Event().Set();
}

void ImageFilePool::DropFileReads(ImageFileEntry* entry) {
  std::vector<std::pair<ImageBlock*, BlockConsumer*>> dropped;
  ImageBlock* inFlight = nullptr;
  {
    SCOPED_LOCK lock(m_QueueLock);
    for (ImageBlock* b = m_First; b != nullptr;) {
      ImageBlock* next = b->next;
      if (b->file == entry) {
        Unlink(b);
        // Back to "not loaded", so that nothing waits for a read that will
        // never come.
        b->SetState(BlockState::NotLoaded);
        BlockConsumer* owner;
        {
          SCOPED_LOCK owners(g_BlockOwnerLock);
          owner = b->owner;
        }
        if (owner != nullptr) {
          owner->DetachBlock(b);
          dropped.emplace_back(b, owner);
        }
      }
      b = next;
    }
    if (m_Current != nullptr && m_Current->file == entry) inFlight = m_Current;
  }
  for (auto& [block, owner] : dropped) owner->BlockDropped(block);
  if (inFlight == nullptr) return;
  // The read in flight keeps its owner: its completion hands the block to
  // whoever owns it then (the consumer still waiting for it, or the
  // prefetcher when that consumer left), once. Here we only wait until it
  // is done, since the reader is in use until then.
  if (m_DropWaitHook) m_DropWaitHook(inFlight);
  for (;;) {
    uint64_t seen;
    {
      MUTEX_LOCK done(m_DoneLock);
      seen = m_Completions;
    }
    {
      SCOPED_LOCK lock(m_QueueLock);
      if (m_Current != inFlight) break;
    }
    MUTEX_LOCK done(m_DoneLock);
    while (m_Completions == seen) m_Done.Wait(done);
  }
}

bool ImageFilePool::ReadStep() {
  if (ReadOneJob()) return true;
  // Idle: stored tiles go to swap files, at most kEvictBudget bytes before
  // the queue is looked at again. Tiles listed from now on wake the thread
  // again.
  m_EvictWanted.store(false);
  return m_TileMemory.Evict(kEvictBudget);
}

void ImageFilePool::TakeRawBuffer(BYTE_BUFFER& data) {
  if (data.Data() != nullptr || m_SpareRawCount.load(std::memory_order_relaxed) == 0) return;
  std::unique_ptr<BYTE_BUFFER> spare;
  {
    MUTEX_LOCK lock(m_SpareRawLock);
    if (m_SpareRaw.empty()) return;
    spare = std::move(m_SpareRaw.back());
    m_SpareRaw.pop_back();
    m_SpareRawBytes -= spare->Capacity();
    m_SpareRawCount.store(int(m_SpareRaw.size()), std::memory_order_relaxed);
  }
  data.Swap(*spare);
}

void ImageFilePool::GiveRawBuffer(BYTE_BUFFER& data) {
  if (data.Capacity() >= kLeastSpareRaw && data.Capacity() <= kSpareRawBytes) {
    auto spare = std::make_unique<BYTE_BUFFER>();
    MUTEX_LOCK lock(m_SpareRawLock);
    if (m_SpareRawBytes + data.Capacity() <= kSpareRawBytes) {
      m_SpareRawBytes += data.Capacity();
      spare->Swap(data);
      m_SpareRaw.push_back(std::move(spare));
      m_SpareRawCount.store(int(m_SpareRaw.size()), std::memory_order_relaxed);
      return;
    }
  }
  data.Free();
}

bool ImageFilePool::ReadOneJob() {
  ImageBlock* job = PopReadJob();
  if (job == nullptr) return false;
  if (job->file->Failed()) {
    // The file failed at an earlier block: the blocks queued after it are
    // not read (a file read in order cannot go on past a damaged row, and
    // each read would only fail again with a line of its own). Whoever
    // waits for the block meets the file's failure.
    job->failed.store(true);
    job->data.Free();
    CompleteReadJob(job);
    return true;
  }
  if (m_ReadHook) m_ReadHook(job);
  try {
    job->Read();
  } catch (const std::exception& e) {
    job->failed.store(true);
    if (job->file->SetError(e.what())) LogPrintf(g_Log, "%s", e.what());
    job->data.Free();
  } catch (...) {
    job->failed.store(true);
    if (job->file->SetError("Unknown error")) LogPrintf(g_Log, "Unknown error occurred");
    job->data.Free();
  }
  CompleteReadJob(job);
  return true;
}
