// BlockPrefetcher: the pool's background consumer. The prefetch threads
// share it: it remembers the file they work on, is the owner of the block
// rows they queue, and its event (the wake event) wakes them when one of
// those rows is loaded, a file is selected or closed, or a consumer leaves.
// The decode event is signalled after each unpack step.
//
// A Step chooses the next group of joined block rows of the current file,
// queues the rows ahead of it for the block-read thread, unpacks the
// group's loaded blocks into line records and moves the lines into the
// file's pyramids (all levels). With no file to work on, a step compresses
// one idle tile instead. PrefetchThreads (below normal priority, [threads]
// count of them) run steps until stopped; tests call Step themselves.
//
// Threads: any. Lock order: prefetcher lock, then the pool's list lock, then
// the queue lock, then the block-owner lock; the prefetcher lock is never
// taken while the list lock is held. Unpacking and writing lines run
// outside the prefetcher lock (a group belongs to the step that set its
// start block's handling flag).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/locks.h"
#include "foundation/worker_thread.h"
#include "imagecache/pool/image_block.h"

class ImageFilePool;
class ImageFileEntry;
class BlockPrefetcher;

// The [threads] count and [queue] size (read from the ini file by the
// service's setup; fixed once the threads were first started).
struct PrefetchSettings {
  int threads = 2;
  int queueSize = 2;
};

// The bytes prefetch thread `index` of `count` keeps reserved on its stack
// while it runs: index x (8192 / count, rounded down to a multiple of 8), so
// that the threads' working stacks lie at different addresses (count 2: 0
// and 4096; count 3: 0, 2728 and 5456). 0 for a count below 1.
size_t PrefetchStackStagger(int index, int count);

class PrefetchThread : public WORKER_THREAD {
 public:
  PrefetchThread(BlockPrefetcher& prefetcher, size_t stackStagger)
      : m_Prefetcher(prefetcher), m_StackStagger(stackStagger) {}
  // Reserves the stack stagger, then runs steps until stopped.
  int Run() override;
  size_t StackStagger() const { return m_StackStagger; }

  std::atomic<uint32_t> blocksHandled{0};
  std::atomic<uint32_t> idleSteps{0};
  // How far below Run's own frame the steps run (bytes), once running: the
  // stagger and a few bytes of frames.
  std::atomic<size_t> stepsDepth{0};

 private:
  int RunSteps(uintptr_t runFrame);

  BlockPrefetcher& m_Prefetcher;
  const size_t m_StackStagger;
};

class BlockPrefetcher : public BlockConsumer {
 public:
  explicit BlockPrefetcher(ImageFilePool& pool) : m_Pool(pool) {}
  ~BlockPrefetcher() override;

  // A prefetcher-owned block was read: it stays in state 4, loses its
  // owner and the wake event is signalled.
  void BlockReady(ImageBlock* block) override;
  void BlockDropped(ImageBlock* block) override;
  // Forgets the current file and signals the wake event.
  void Wake();

  void SetSettings(PrefetchSettings settings);
  PrefetchSettings Settings();
  // Creates the threads on the first call (logging the settings) and
  // starts any that is not running, below normal priority.
  void StartThreads();
  // Asks every thread to stop and wakes them all, without waiting.
  void RequestStop();
  // Stops every thread, waiting at most timeout ms counted from the first
  // request; false when one did not stop.
  bool StopThreads(uint32_t timeout);
  // Keeps (leaks) the threads: used when one did not stop, since it still
  // uses this prefetcher.
  void AbandonThreads();
  int ThreadCount();
  // Thread i (0 <= i < ThreadCount()); threads live as long as the
  // prefetcher.
  PrefetchThread& Thread(int i);
  // Threads running now (not stopping).
  int RunningThreads();

  // One unit of background work; false when the caller should wait for
  // the wake event. thread (may be null) is asked whether to stop early.
  bool Step(PrefetchThread* thread);
  // One step taken by a reader that waits for the entry's lines (an image
  // cache in a high-quality read), so that it decodes beside the prefetch
  // threads instead of waiting for them; false without doing anything when
  // the prefetcher works on another file, else as Step.
  bool StepFor(ImageFileEntry* entry);
  // Makes the prefetcher continue with the entry at the joined group
  // holding the full-resolution line of the separation.
  void SetPosition(ImageFileEntry* entry, int separation, int line);
  // Queues joined count x [queue] size block rows from the block's row on
  // (wrapping to the next separation and to the first). Prefetcher lock.
  void QueueAhead(ImageFileEntry* entry, int block) VQ_REQUIRES(m_Lock);

  // Whether the entry is the file the steps work on now (takes the lock).
  bool WorksOn(const ImageFileEntry* entry);
  // Whether steps may work on the entry: it has a reader, is neither
  // finished nor failed, and is not closing or still has users (a read
  // that needs its lines keeps it loading although a request left it out).
  static bool Workable(const ImageFileEntry& entry);

  CRIT_SECTION& Lock() VQ_RETURN_CAPABILITY(m_Lock) { return m_Lock; }
  AUTO_RESET_EVENT& DecodeEvent() { return m_DecodeEvent; }
  ImageFileEntry* CurrentFile() const VQ_REQUIRES(m_Lock) { return m_Current; }
  void SetCurrentFile(ImageFileEntry* entry) VQ_REQUIRES(m_Lock) { m_Current = entry; }
  ImageFilePool& Pool() { return m_Pool; }

 private:
  // The first workable entry that is not closing, else the first closing
  // one that is still workable; its rows are queued ahead of its prefetch
  // position. Prefetcher lock held.
  ImageFileEntry* NextFile() VQ_REQUIRES(m_Lock);
  // Ends the entry's prefetching after a failure or when it is complete.
  void Finish(ImageFileEntry* entry, const char* error);

  ImageFilePool& m_Pool;
  CRIT_SECTION m_Lock;
  AUTO_RESET_EVENT m_DecodeEvent;
  ImageFileEntry* m_Current VQ_GUARDED_BY(m_Lock) = nullptr;
  bool m_FoundLast VQ_GUARDED_BY(m_Lock) = true;
  CRIT_SECTION m_ThreadLock;
  std::vector<std::unique_ptr<PrefetchThread>> m_Threads VQ_GUARDED_BY(m_ThreadLock);
  bool m_Created VQ_GUARDED_BY(m_ThreadLock) = false;
  PrefetchSettings m_Settings VQ_GUARDED_BY(m_ThreadLock);
  std::atomic<int> m_QueueSize{2};
};
