// The 32-bit millisecond tick: milliseconds since an arbitrary start, from
// the monotonic clock, wrapping after about 49.7 days. Compare ticks only by
// unsigned difference (`now - then`), which stays right across the wrap.
//
// Tests can replace the source with CScopedFakeTick to step time by hand.

#ifndef VORN_PLATFORM_TICK_H_
#define VORN_PLATFORM_TICK_H_

#include <cstdint>

namespace vorn {

// Thread-safe.
uint32_t GetTickCount();

// Milliseconds from `since` to `now`, correct across one wrap of the tick.
inline uint32_t TickElapsed(uint32_t since, uint32_t now) { return now - since; }

// While an object of this class lives, GetTickCount returns its value
// instead of the clock's. Only one may live at a time; create and destroy it
// on one thread while no other thread depends on the switch itself. Set and
// Advance are thread-safe.
class CScopedFakeTick {
 public:
  explicit CScopedFakeTick(uint32_t start = 0);
  ~CScopedFakeTick();
  CScopedFakeTick(const CScopedFakeTick&) = delete;
  CScopedFakeTick& operator=(const CScopedFakeTick&) = delete;

  void Set(uint32_t tick);
  void Advance(uint32_t ms);
};

}  // namespace vorn

#endif  // VORN_PLATFORM_TICK_H_
