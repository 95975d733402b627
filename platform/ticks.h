// Millisecond tick counter: 32 bits, monotonic, wraps like the Windows tick
// count. Compare ticks only by unsigned difference (now - then).
#pragma once

#include <cstdint>

namespace platform {

uint32_t MonotonicTicks();

}  // namespace platform
