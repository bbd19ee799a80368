// One greedy client address against the real vornserver: while 127.0.0.2
// opens 1,500 requests with unfinished bodies (1 MiB announced, all but the
// last byte sent) and then 2,100 silent connections, and keeps them open,
// client threads on 127.0.0.1 time "/version" (HTTP/1.0, one request per
// connection). Prints the latencies of a quiet server and of the server
// under that load, the server's resident memory (peak sampled every 100 ms)
// and how many of the greedy connections the server kept.
//
// Usage: address_share_bench <vornserver> [seconds=10] [clients=4]
// The goals: p99 under load at most 3 times the quiet p99, and resident
// memory under load below kResidentBoundMiB.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGreedy = "127.0.0.2";
constexpr int kUnfinishedBodies = 1500;
constexpr int kSilentConnections = 2100;
constexpr size_t kAnnouncedBody = 1048576;  // bytes: the largest plain body
constexpr double kResidentBoundMiB = 128;   // the goal for the whole server under load

struct Timing {
  size_t requests = 0;
  long errors = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

bool Fail(const char* what) {
  std::fprintf(stderr, "address_share_bench: %s\n", what);
  return false;
}

// VmRSS of the process, in KiB; 0 when it cannot be read.
long ResidentKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

Timing TimeVersion(uint16_t port, int clients, int seconds) {
  const std::string request = "GET /version HTTP/1.0\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<long> errors{0};
  std::mutex mu;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto start = Clock::now();
        CSocket s = TcpConnectLoopbackFrom("127.0.0.1", port);
        std::string reply;
        if (!s.valid() || !TcpSendAll(s.fd(), request.data(), request.size()) ||
            TcpReceiveAll(s.fd(), &reply, 30000) != 0 ||
            reply.compare(0, 15, "HTTP/1.0 200 OK") != 0) {
          ++errors;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::lock_guard<std::mutex> lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  std::sort(latencies.begin(), latencies.end());
  Timing timing;
  timing.requests = latencies.size();
  timing.errors = errors.load();
  if (!latencies.empty()) {
    timing.p50_ms = latencies[(latencies.size() - 1) / 2];
    timing.p99_ms = latencies[(latencies.size() - 1) * 99 / 100];
  }
  return timing;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vornserver> [seconds] [clients]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 4;
  if (RaiseOpenFileLimit(8192) < 4096) return Fail("needs about 4000 descriptors"), 1;

  const std::string folder = "/tmp/vorn-sharebench-" + std::to_string(GetCurrentProcessId()) + "/";
  if (!CreateFolder(folder)) return Fail("no temporary folder"), 1;
  for (const char* sub : {"web", "templates", "database", "log", "upload", "files", "pipe"}) {
    CreateFolder(folder + sub);
  }
  if (!CopyFile(argv[1], folder + "vornserver", true)) return Fail("cannot copy the server"), 1;
  uint16_t port = 0;
  { CSocket probe = TcpListen(0, 1, &port); }
  SafeReplaceFile(folder + "config.xml", "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>" +
                                             std::to_string(port) +
                                             "</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n");
  CChildProcess server;
  if (!server.Start(folder + "vornserver", {})) return Fail("cannot start the server"), 1;
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = TcpConnectLoopback(port).valid();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up) return Fail("the server does not listen"), 1;
  const int pid = server.pid();

  TimeVersion(port, clients, 1);  // warm-up
  const long quiet_kib = ResidentKib(pid);
  const Timing quiet = TimeVersion(port, clients, seconds);

  // The greedy address: bodies first (they need connections), then the
  // silent flood. Refused sockets are kept as well, as an attacker would.
  std::vector<CSocket> greedy;
  greedy.reserve(kUnfinishedBodies + kSilentConnections);
  const std::string body_request =
      "POST /version HTTP/1.0\r\nContent-Length: " + std::to_string(kAnnouncedBody) + "\r\n\r\n" +
      std::string(kAnnouncedBody - 1, 'u');
  const auto flood_start = Clock::now();
  for (int i = 0; i < kUnfinishedBodies; ++i) {
    CSocket s = TcpConnectLoopbackFrom(kGreedy, port);
    if (!s.valid()) continue;
    TcpSendAll(s.fd(), body_request.data(), body_request.size());
    greedy.push_back(std::move(s));
  }
  for (int i = 0; i < kSilentConnections; ++i) {
    CSocket s = TcpConnectLoopbackFrom(kGreedy, port);
    if (s.valid()) greedy.push_back(std::move(s));
  }
  const double flood_s = std::chrono::duration<double>(Clock::now() - flood_start).count();

  std::atomic<bool> sampling{true};
  std::atomic<long> peak_kib{ResidentKib(pid)};
  std::thread sampler([&] {
    while (sampling.load()) {
      peak_kib.store(std::max(peak_kib.load(), ResidentKib(pid)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Timing loaded = TimeVersion(port, clients, seconds);
  sampling = false;
  sampler.join();
  int kept = 0;
  for (CSocket& s : greedy) kept += TcpPeerClosed(s.fd(), 0) ? 0 : 1;

  std::printf("flood from %s: %zu sockets opened in %.1f s, %d still open on the server's side\n",
              kGreedy, greedy.size(), flood_s, kept);
  std::printf(
      "| phase | /version requests | p50 ms | p99 ms | errors | resident MiB "
      "|\n|---|---|---|---|---|---|\n");
  std::printf("| quiet | %zu | %.2f | %.2f | %ld | %.1f |\n", quiet.requests, quiet.p50_ms,
              quiet.p99_ms, quiet.errors, quiet_kib / 1024.0);
  std::printf("| under load | %zu | %.2f | %.2f | %ld | %.1f (peak) |\n", loaded.requests,
              loaded.p50_ms, loaded.p99_ms, loaded.errors, peak_kib.load() / 1024.0);
  const double ratio = quiet.p99_ms > 0 ? loaded.p99_ms / quiet.p99_ms : 0;
  const bool ok = ratio <= 3 && peak_kib.load() / 1024.0 <= kResidentBoundMiB && loaded.errors == 0;
  std::printf("p99 ratio %.2f (goal <= 3), peak resident %.1f MiB (goal <= %.0f): %s\n", ratio,
              peak_kib.load() / 1024.0, kResidentBoundMiB, ok ? "met" : "NOT met");

  greedy.clear();
  server.Terminate();
  ExitStatus status;
  server.Wait(60000, &status);
  std::string command = "rm -rf " + folder;
  if (std::getenv("VORN_KEEP_TEMP") == nullptr) std::system(command.c_str());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) { return vorn::Run(argc, argv); }
