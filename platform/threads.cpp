// Thread ids from gettid, priorities through setpriority.
#include "platform/threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetThreadPriorityHint(uint32_t threadId, int windowsPriority) {
  if (threadId == 0) return;
  if (windowsPriority < -2) windowsPriority = -2;
  if (windowsPriority > 2) windowsPriority = 2;
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  if (base == -1 && errno != 0) return;
  int nice = base - 5 * windowsPriority;
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // On Linux PRIO_PROCESS with a thread id changes that thread only.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice);
}

}  // namespace platform
