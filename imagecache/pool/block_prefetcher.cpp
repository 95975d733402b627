#include "imagecache/pool/block_prefetcher.h"

#include <alloca.h>

#include <algorithm>
#include <exception>

#include "foundation/diag_log.h"
#include "foundation/errors.h"
#include "foundation/log_file.h"
#include "imagecache/pool/image_file_pool.h"
#include "platform/ticks.h"

namespace {

constexpr size_t kThreadStack = 4096;
constexpr int kBelowNormal = -1;
constexpr uint32_t kIdleWait = 2500;
// Blocks above this size in a single block column are unpacked in slices.
constexpr int64_t kLargeBlockBytes = 10000000;
constexpr int64_t kSliceBytes = 5000000;

// Loaded rows a step may take: also one handed to a consumer (state 3)
// that has not taken it yet. A consumer that no longer waits may never take
// it, and the file would then never complete; one that still waits finds
// it claimed when it takes it and waits for the step as for a conflict.
bool Ready(const ImageBlock& block) {
  const BlockState s = block.State();
  return s == BlockState::Loaded || s == BlockState::HandedOver || s == BlockState::Unpacked;
}

// Claims a loaded row's last block for unpacking (4 or 3 -> 5).
bool Claim(ImageBlock& block) {
  for (BlockState from : {BlockState::Loaded, BlockState::HandedOver}) {
    int32_t expected = int32_t(from);
    if (block.state.compare_exchange_strong(expected, int32_t(BlockState::Unpacking))) return true;
  }
  return false;
}

}  // namespace

size_t PrefetchStackStagger(int index, int count) {
  if (count < 1 || index < 1) return 0;
  return size_t(index) * size_t((8192 / count) & ~7);
}

int PrefetchThread::Run() {
  LogPrintf(g_Log, "Background thread running");
  const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // The stagger lies below this frame for as long as the steps run: they
  // are called from here, under it. Written through a volatile pointer and
  // read again after the steps, so that it is neither dropped nor given
  // back early.
  volatile char* reserved = nullptr;
  if (m_StackStagger > 0) {
    reserved = static_cast<volatile char*>(alloca(m_StackStagger));
    reserved[0] = 0;
    reserved[m_StackStagger - 1] = 0;
  }
  const int result = RunSteps(frame);
  if (reserved != nullptr) (void)reserved[0];
  return result;
}

