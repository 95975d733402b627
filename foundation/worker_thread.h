// WORKER_THREAD: a background thread with its own message queue, started
// once, fed with thread messages (Post), woken by an optional periodic timer
// and stopped within a time limit. Subclasses supply Run, which calls
// WaitMessage for its next message and returns when it gets WM_QUIT (or when
// IsStopping() turns true). AUTO_RESET_EVENT is the event the threads wait
// on.
//
// A thread that does not stop within its limit is never freed under its
// feet: its queue and flags stay alive until it ends, even after the
// WORKER_THREAD is destroyed, and WaitMessage, IsStopping, IsRunning,
// ThreadId and Handle called by Run on its own object read that kept state,
// never the (possibly deleted) object. Members of the subclass are another
// matter: an owner whose Stop failed must keep (leak) the object when Run
// still uses them.
//
// Threads: Post, Stop and the queries may be called from any thread, also
// at once (a second Stop waits within its own limit, never behind the
// first); WaitMessage only by Run on the worker thread; Start by the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base_object.h"
#include "foundation/locks.h"

// Thread message numbers, as Windows numbers them.
constexpr unsigned WM_QUIT = 0x0012;
constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_USER = 0x0400;
// Sets (word parameter = period in ms) or kills (0) the thread's timer; the
// timer then delivers WM_TIMER whenever the queue is empty and a period has
// passed. Handled by WaitMessage, never returned.
constexpr unsigned WM_WORKER_TIMER = 0x380B;

struct THREAD_MESSAGE {
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A Windows auto-reset event: Set wakes one waiter (or the next one to
// wait) and the event resets itself.
class AUTO_RESET_EVENT {
 public:
  AUTO_RESET_EVENT() = default;
  AUTO_RESET_EVENT(const AUTO_RESET_EVENT&) = delete;
  AUTO_RESET_EVENT& operator=(const AUTO_RESET_EVENT&) = delete;

  void Set();
  void Reset();
  void Wait();
  // False when the time ran out.
  bool Wait(uint32_t milliseconds);

 private:
  MUTEX m_Lock;
  CONDITION m_Signal;
  bool m_Signalled VQ_GUARDED_BY(m_Lock) = false;
};

class WORKER_THREAD : public BASE_OBJECT {
 public:
  static constexpr uint32_t kDefaultStopTimeout = 2000;

  WORKER_THREAD();
  // Logs "Delete thread %x", stops within the stop timeout and logs
  // "Thread %x deleted". A thread still running afterwards keeps its state.
  ~WORKER_THREAD() override;
  WORKER_THREAD(const WORKER_THREAD&) = delete;
  WORKER_THREAD& operator=(const WORKER_THREAD&) = delete;

  // The thread's work; the default does nothing.
  virtual int Run() { return NoOperation(); }

  // Starts the thread unless it exists; logs "Thread has been started.
  // Handle is %d". The stack size is a lower bound only: threads get the
  // system's default stack, which is larger than any size asked for.
  void Start(size_t stackSize);
  // Queues a message for the thread. False at once when the thread was never
  // started, failed to start or has ended.
  bool Post(unsigned message, uintptr_t wParam, intptr_t lParam);
  // On the worker thread: the next message (also copied into *message when
  // given). WM_WORKER_TIMER is handled here; WM_QUIT comes after Stop.
  unsigned WaitMessage(THREAD_MESSAGE* message);
  // Asks the thread to stop and waits at most timeout ms counted from the
  // first stop request. True when it has ended (or never ran); false when the
  // time ran out (it keeps running; a later Stop waits for the rest).
  bool Stop(uint32_t timeout);

  bool IsStopping() const;
  bool IsRunning() const;
  // The kernel id of the thread (0 until it has started) and the handle
  // number the log names (0 when there is no thread).
  uint32_t ThreadId() const;
  int Handle() const;
  // Best-effort priority (-2 .. +2, Windows steps); failures are ignored.
  void SetPriority(int windowsPriority);

  // The millisecond clock of the stop limits (tests inject their own; null
  // puts back the system's).
  static void SetTickSource(uint32_t (*ticks)());

 protected:
  uint32_t m_StopTimeout = kDefaultStopTimeout;

 private:
  struct STATE;
  // The state: on the worker thread of this object the thread's own
  // reference (valid even after the object was deleted), elsewhere m_State.
  static STATE& Shared(const WORKER_THREAD* self);
  static void ThreadProc(WORKER_THREAD* thread, std::shared_ptr<STATE> state);
  std::shared_ptr<STATE> m_State;
};

// The thread entry: fault translator (unless debug.flg), "Thread has
// started", start event, Run, "Thread has completed. Handle is %d"; an
// exception leaving Run is logged and ends the thread.
