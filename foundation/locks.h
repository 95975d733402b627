// The lock types of Velqor, each marked for clang's thread-safety analysis:
// CRIT_SECTION (re-entrant for the thread that holds it, as Windows critical
// sections are) with SCOPED_LOCK, which holds one for a scope; and MUTEX (not
// re-entrant, for short sections and for waits) with MUTEX_LOCK and
// CONDITION. Fields name the lock that guards them with VQ_GUARDED_BY;
// clang's -Wthread-safety checks them (CI builds with clang and -Werror),
// other compilers ignore the marks. Any thread may use any of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VQ_THREAD_ANNOTATION(x)
#endif
#define VQ_CAPABILITY(x) VQ_THREAD_ANNOTATION(capability(x))
#define VQ_SCOPED_CAPABILITY VQ_THREAD_ANNOTATION(scoped_lockable)
#define VQ_GUARDED_BY(x) VQ_THREAD_ANNOTATION(guarded_by(x))
#define VQ_PT_GUARDED_BY(x) VQ_THREAD_ANNOTATION(pt_guarded_by(x))
#define VQ_ACQUIRE(...) VQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VQ_RELEASE(...) VQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VQ_TRY_ACQUIRE(...) VQ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VQ_REQUIRES(...) VQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VQ_EXCLUDES(...) VQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VQ_RETURN_CAPABILITY(x) VQ_THREAD_ANNOTATION(lock_returned(x))
#define VQ_NO_THREAD_SAFETY_ANALYSIS VQ_THREAD_ANNOTATION(no_thread_safety_analysis)

class VQ_CAPABILITY("mutex") CRIT_SECTION {
 public:
  CRIT_SECTION() = default;
  CRIT_SECTION(const CRIT_SECTION&) = delete;
  CRIT_SECTION& operator=(const CRIT_SECTION&) = delete;

  void Enter() VQ_ACQUIRE() { m_Mutex.lock(); }
  void Leave() VQ_RELEASE() { m_Mutex.unlock(); }
  bool TryEnter() VQ_TRY_ACQUIRE(true) { return m_Mutex.try_lock(); }

 private:
  std::recursive_mutex m_Mutex;
};

class VQ_SCOPED_CAPABILITY SCOPED_LOCK {
 public:
  explicit SCOPED_LOCK(CRIT_SECTION& section) VQ_ACQUIRE(section) : m_Section(section) {
    m_Section.Enter();
  }
  explicit SCOPED_LOCK(CRIT_SECTION* section) VQ_ACQUIRE(section) : m_Section(*section) {
    m_Section.Enter();
  }
  ~SCOPED_LOCK() VQ_RELEASE() { m_Section.Leave(); }
  SCOPED_LOCK(const SCOPED_LOCK&) = delete;
  SCOPED_LOCK& operator=(const SCOPED_LOCK&) = delete;

 private:
  CRIT_SECTION& m_Section;
};

// A plain lock, not re-entrant. Constant-initialised, so a global one exists
// before any code runs.
class VQ_CAPABILITY("mutex") MUTEX {
 public:
  constexpr MUTEX() = default;
  MUTEX(const MUTEX&) = delete;
  MUTEX& operator=(const MUTEX&) = delete;

  void Lock() VQ_ACQUIRE() { m_Mutex.lock(); }
  void Unlock() VQ_RELEASE() { m_Mutex.unlock(); }

 private:
  friend class MUTEX_LOCK;
  std::mutex m_Mutex;
};

// Holds a MUTEX for a scope; a CONDITION waits through it.
class VQ_SCOPED_CAPABILITY MUTEX_LOCK {
 public:
  explicit MUTEX_LOCK(MUTEX& mutex) VQ_ACQUIRE(mutex) : m_Lock(mutex.m_Mutex) {}
  ~MUTEX_LOCK() VQ_RELEASE() {}
  MUTEX_LOCK(const MUTEX_LOCK&) = delete;
  MUTEX_LOCK& operator=(const MUTEX_LOCK&) = delete;

 private:
  friend class CONDITION;
  std::unique_lock<std::mutex> m_Lock;
};

// A condition waited on under a MUTEX_LOCK: each wait releases the lock while
// it waits and holds it again when it returns. Waits may wake without a
// signal, so callers wait in a loop on what they wait for (a loop rather than
// a predicate, so that the analysis sees the guarded fields read under the
// lock).
class CONDITION {
 public:
  CONDITION() = default;
  CONDITION(const CONDITION&) = delete;
  CONDITION& operator=(const CONDITION&) = delete;

  void Wait(MUTEX_LOCK& lock) { m_Condition.wait(lock.m_Lock); }
  // False when the deadline passed.
  template <class Clock, class Duration>
  bool WaitUntil(MUTEX_LOCK& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return m_Condition.wait_until(lock.m_Lock, deadline) == std::cv_status::no_timeout;
  }
  template <class Rep, class Period>
  void WaitFor(MUTEX_LOCK& lock, const std::chrono::duration<Rep, Period>& time) {
    m_Condition.wait_for(lock.m_Lock, time);
  }
  void NotifyOne() { m_Condition.notify_one(); }
  void NotifyAll() { m_Condition.notify_all(); }

 private:
  std::condition_variable m_Condition;
};
