// ImageFilePool: the one process-wide owner of every open image file. Each
// file is opened once (found again by name, offset and distortion) and kept
// in an ImageFileEntry; the pool owns the read queue with its block-read
// thread, the BlockPrefetcher and the TileMemoryManager.
//
// Threads:
//   - the block-read thread (above normal priority) reads queued blocks,
//     strictly in queue order, through the file's IMAGEFILE;
//   - prefetch threads (below normal priority) choose, unpack and tile
//     block rows in the background;
//   - Java threads select files and read areas, asking for the blocks they
//     lack at the front of the queue.
// Locks: the list lock (entries, opening of files) before the queue lock
// (read queue, block states, the read thread's current job) before the
// block-owner lock; the prefetcher lock comes before all of them.
//
// Tests drive everything without threads: with threads disabled no thread
// starts and ReadStep() does one pass of the block-read thread's loop.
// Destroy the pool only after Shutdown() returned true: a thread that did
// not stop in time still uses it, so its owner must then keep (leak) it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "foundation/worker_thread.h"
#include "imagecache/pool/block_prefetcher.h"
#include "imagecache/pool/image_block.h"
#include "imagecache/pool/image_file_entry.h"
#include "imagecache/tiles/tile_memory.h"
#include "platform/clock.h"

// Opens an image file: the pool's seam to the format opener. Throws what
// the formats throw (UNKNOWNFORMAT, ERROR_STRING, ERROR_OS, ...).
using ImageFileOpener =
    std::function<std::unique_ptr<IMAGEFILE>(const char16_t* name, const double distortion[2])>;

class ImageFilePool;

class BlockReadThread : public WORKER_THREAD {
 public:
  explicit BlockReadThread(ImageFilePool& pool) : m_Pool(pool) {}
  int Run() override;

 private:
  ImageFilePool& m_Pool;
};

class ImageFilePool {
 public:
  explicit ImageFilePool(ImageFileOpener opener,
                         const platform::TickClock& clock = platform::SystemTickClock());
  // Shuts down (when not done yet) and deletes every entry.
  ~ImageFilePool();
  ImageFilePool(const ImageFilePool&) = delete;
  ImageFilePool& operator=(const ImageFilePool&) = delete;

  // Finds the open file of that name whose offset and distortion match
  // (an entry without offset, or no offset asked, matches any offset; a
  // distortion of (0, 0) matches any), else opens it. Returns it with one
  // user reference for the caller (ReleaseEntry). The opener's exceptions
  // pass on; nothing is added then. Starts the pool's threads.
  //
  // The file is the one the path names now: an entry of that name whose
  // file was rewritten or replaced since it was opened (another identity)
  // is retired (stale and closing: destroyed once nobody uses it, as the
  // files a request leaves out) and passed over. With sameFile (a known
  // identity, that of a file selected earlier in the same request), only
  // entries of that very file are taken, stale or not, so that one request
  // never mixes two versions of a file; when none fits and the path names
  // another file by now, ERROR_STRING "Image file ... changed while it was
  // read" is thrown. Inside a RequestVersions scope, a file selected
  // before on this thread (by this name, or named by it now) is pinned to
  // the version found then, and a name not selected before ends the
  // request's reading with that error when a name selected before moved
  // on meanwhile (see RequestVersions); a pinned selection takes an entry
  // of that version opened under the same name, and one under another name
  // or placed again (no entry of that name, offset or distortion) is opened
  // from the file the request holds. Entries are never shared between
  // spellings or hard links of a file: the reader decides its separation
  // family from the name it opened.
  //
  // A name that names nothing now retires its entries (the open that
  // follows answers as for a missing file). An entry whose reader decided
  // its separations by looking at names beside it or listing its folder (a
  // separation family) is taken only while those names stand and the
  // listings find what they did then (looked at and listed through the
  // request, platform::LookAtName and ListNames); else it is retired and
  // the file opened anew. That holds for every entry a selection takes:
  // one found at once, and one another thread listed while this selection
  // opened its own (then this one's is listed instead). A selection pinned
  // to a file the request looked at or selected before whose open fails
  // or finds another file, because the name names another file or nothing
  // now, marks the request's reading stale ("changed while it was read"),
  // never "Can not find file": the request reads again.
  ImageFileEntry* selectImageFile(const char16_t* name, const double* offset,
                                  const double distortion[2],
                                  const platform::FileIdentity* sameFile = nullptr);
  // Retires the entry: its file changed while it was read (stale and
  // closing, destroyed once nobody uses it), so the next selection of its
  // path opens the file anew.
  void RetireEntry(ImageFileEntry* entry);
  // The same, with what the log line says of it ("... : it closes").
  void RetireEntry(ImageFileEntry* entry, const char* why);
  // Gives back a reference of selectImageFile (or AddUser); destroys the
  // entry when it is closing and nobody uses it.
  void ReleaseEntry(ImageFileEntry* entry);
  void AddUser(ImageFileEntry* entry);
  // Marks every entry not in keep for closing (dropping its queued reads)
  // and destroys those that nobody uses.
  void CloseFilesNotIn(const std::vector<ImageFileEntry*>& keep);
  // Destroys closing entries with no user, no prefetch step and no read in
  // flight; returns how many. Takes the prefetcher and list locks.
  int DestroyClosingEntries();

