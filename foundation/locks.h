// CRIT_SECTION, the one lock type of Velqor (re-entrant for the thread that
// holds it, as Windows critical sections are), and SCOPED_LOCK, which holds
// one for a scope. Fields name the lock that guards them with VQ_GUARDED_BY;
// clang's -Wthread-safety checks them, other compilers ignore the marks.
#pragma once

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
