// The memory figures of the allocation-failure log line. Reading them never
// allocates (it runs when allocation has just failed).
#pragma once

#include <cstdint>

namespace platform {

// Available physical memory (MemAvailable) and the memory this process could
// still reserve: the address-space limit minus the process's size when a
// limit is set, else available memory plus free swap. -1 when unknown.
void MemoryStatus(int64_t* availablePhysical, int64_t* availableVirtual);

}  // namespace platform
