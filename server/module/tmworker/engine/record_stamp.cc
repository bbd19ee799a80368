/*
 * Hands out stamps that never go backwards, keeping the largest so far in an atomic.
 */
#include "server/module/tmworker/engine/record_stamp.h"

#include <atomic>

#include "shared/packed_time.h"

namespace vorn {
namespace {

std::atomic<uint32_t> g_last_stamp{0};
uint32_t (*g_local_clock)() = nullptr;

}  // namespace

uint32_t NextRecordStamp() {
  uint32_t now = g_local_clock != nullptr ? g_local_clock() : GetPackedTime();
  uint32_t last = g_last_stamp.load();
  // A failed exchange reloads last; if another thread stored 105 while now is 100, the loop ends
  // and 105 is returned.
  while (now > last && !g_last_stamp.compare_exchange_weak(last, now)) {
  }
  return now > last ? now : last;
}

void SetRecordStampClockForTesting(uint32_t (*local_packed_time)()) {
  g_local_clock = local_packed_time;
}

void ResetRecordStampsForTesting() { g_last_stamp.store(0); }

}  // namespace vorn
