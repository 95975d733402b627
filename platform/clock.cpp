/*
 * Backs SystemTickClock with one function-local static clock whose Now reads MonotonicTicks, built
 * on first call and shared by the whole process.
 */
#include "platform/clock.h"

#include "platform/ticks.h"

namespace platform {

namespace {
class SystemClock final : public TickClock {
 public:
  uint32_t Now() const override { return MonotonicTicks(); }
};
}  // namespace

const TickClock& SystemTickClock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace platform