  // Read queue operations.
  ImageBlock* PopReadJob();
  void CompleteReadJob(ImageBlock* block);
  void QueueReads(BlockList& requests);
  void DetachConsumer(BlockConsumer* consumer);
  // Takes the entry's queued reads out of the queue (their owners are told)
  // and waits until a read of it in flight is done; that read keeps its
  // owner, which receives the block at completion as usual.
  void DropFileReads(ImageFileEntry* entry);
  // Wakes the block-read thread (a WM_USER post).
  void WakeReader();

  // One pass of the block-read thread: reads one queued block and returns
  // true, or (queue empty) writes stored tiles to swap files (at most
  // 50,000,000 bytes) and returns whether it wrote any. The thread waits
  // for a message after a pass that did nothing: queued reads and tiles
  // put on the swap list (the tile manager's swap listener) post one.
  bool ReadStep();
  // Reads the first queued block (as the block-read thread does); false
  // when the queue is empty.
  bool ReadOneJob();
  // Stops every thread, waiting at most timeout ms counted from the first
  // request; false when a thread did not stop (the pool must then be kept).
  bool Shutdown(uint32_t timeout = WORKER_THREAD::kDefaultStopTimeout);
  // The end of the pool's files, after a Shutdown whose threads stopped
  // (the library ends): swapping ends, every entry that no user, prefetch
  // step or read holds is destroyed (its swap files deleted with it), and
  // the swap files of entries still read take their names off the disk.
  // Does nothing when a thread did not stop. Entries selected afterwards
  // work, but make no swap file.
  void ReleaseFiles();
  // Tests: false keeps every thread from starting (use ReadStep).
  void SetThreadsEnabled(bool enabled) { m_ThreadsEnabled = enabled; }
  // Tests: called by DropFileReads (on its caller's thread) when it begins
  // to wait for a read in flight. Set before any drop can run.
  void SetDropWaitHook(std::function<void(ImageBlock*)> hook) { m_DropWaitHook = std::move(hook); }
  // Tests: called at the end of every selection (on its caller's thread,
  // no lock held) with the selected path, so that a test can replace the
  // file between two lookups of one request. Set before any selection runs.
  void SetSelectHook(std::function<void(const std::string&)> hook) {
    m_SelectHook = std::move(hook);
  }
  // Tests: called when a selection has opened a new entry, before it looks
  // for an entry of the same file that another thread listed meanwhile (on
  // its caller's thread, no lock held), so that a test can place another
  // thread's selection there. Set before any selection runs.
  void SetOpenedHook(std::function<void(const std::string&)> hook) {
    m_OpenedHook = std::move(hook);
  }
  // Tests: called before every block read (on the reading thread, no lock
  // held), so that a test can change the file in the middle of its reads.
  // Set before any read runs.
  void SetReadHook(std::function<void(ImageBlock*)> hook) { m_ReadHook = std::move(hook); }
  // Tests and the fuzz target: the bytes of block rows one prefetch step
  // joins (JoinedBlockRows) in files opened from now on; fewer than
  // kJoinedGroupBytes give a small plate several groups.
  void SetJoinedGroupBytes(int64_t bytes) { m_JoinedGroupBytes.store(bytes); }
  int64_t JoinedGroupBytes() const { return m_JoinedGroupBytes.load(); }
  // Whether the block-read thread runs now. When it does not (threads
  // disabled, not started yet, or stopped), a thread waiting for reads does
  // them itself with ReadStep, so that it never waits for nothing.
  bool ReadThreadRunning() const;

  std::vector<ImageFileEntry*> Entries();
  TileMemoryManager& TileMemory() { return m_TileMemory; }
  BlockPrefetcher& Prefetcher() { return m_Prefetcher; }
  CRIT_SECTION& QueueLock() VQ_RETURN_CAPABILITY(m_QueueLock) { return m_QueueLock; }
  CRIT_SECTION& ListLock() VQ_RETURN_CAPABILITY(m_ListLock) { return m_ListLock; }
  ImageBlock* CurrentReadJob();
  int QueuedBlocks();
  const platform::TickClock& Clock() const { return m_Clock; }
  const ImageFileOpener& Opener() const { return m_Opener; }

  // Raw block buffers: a block about to be read takes a buffer an earlier
  // block was unpacked from (its reader keeps it when it holds the block),
  // and an unpacked block gives its buffer back (freed when more than
  // kSpareRawBytes would wait), so that reading does not touch new memory
  // for every block. Only buffers of kLeastSpareRaw bytes or more are kept
  // (smaller ones come from the heap's own lists).
  void TakeRawBuffer(BYTE_BUFFER& data);
  void GiveRawBuffer(BYTE_BUFFER& data);
  static constexpr int64_t kSpareRawBytes = 4 << 20;
  static constexpr int kLeastSpareRaw = 64 << 10;

