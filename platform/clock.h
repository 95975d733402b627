// TickClock: the millisecond clock of timing rules (idle ages, time limits),
// as an object that owners hold, so that tests can drive time by hand
// instead of sleeping. Ticks are 32-bit and wrap like platform ticks:
// compare them only by unsigned difference (now - then).
//
// SystemTickClock() is the process's monotonic clock; FakeTickClock is the
// test double (any thread may read it while a test moves it).
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual uint32_t Now() const = 0;
};

// The monotonic clock of MonotonicTicks; one object for the process.
const TickClock& SystemTickClock();

class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(uint32_t start = 1000) : m_Now(start) {}
  uint32_t Now() const override { return m_Now.load(); }
  void Set(uint32_t now) { m_Now.store(now); }
  void Advance(uint32_t milliseconds) { m_Now.fetch_add(milliseconds); }

 private:
  std::atomic<uint32_t> m_Now;
};

}  // namespace platform
