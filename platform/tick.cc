/*
 * Answers the tick from the steady clock, or from a process-wide fake value while the fake flag is
 * set; both are atomics, so readers take no lock.
 */
#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace vorn {

namespace {

std::atomic<bool> g_fake_active{false};
std::atomic<uint32_t> g_fake_tick{0};

}  // namespace

uint32_t GetTickCount() {
  if (g_fake_active.load(std::memory_order_acquire)) {
    return g_fake_tick.load(std::memory_order_acquire);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  // Truncation to 32 bits is the wrap-around that callers expect.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

CScopedFakeTick::CScopedFakeTick(uint32_t start) {
  // The value goes in before the flag, so a reader that sees the flag set also sees `start`, not
  // an earlier fake's tick.
  g_fake_tick.store(start, std::memory_order_release);
  g_fake_active.store(true, std::memory_order_release);
}

CScopedFakeTick::~CScopedFakeTick() { g_fake_active.store(false, std::memory_order_release); }

void CScopedFakeTick::Set(uint32_t tick) { g_fake_tick.store(tick, std::memory_order_release); }

// Unsigned addition wraps: 0xFFFFFFF0 advanced by 0x20 gives 0x10.
void CScopedFakeTick::Advance(uint32_t ms) { g_fake_tick.fetch_add(ms, std::memory_order_acq_rel); }

}  // namespace vorn
