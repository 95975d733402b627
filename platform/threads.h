// Thread identity, sleeping and scheduling hints for the library's threads.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (what the program log prints).
uint32_t CurrentThreadId();

// Sleeps the calling thread.
void SleepMilliseconds(uint32_t milliseconds);

// Best-effort priority of a thread, in Windows steps (-2 lowest to +2
// highest, 0 normal): the thread's nice value is set to the process's own
// plus 5 per step down (minus 5 per step up). Raising usually needs rights
// the process lacks; every failure is ignored.
void SetThreadPriorityHint(uint32_t threadId, int windowsPriority);

}  // namespace platform
