// Worker threads over std::thread with a mutex/condition-variable queue.
#include "foundation/worker_thread.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

#include "foundation/fault_translator.h"
#include "foundation/log_file.h"
#include "platform/os_errors.h"
#include "platform/threads.h"
#include "platform/ticks.h"

namespace {

std::atomic<uint32_t (*)()> s_Ticks{nullptr};
std::atomic<int> s_NextHandle{0};

uint32_t Now() {
  auto ticks = s_Ticks.load();
  return ticks != nullptr ? ticks() : platform::MonotonicTicks();
}

}  // namespace

// The worker thread's own view of its object and state, set by ThreadProc
// for the thread's whole life. WaitMessage and IsStopping called by Run on
// its own object read the state through these (the thread holds a reference
// to it), never through the object, which its owner may have deleted after
// a Stop that ran out. Only the object's address is compared, never read.
namespace {
thread_local const void* t_WorkerObject = nullptr;
thread_local void* t_WorkerState = nullptr;
}  // namespace

void AUTO_RESET_EVENT::Set() {
  {
    MUTEX_LOCK lock(m_Lock);
    m_Signalled = true;
  }
  m_Signal.NotifyOne();
}

void AUTO_RESET_EVENT::Reset() {
  MUTEX_LOCK lock(m_Lock);
  m_Signalled = false;
}

void AUTO_RESET_EVENT::Wait() {
  MUTEX_LOCK lock(m_Lock);
  while (!m_Signalled) m_Signal.Wait(lock);
  m_Signalled = false;
}

bool AUTO_RESET_EVENT::Wait(uint32_t milliseconds) {
  MUTEX_LOCK lock(m_Lock);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_Signalled) {
    if (!m_Signal.WaitUntil(lock, deadline) && !m_Signalled) return false;
  }
  m_Signalled = false;
  return true;
}

// Shared by the WORKER_THREAD and its running thread, so that a thread left
// running past its stop limit never sees its queue or flags freed.
struct WORKER_THREAD::STATE {
  AUTO_RESET_EVENT startEvent;  // signalled once the thread's queue is served

  MUTEX queueLock;
  CONDITION queueSignal;
  std::deque<THREAD_MESSAGE> queue VQ_GUARDED_BY(queueLock);
  uint32_t timerPeriod VQ_GUARDED_BY(queueLock) = 0;  // 0: no timer
  uintptr_t timerId VQ_GUARDED_BY(queueLock) = 0;
  uintptr_t nextTimerId VQ_GUARDED_BY(queueLock) = 0;
  std::chrono::steady_clock::time_point timerDue VQ_GUARDED_BY(queueLock);

  MUTEX doneLock;
  CONDITION doneSignal;
  bool done VQ_GUARDED_BY(doneLock) = false;

  MUTEX controlLock;
  std::thread thread VQ_GUARDED_BY(controlLock);
  bool stopRequested VQ_GUARDED_BY(controlLock) = false;
  uint32_t stopStart VQ_GUARDED_BY(controlLock) = 0;

  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> startFailed{false};
  std::atomic<int> handle{0};
  std::atomic<uint32_t> threadId{0};
};

WORKER_THREAD::WORKER_THREAD() : m_State(std::make_shared<STATE>()) {}

WORKER_THREAD::~WORKER_THREAD() {
  uint32_t id = m_State->threadId.load();
  LogPrintf(g_Log, "Delete thread %x", id);
  bool stopped = false;
  try {
    stopped = Stop(m_StopTimeout);
  } catch (...) {
  }
  if (!stopped) {
    // Still running: let it go on with its own reference to the state.
    MUTEX_LOCK lock(m_State->controlLock);
    if (m_State->thread.joinable()) m_State->thread.detach();
  }
  LogPrintf(g_Log, "Thread %x deleted", id);
}

void WORKER_THREAD::SetTickSource(uint32_t (*ticks)()) { s_Ticks.store(ticks); }

void WORKER_THREAD::Start(size_t /*stackSize*/) {
  STATE& state = *m_State;
  MUTEX_LOCK lock(state.controlLock);
  if (state.thread.joinable()) return;
  state.running = true;
  state.startFailed = false;
  {
    MUTEX_LOCK done(state.doneLock);
    state.done = false;
  }
  int handle = ++s_NextHandle;
  state.handle = handle;
  try {
    state.thread = std::thread(&WORKER_THREAD::ThreadProc, this, m_State);
  } catch (const std::system_error&) {
    state.running = false;
    state.startFailed = true;
    state.handle = 0;
    handle = 0;
  }
  LogPrintf(g_Log, "Thread has been started. Handle is %d", handle);
}

// Never inlined: inlined into a member function, clang may load
// self->m_State ahead of the test (it knows `this` may be read), which is a
// read of a deleted object on the worker thread (ThreadSanitizer reported it).
[[gnu::noinline]] WORKER_THREAD::STATE& WORKER_THREAD::Shared(const WORKER_THREAD* self) {
  // Static and given the address, so that nothing here (nor a sanitizer's
  // check of a member call) reads the object on its own worker thread.
  if (t_WorkerObject == self) return *static_cast<STATE*>(t_WorkerState);
  return *self->m_State;
}

