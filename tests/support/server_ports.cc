#include "tests/support/server_ports.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/tcp_socket.h"

namespace vorn::test {

namespace {

// The lowest port handed out: below it sit the well-known and registered
// services a developer machine may run.
constexpr uint32_t kLowestServerPort = 10000;
constexpr const char* kReservationFolder = "/tmp/vorn-test-ports/";

// Reservations live until the process ends: a test hands its port to a
// child that may outlive any object of the test's.
std::mutex g_reservations_mu;
std::vector<std::unique_ptr<CInstanceLock>> g_reservations;

bool Reserve(uint16_t port) {
  auto lock = std::make_unique<CInstanceLock>();
  if (lock->Acquire(kReservationFolder + std::to_string(port)) !=
      CInstanceLock::Result::kAcquired) {
    return false;
  }
  uint16_t bound = 0;
  if (!TcpListen(port, 1, &bound).valid()) return false;
  std::lock_guard<std::mutex> guard(g_reservations_mu);
  g_reservations.push_back(std::move(lock));
  return true;
}

}  // namespace

void EphemeralPortRange(uint16_t* first, uint16_t* last) {
  uint32_t lo = 32768, hi = 60999;
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t a = 0, b = 0;
  if (file >> a >> b && a > 0 && a <= b && b <= 65535) {
    lo = a;
    hi = b;
  }
  *first = static_cast<uint16_t>(lo);
  *last = static_cast<uint16_t>(hi);
}

uint16_t PickServerPort() {
  uint16_t first = 0, last = 0;
  EphemeralPortRange(&first, &last);
  // The larger free stretch: below the range on a usual kernel, above it
  // when the range starts low.
  uint32_t lo = kLowestServerPort, hi = first > kLowestServerPort ? first - 1u : 0u;
  if (hi < lo + 1000u && last < 64535u) {
    lo = last + 1u;
    hi = 65535;
  }
  if (hi < lo) return 0;
  CreateFolder(kReservationFolder);
  std::random_device seed;
  std::mt19937 random(seed());
  const uint32_t span = hi - lo + 1;
  const uint32_t start = std::uniform_int_distribution<uint32_t>(0, span - 1)(random);
  for (uint32_t step = 0; step < span; ++step) {
    const uint16_t port = static_cast<uint16_t>(lo + (start + step) % span);
    if (Reserve(port)) return port;
  }
  return 0;
}

}  // namespace vorn::test