__attribute__((noinline)) int PrefetchThread::RunSteps(uintptr_t runFrame) {
  stepsDepth.store(runFrame - reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  while (!IsStopping()) {
    if (m_Prefetcher.Step(this)) continue;
    idleSteps.fetch_add(1);
    const uint32_t before = platform::MonotonicTicks();
    // Bounded, so that tiles growing old while nothing happens still get
    // compressed.
    m_Prefetcher.Event().Wait(kIdleWait);
    if (IsStopping()) {
      m_Prefetcher.Event().Set();  // the next thread wakes in turn
      break;
    }
    const uint32_t waited = platform::MonotonicTicks() - before;
    if (waited > 1000) {
      LogPrintf(g_Log, "Waited for %d ms. Will now look for data. %d blocks handled", int(waited),
                int(blocksHandled.load()));
    }
  }
  return 0;
}

BlockPrefetcher::~BlockPrefetcher() {
  RequestStop();
  (void)StopThreads(WORKER_THREAD::kDefaultStopTimeout);
}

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

bool BlockPrefetcher::WorksOn(const ImageFileEntry* entry) {
  SCOPED_LOCK lock(m_Lock);
  return m_Current == entry;
}

void BlockPrefetcher::SetSettings(PrefetchSettings settings) {
  SCOPED_LOCK lock(m_ThreadLock);
  if (m_Created) return;
  m_Settings = settings;
  m_QueueSize.store(std::max(1, settings.queueSize));
}

PrefetchSettings BlockPrefetcher::Settings() {
  SCOPED_LOCK lock(m_ThreadLock);
  return m_Settings;
}

void BlockPrefetcher::StartThreads() {
  SCOPED_LOCK lock(m_ThreadLock);
  if (!m_Created) {
    m_Created = true;
    LogPrintf(g_Log, "File block queue size: %d", m_Settings.queueSize);
    LogPrintf(g_Log, "Background threads: %d", m_Settings.threads);
    for (int i = 0; i < m_Settings.threads; ++i) {
      m_Threads.push_back(
          std::make_unique<PrefetchThread>(*this, PrefetchStackStagger(i, m_Settings.threads)));
    }
  }
  for (auto& thread : m_Threads) {
    if (thread->IsRunning() || thread->IsStopping()) continue;
    thread->Start(kThreadStack);
    thread->SetPriority(kBelowNormal);
  }
}

void BlockPrefetcher::RequestStop() {
  SCOPED_LOCK lock(m_ThreadLock);
  for (auto& thread : m_Threads) (void)thread->Stop(0);
  m_Event.Set();
}

bool BlockPrefetcher::StopThreads(uint32_t timeout) {
  RequestStop();
  SCOPED_LOCK lock(m_ThreadLock);
  bool stopped = true;
  for (auto& thread : m_Threads) {
    m_Event.Set();
    if (!thread->Stop(timeout)) stopped = false;
  }
  return stopped;
}

void BlockPrefetcher::AbandonThreads() {
  SCOPED_LOCK lock(m_ThreadLock);
  for (auto& thread : m_Threads) {
    if (thread->IsRunning()) (void)thread.release();
  }
}

int BlockPrefetcher::ThreadCount() {
  SCOPED_LOCK lock(m_ThreadLock);
  return int(m_Threads.size());
}

PrefetchThread& BlockPrefetcher::Thread(int i) {
  SCOPED_LOCK lock(m_ThreadLock);
  return *m_Threads.at(size_t(i));
}

int BlockPrefetcher::RunningThreads() {
  SCOPED_LOCK lock(m_ThreadLock);
  int n = 0;
  for (auto& thread : m_Threads) {
    if (thread->IsRunning() && !thread->IsStopping()) ++n;
  }
  return n;
}

void BlockPrefetcher::QueueAhead(ImageFileEntry* entry, int block) {
  IMAGEFILE& reader = *entry->Reader();
  const int perSeparation = reader.BlocksPerSeparation();
  const int across = reader.BlocksAcross();
  const int down = reader.BlocksDown();
  const int separations = entry->PyramidCount();
  if (perSeparation <= 0 || across <= 0 || down <= 0 || separations <= 0) return;
  block = std::max(block, 0);
  int separation = std::min(block / perSeparation, separations - 1);
  int row = (block % perSeparation) / across;
  const int n = entry->JoinedCount() * m_QueueSize.load();
  for (int i = 0; i < n; ++i) {
    entry->QueueBlockRow(separation, row, this);
    if (++row >= down) {
      row = 0;
      if (++separation >= separations) separation = 0;
    }
  }
}

bool BlockPrefetcher::Workable(const ImageFileEntry& entry) {
  if (entry.Reader() == nullptr || entry.inactive.load()) return false;
  return !entry.closing.load() || entry.users.load() > 0;
}

ImageFileEntry* BlockPrefetcher::NextFile() {
  if (m_FoundLast) LogPrintf(g_Log, "Looking for next image file");
  ImageFileEntry* found = nullptr;
  {
    SCOPED_LOCK list(m_Pool.ListLock());
    // Files the requests keep come first; a closing file that a read still
    // uses is loaded only when none of them needs work. Closing entries are
    // destroyed by DestroyClosingEntries, never here.
    for (ImageFileEntry* entry : m_Pool.m_Entries) {
      if (entry->closing.load() || !Workable(*entry)) continue;
      found = entry;
      break;
    }
    for (size_t i = 0; found == nullptr && i < m_Pool.m_Entries.size(); ++i) {
      if (Workable(*m_Pool.m_Entries[i])) found = m_Pool.m_Entries[i];
    }
  }
  if (found == nullptr) {
    if (m_FoundLast) LogPrintf(g_Log, "Did not find any");
    m_FoundLast = false;
    return nullptr;
  }
  m_FoundLast = true;
  LogPrintf(g_Log, "Found image file %d", found->Serial());
  QueueAhead(found, found->prefetchStart);
  return found;
}

void BlockPrefetcher::SetPosition(ImageFileEntry* entry, int separation, int line) {
  SCOPED_LOCK lock(m_Lock);
  IMAGEFILE& reader = *entry->Reader();
  const int across = reader.BlocksAcross();
  const int perSeparation = reader.BlocksPerSeparation();
  const int lines = std::max(1, reader.Layout().linesPerBlock);
  int start;
  switch (reader.ReadOrderKind()) {
    case 1:
      start = separation * perSeparation + across - 1;
      break;
    case 2:
      start = across - 1;
      break;
    default: {
      const int j = entry->JoinedCount();
      start = (j * (std::max(line, 0) / (j * lines)) + 1) * across + separation * perSeparation - 1;
      // The joined group's first row: its last block.
      start = std::min(start, entry->BlockCount() - 1);
      break;
    }
  }
  entry->prefetchStart = start;
  entry->UpdatePrefetchRange();
  QueueAhead(entry, start);
  m_Current = entry;
  m_Event.Set();
}

void BlockPrefetcher::Finish(ImageFileEntry* entry, const char* error) {
  if (error != nullptr && entry->SetError(error)) LogPrintf(g_Log, "%s", error);
  {
    SCOPED_LOCK lock(m_Lock);
    if (error != nullptr || !entry->inactive.load()) {
      if (error == nullptr) LogPrintf(g_Log, "Closing file %d", entry->Serial());
      entry->inactive.store(true);
      {
        SCOPED_LOCK list(m_Pool.ListLock());
        m_Pool.DropFileReads(entry);
      }
    }
    if (m_Current == entry) m_Current = nullptr;
  }
  m_DecodeEvent.Set();
}

bool BlockPrefetcher::StepFor(ImageFileEntry* entry) {
  {
    SCOPED_LOCK lock(m_Lock);
    if (m_Current != entry) return false;
  }
  return Step(nullptr);
}

bool BlockPrefetcher::Step(PrefetchThread* thread) {
  bool needFile;
  {
    SCOPED_LOCK lock(m_Lock);
    // A file that failed, finished or was left out by the requests (and is
    // used by no read any more) is left for the next.
    if (m_Current != nullptr && !Workable(*m_Current)) m_Current = nullptr;
    needFile = m_Current == nullptr;
  }
  if (needFile) m_Pool.DestroyClosingEntries();

  m_Lock.Enter();
  if (m_Current == nullptr || !Workable(*m_Current)) {
    m_Current = NextFile();
    if (m_Current == nullptr) {
      m_Lock.Leave();
      try {
        return m_Pool.TileMemory().CompressIdle();
      } catch (const std::exception& e) {
        LogPrintf(g_Log, "%s", e.what());
        return true;
      }
    }
    LogPrintf(g_Log, "Starting new image file %d at blocks %d-%d", m_Current->Serial(),
              m_Current->prefetchStart, m_Current->prefetchEnd);
  }
  ImageFileEntry* entry = m_Current;
  IMAGEFILE& reader = *entry->Reader();
  const int across = reader.BlocksAcross();
  const int perSeparation = reader.BlocksPerSeparation();
  const int separations = entry->PyramidCount();
  const int total = entry->BlockCount();
  const int joined = entry->JoinedCount();
  const int group = across * joined;
  int start = std::max(entry->prefetchStart, 0);
  start = std::min(start / perSeparation, separations - 1) * perSeparation +
          group * ((start % perSeparation) / group) + across - 1;
  entry->prefetchStart = start;
  entry->UpdatePrefetchRange();
  const int end = entry->prefetchEnd;
  ImageBlock& first = entry->Block(start);
  if (first.handling.load()) {
    LogPrintf(g_Log, "Block %d already being handled", start);
    m_Lock.Leave();
    return false;
  }
  first.handling.store(true);
  for (int b = end; b >= start; b -= across) {
    ImageBlock& last = entry->Block(b);
    if (Ready(last)) continue;
    const BlockState state = last.State();
    first.handling.store(false);
    // Rows whose reads were dropped are asked for again, so that the wake
    // event that this step waits for will come.
    if (state == BlockState::NotLoaded) QueueAhead(entry, start);
    m_Lock.Leave();
    return false;
  }
  entry->useCount.fetch_add(1);
  int next = end + across;
  if (next >= total) next = across - 1;
  entry->prefetchStart = next;
  entry->UpdatePrefetchRange();
  if (Ready(entry->Block(entry->prefetchEnd))) m_Event.Set();
  QueueAhead(entry, next);
  m_Lock.Leave();

  if (thread != nullptr) thread->blocksHandled.fetch_add(1);
  const int separation = start / perSeparation;
  const int firstRow = (start % perSeparation) / across;
  const int lastRow = (end % perSeparation) / across;
  const int lines = reader.Layout().linesPerBlock;
  const int height = reader.Layout().height;
  const int l0 = firstRow * lines;
  const int l1 = std::min((lastRow + 1) * lines, height);
  std::vector<ImageBlock*> mine;
  for (int b = start; b <= end; b += across) {
    ImageBlock& last = entry->Block(b);
    if (Claim(last)) mine.push_back(&last);
  }
  const char* failed = nullptr;
  std::string error;
  bool interrupted = false;
  try {
    // A single block column whose block holds more than 10,000,000 bytes is
    // unpacked from a line source in slices of about 5,000,000 bytes, each
    // slice written into the tiles at once, so that its lines reach the
    // tiles early and never all wait in line records.
    const int64_t lineBytes = reader.Layout().bytesPerLine;
    std::unique_ptr<LineSource> source;
    if (mine.size() == 1 && across == 1 && lineBytes > 0 &&
        kLargeBlockBytes / lineBytes < int64_t(lines) && !mine.front()->failed.load()) {
      try {
        ImageBlock* last = mine.front();
        DiagPlateScope plate(entry->PlatePath().c_str());
        source = reader.CreateLineSource({last->index, last->data.Data(), last->data.Size()});
      } catch (const std::exception&) {
        source.reset();  // the format has none: the block is unpacked whole
      }
    }
    if (source != nullptr) {
      ImageBlock* last = mine.front();
      const int slice = int(std::max<int64_t>(1, kSliceBytes / lineBytes));
      for (int a = l0; a < l1; a += slice) {
        const int b = std::min(a + slice, l1);
        entry->UnpackBlockRow(last, false, source.get(), a, b);
        if (b >= l1) {
          source.reset();
          m_Pool.heldRawBytes.fetch_sub(last->data.Size());
          m_Pool.GiveRawBuffer(last->data);
          last->SetState(BlockState::Unpacked);
        } else {
          last->SetState(BlockState::PartlyUnpacked);
        }
        m_DecodeEvent.Set();
        entry->Pyramid(separation).WriteLines(a, b);
        if (b < l1 && thread != nullptr && thread->IsStopping()) {
          // Stopped between slices: the block goes back to loaded (its raw
          // data is kept), so a later step or a cache unpacks it again; the
          // lines already in the tiles are not written twice.
          source.reset();
          last->SetState(BlockState::Loaded);
          interrupted = true;
          break;
        }
      }
    } else {
      for (ImageBlock* last : mine) entry->UnpackBlockRow(last, false, nullptr, 0, 0);
      if (!mine.empty()) m_DecodeEvent.Set();
      entry->Pyramid(separation).WriteLines(l0, l1);
    }
  } catch (const std::exception& e) {
    error = e.what();
    failed = error.c_str();
  }
  if (interrupted) {
    first.handling.store(false);
    SCOPED_LOCK lock(m_Lock);
    entry->useCount.fetch_sub(1);
    return true;
  }
  if (failed != nullptr) {
    Finish(entry, failed);
  } else {
    bool complete = true;
    for (int s = 0; s < separations; ++s) complete = complete && entry->Pyramid(s).Complete();
    if (complete) Finish(entry, nullptr);
  }
  first.handling.store(false);
  {
    SCOPED_LOCK lock(m_Lock);
    entry->useCount.fetch_sub(1);
  }
  return true;
}