void WORKER_THREAD::ThreadProc(WORKER_THREAD* thread, std::shared_ptr<STATE> state) {
  t_WorkerObject = thread;
  t_WorkerState = state.get();
  InstallSeTranslator();
  LogPrintf(g_Log, "Thread has started");
  state->threadId = platform::CurrentThreadId();
  state->startEvent.Set();
  try {
    thread->Run();
    state->running = false;
    LogPrintf(g_Log, "Thread has completed. Handle is %d", state->handle.load());
  } catch (const std::exception& error) {
    LogException(error);
  } catch (...) {
    LogUnknownException();
  }
  state->running = false;
  t_WorkerObject = nullptr;
  t_WorkerState = nullptr;
  {
    MUTEX_LOCK lock(state->doneLock);
    state->done = true;
  }
  state->doneSignal.NotifyAll();
}

bool WORKER_THREAD::Post(unsigned message, uintptr_t wParam, intptr_t lParam) {
  STATE& state = *m_State;
  if (state.handle.load() == 0 || state.startFailed.load()) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  if (state.threadId.load() == 0) {
    // Wait until the thread serves its queue; signal again for later callers.
    state.startEvent.Wait();
    state.startEvent.Set();
  }
  {
    MUTEX_LOCK lock(state.doneLock);
    if (state.done) {
      platform::SetLastError(platform::kErrorInvalidHandle);
      return false;
    }
  }
  {
    MUTEX_LOCK lock(state.queueLock);
    state.queue.push_back(THREAD_MESSAGE{message, wParam, lParam});
  }
  state.queueSignal.NotifyOne();
  return true;
}

unsigned WORKER_THREAD::WaitMessage(THREAD_MESSAGE* message) {
  STATE& state = Shared(this);
  MUTEX_LOCK lock(state.queueLock);
  for (;;) {
    if (!state.queue.empty()) {
      THREAD_MESSAGE next = state.queue.front();
      state.queue.pop_front();
      if (next.message == WM_WORKER_TIMER) {
        // Kill the current timer; set a new one when a period is given.
        state.timerId = 0;
        state.timerPeriod = static_cast<uint32_t>(next.wParam);
        if (state.timerPeriod != 0) {
          state.timerId = ++state.nextTimerId;
          state.timerDue =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(state.timerPeriod);
        }
        continue;
      }
      if (message != nullptr) *message = next;
      return next.message;
    }
    if (state.timerPeriod != 0) {
      auto now = std::chrono::steady_clock::now();
      if (now >= state.timerDue) {
        // One WM_TIMER at a time, as Windows delivers them.
        state.timerDue = now + std::chrono::milliseconds(state.timerPeriod);
        THREAD_MESSAGE timer{WM_TIMER, state.timerId, 0};
        if (message != nullptr) *message = timer;
        return WM_TIMER;
      }
      state.queueSignal.WaitUntil(lock, state.timerDue);
    } else {
      state.queueSignal.Wait(lock);
    }
  }
}

bool WORKER_THREAD::Stop(uint32_t timeout) {
  STATE& state = Shared(this);
  uint32_t stopStart = 0;
  {
    MUTEX_LOCK control(state.controlLock);
    if (!state.stopRequested) {
      state.stopRequested = true;
      state.stopStart = Now();
    }
    stopStart = state.stopStart;
    if (!state.thread.joinable()) return true;
    if (!state.running.load()) {
      // Run has returned; the thread is only finishing its last log line.
      if (state.thread.get_id() != std::this_thread::get_id()) state.thread.join();
      state.handle = 0;
      state.threadId = 0;
      return true;
    }
    // The first request asks the thread to quit; later ones only wait.
    if (!state.stopping.load()) {
      LogPrintf(g_Log, "Close down thread %x", state.threadId.load());
      state.stopping = true;
      {
        MUTEX_LOCK lock(state.queueLock);
        state.queue.push_back(THREAD_MESSAGE{WM_QUIT, 0, 0});
      }
      state.queueSignal.NotifyOne();
    }
  }

  // Waited for without the control lock, so that another Stop (with its own
  // limit) or the destructor is never held up by this one. The wait goes in
  // short slices so that an injected clock is followed.
  {
    MUTEX_LOCK lock(state.doneLock);
    for (;;) {
      if (state.done) break;
      uint32_t elapsed = Now() - stopStart;
      if (elapsed >= timeout) return false;
      uint32_t slice = timeout - elapsed < 10 ? timeout - elapsed : 10;
      state.doneSignal.WaitFor(lock, std::chrono::milliseconds(slice));
    }
  }
  MUTEX_LOCK control(state.controlLock);
  if (!state.thread.joinable()) return true;  // another Stop has finished it
  if (state.thread.get_id() != std::this_thread::get_id())
    state.thread.join();
  else
    state.thread.detach();
  state.handle = 0;
  state.threadId = 0;
  LogPrintf(g_Log, "Thread has stopped");
  return true;
}

bool WORKER_THREAD::IsStopping() const { return Shared(this).stopping.load(); }
bool WORKER_THREAD::IsRunning() const { return Shared(this).running.load(); }
uint32_t WORKER_THREAD::ThreadId() const { return Shared(this).threadId.load(); }
int WORKER_THREAD::Handle() const { return Shared(this).handle.load(); }

void WORKER_THREAD::SetPriority(int windowsPriority) {
  platform::SetThreadPriorityHint(Shared(this).threadId.load(), windowsPriority);
}
