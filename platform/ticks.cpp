// Millisecond ticks from the monotonic clock.
#include "platform/ticks.h"

#include <chrono>

namespace platform {

uint32_t MonotonicTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