  // Statistics (bytes).
  std::atomic<int64_t> heldRawBytes{0};
  std::atomic<int64_t> heldLineBytes{0};
  std::atomic<int64_t> totalRawBytes{0};
  std::atomic<int64_t> totalLineBytes{0};

 private:
  friend class ImageFileEntry;
  friend class BlockPrefetcher;
  void StartThreads();
  void Unlink(ImageBlock* block) VQ_REQUIRES(m_QueueLock);
  void Append(ImageBlock* block) VQ_REQUIRES(m_QueueLock);
  bool QueueEmpty() const VQ_REQUIRES(m_QueueLock) { return m_First == nullptr; }
  void DestroyEntry(ImageFileEntry* entry) VQ_REQUIRES(m_ListLock);
  // The listed entry a selection takes: of that name (pinned: of that
  // version of its file; else retiring into *retired the entries
  // of the name that hold another file than `file`), fitting offset and
  // distortion; null when none does.
  ImageFileEntry* FindEntry(const char16_t* name, const double* offset, const double distortion[2],
                            bool pinned, const platform::FileIdentity& file, bool* retired)
      VQ_REQUIRES(m_ListLock);
  // One more user of a found entry, revived and placed at offset.
  void TakeEntry(ImageFileEntry* entry, const double* offset) VQ_REQUIRES(m_ListLock);
  // Whether every name the entry's reader looked at when it opened still
  // stands as then, in the moment of this thread's request, and the colour
  // palette it read (if any) is still of the same generation.
  static bool LooksHold(const ImageFileEntry& entry);
  // The taken entry when its looks hold; otherwise it is retired, this
  // request's use of it released, and null returned.
  ImageFileEntry* KeepIfLooksHold(ImageFileEntry* taken);
  // Marks the entry closing after dropping its queued reads (waiting for
  // a read of it in flight).
  void MarkClosing(ImageFileEntry* entry) VQ_REQUIRES(m_ListLock);

  const platform::TickClock& m_Clock;
  ImageFileOpener m_Opener;
  CRIT_SECTION m_QueueLock;
  ImageBlock* m_First VQ_GUARDED_BY(m_QueueLock) = nullptr;
  ImageBlock* m_Last VQ_GUARDED_BY(m_QueueLock) = nullptr;
  ImageBlock* m_Current VQ_GUARDED_BY(m_QueueLock) = nullptr;
  std::unique_ptr<BlockReadThread> m_ReadThread;
  CRIT_SECTION m_ListLock;
  BlockPrefetcher m_Prefetcher;
  std::vector<ImageFileEntry*> m_Entries VQ_GUARDED_BY(m_ListLock);
  TileMemoryManager m_TileMemory;
  MUTEX m_SpareRawLock;  // nothing else is taken while it is held
  std::vector<std::unique_ptr<BYTE_BUFFER>> m_SpareRaw VQ_GUARDED_BY(m_SpareRawLock);
  int64_t m_SpareRawBytes VQ_GUARDED_BY(m_SpareRawLock) = 0;
  std::atomic<int> m_SpareRawCount{0};  // read without the lock: none, none to take
  // Completed reads, counted so that DropFileReads can wait for one.
  MUTEX m_DoneLock;
  CONDITION m_Done;
  uint64_t m_Completions VQ_GUARDED_BY(m_DoneLock) = 0;
  std::function<void(ImageBlock*)> m_DropWaitHook;
  std::function<void(const std::string&)> m_SelectHook;
  std::function<void(const std::string&)> m_OpenedHook;
  std::function<void(ImageBlock*)> m_ReadHook;
  std::atomic<int> m_NextSerial{1};
  std::atomic<bool> m_ThreadsEnabled{true};
  std::atomic<int64_t> m_JoinedGroupBytes{kJoinedGroupBytes};
  std::atomic<bool> m_ShutDown{false};
  std::atomic<bool> m_Stuck{false};
  // The block-read thread was woken for stored tiles and has not looked at
  // the swap list since.
  std::atomic<bool> m_EvictWanted{false};
};

// One user reference of an entry, given back when it ends.
class EntryRef {
 public:
  EntryRef() = default;
  EntryRef(ImageFilePool& pool, ImageFileEntry* entry) : m_Pool(&pool), m_Entry(entry) {}
  ~EntryRef() { Reset(); }
  EntryRef(EntryRef&& o) noexcept : m_Pool(o.m_Pool), m_Entry(o.m_Entry) { o.m_Entry = nullptr; }
  EntryRef& operator=(EntryRef&& o) noexcept {
    if (this != &o) {
      Reset();
      m_Pool = o.m_Pool;
      m_Entry = o.m_Entry;
      o.m_Entry = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (m_Entry != nullptr) m_Pool->ReleaseEntry(m_Entry);
    m_Entry = nullptr;
  }
  ImageFileEntry* get() const { return m_Entry; }
  ImageFileEntry* operator->() const { return m_Entry; }

 private:
  ImageFilePool* m_Pool = nullptr;
  ImageFileEntry* m_Entry = nullptr;
};
