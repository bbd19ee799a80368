// Waiting in tests for a state the code under test exposes (a process that
// shows up, a counter that moves, a file that appears), never for a fixed
// time: the predicate is asked every 10 ms until it holds or the bound
// passes. The bound is generous, since a busy machine makes everything
// slower; tests check what happens, not how soon.

#ifndef VORN_TESTS_SUPPORT_WAIT_FOR_H_
#define VORN_TESTS_SUPPORT_WAIT_FOR_H_

#include <chrono>
#include <thread>

namespace vorn::test {

// Asks `done` until it holds or `timeout_ms` pass; its last answer.
template <typename Predicate>
bool WaitFor(Predicate done, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's pace
  }
  return true;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_WAIT_FOR_H_
