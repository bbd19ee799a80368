// "/version" latency of the whole vornserver program, quiet and while
// wrong-password logins arrive from many addresses (127.0.0.2 on) as fast
// as each address gets its answers, and how long a real user waits to get
// in meanwhile. The password checks (Argon2, about 30 ms each) must not
// hold up the other requests, nor a known user's login.
//
//   build/bench/login_burst_bench <vornserver binary> [seconds per phase] [addresses] [connections
//   per address]
//
// It lays out a program folder under /tmp with a config.xml of its own, logs
// in once with the right password (which turns the initial digest into an
// Argon2 hash, so that every wrong attempt costs a real check) from
// 127.0.0.1 and once from the quiet address 127.0.1.1, then times
// sequential "/version" requests with nothing else running. Then the burst
// starts, and everything is timed from its first second, when none of the
// burst's addresses has failed yet: "/version" requests, and a right login
// from the quiet address every 0.5 s. Prints p50, p99 and max of each, the
// slowest quiet login of the first two seconds, and the number of logins
// answered during the burst. Last, with the burst still running, right
// logins each from a new address of its own (127.0.1.x, never seen), which
// wait their turn with the burst's until its addresses have failed once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "shared/md5.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench-pass";

std::string DigestHex(const std::string& text) {
  uint8_t digest[16];
  vorn::Md5Digest(text.data(), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

// One exchange; the status line, or "" when it failed.
std::string Exchange(uint16_t port, const char* from, const std::string& request) {
  vorn::CSocket s = vorn::TcpConnectLoopbackFrom(from, port);
  if (!s.valid() || !vorn::TcpSendAll(s.fd(), request.data(), request.size())) return std::string();
  std::string reply;
  vorn::TcpReceiveAll(s.fd(), &reply, 30000);
  return reply.substr(0, reply.find("\r\n"));
}

struct Summary {
  double p50 = 0, p99 = 0, max = 0;
  size_t count = 0;
};

Summary Summarize(std::vector<double> ms) {
  Summary s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.count = ms.size();
  s.p50 = ms[ms.size() / 2];
  s.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  s.max = ms.back();
  return s;
}

// Sequential "/version" requests for `seconds`, with a short pause between
// them (a client polling, not a load of its own); their latencies in ms.
std::vector<double> TimeVersion(uint16_t port, double seconds) {
  std::vector<double> ms;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    auto start = Clock::now();
    std::string status = Exchange(port, "127.0.0.1", "GET /version HTTP/1.0\r\n\r\n");
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != "HTTP/1.0 200 OK") {
      std::fprintf(stderr, "login_burst_bench: /version answered \"%s\"\n", status.c_str());
      std::exit(1);
    }
    ms.push_back(elapsed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: login_burst_bench <vornserver binary> [seconds per phase] [addresses] "
                 "[connections per "
                 "address]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  const int addresses = argc > 3 ? std::atoi(argv[3]) : 32;
  const int connections = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;

  namespace fs = std::filesystem;
  fs::path folder =
      fs::temp_directory_path() / ("vorn-login-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  for (const char* sub : {"web", "templates", "database", "log", "upload", "files", "pipe"}) {
    fs::create_directories(folder / sub);
  }
  fs::copy_file(argv[1], folder / "vornserver", fs::copy_options::overwrite_existing);
  uint16_t port = 0;
  { vorn::CSocket probe = vorn::TcpListen(0, 1, &port); }
  {
    std::string config = "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>" + std::to_string(port) +
                         "</PORT>\r\n\t\t<ADMIN_DIGEST>" + DigestHex(kPassword) +
                         "</ADMIN_DIGEST>\r\n\t</SERVER>\r\n</CONFIG>\r\n";
    FILE* file = std::fopen((folder / "config.xml").c_str(), "wb");
    std::fwrite(config.data(), 1, config.size(), file);
    std::fclose(file);
  }

  vorn::CChildProcess server;
  if (!server.Start((folder / "vornserver").string(), {})) return 1;
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = vorn::TcpConnectLoopback(port).valid();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int result = 1;
  std::string right =
      std::string("GET /login?username=admin&password=") + kPassword + " HTTP/1.0\r\n\r\n";
  const char* const quiet_address = "127.0.1.1";
  if (up && Exchange(port, "127.0.0.1", right) == "HTTP/1.0 200 OK" &&
      Exchange(port, quiet_address, right) == "HTTP/1.0 200 OK") {
    TimeVersion(port, 1);  // warm-up
    Summary quiet = Summarize(TimeVersion(port, seconds));

    std::atomic<bool> done{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> attackers;
    const auto storm_start = Clock::now();
    for (int n = 0; n < addresses * connections; ++n) {
      const int i = n % addresses;
      attackers.emplace_back([&, i] {
        std::string from = "127.0.0." + std::to_string(2 + i);
        std::string wrong =
            "GET /login?username=admin&password=wrong" + std::to_string(i) + " HTTP/1.0\r\n\r\n";
        while (!done.load()) {
          if (!Exchange(port, from.c_str(), wrong).empty()) ++answered;
        }
      });
    }
    // From the storm's first second: the quiet address's right login every
    // 0.5 s, beside the "/version" requests.
    std::vector<double> known_ms;
    double first_seconds_max = 0;
    std::thread known([&] {
      for (auto next = storm_start; next < storm_start + std::chrono::duration<double>(seconds);
           next += std::chrono::milliseconds(500)) {
        std::this_thread::sleep_until(next);
        auto start = Clock::now();
        std::string status = Exchange(port, quiet_address, right);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (status != "HTTP/1.0 200 OK") {
          std::fprintf(stderr, "login_burst_bench: the quiet address's login answered \"%s\"\n",
                       status.c_str());
          ms = 1e9;
        }
        known_ms.push_back(ms);
        if (start - storm_start < std::chrono::seconds(2))
          first_seconds_max = std::max(first_seconds_max, ms);
      }
    });
    Summary burst = Summarize(TimeVersion(port, seconds));
    known.join();
    Summary known_logins = Summarize(known_ms);
    // Right logins from new addresses, one after the other, while the
    // burst goes on.
    std::vector<double> login_ms;
    for (int i = 0; i < 20; ++i) {
      const std::string from = "127.0.1." + std::to_string(2 + i);
      auto start = Clock::now();
      std::string status = Exchange(port, from.c_str(), right);
      login_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (status != "HTTP/1.0 200 OK") {
        std::fprintf(stderr, "login_burst_bench: a right login from %s answered \"%s\"\n",
                     from.c_str(), status.c_str());
        login_ms.back() = 1e9;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Summary logins = Summarize(login_ms);
    done = true;
    for (auto& thread : attackers) thread.join();
    const double storm_seconds = std::chrono::duration<double>(Clock::now() - storm_start).count();

    std::printf("| case | requests | p50 | p99 | max |\n|---|---|---|---|---|\n");
    std::printf("| /version, quiet | %zu | %.2f ms | %.2f ms | %.2f ms |\n", quiet.count, quiet.p50,
                quiet.p99, quiet.max);
    std::printf(
        "| /version from the burst's start, %d x %d connections sending wrong passwords | %zu | "
        "%.2f ms | %.2f ms | %.2f ms |\n",
        addresses, connections, burst.count, burst.p50, burst.p99, burst.max);
    std::printf(
        "| right login from the known quiet address every 0.5 s from the burst's start | %zu | "
        "%.2f ms | %.2f ms | %.2f ms |\n",
        known_logins.count, known_logins.p50, known_logins.p99, known_logins.max);
    std::printf(
        "| right login from a new address, after the burst's first %.0f s | %zu | %.2f ms | %.2f "
        "ms | %.2f ms |\n",
        seconds, logins.count, logins.p50, logins.p99, logins.max);
    std::printf(
        "slowest quiet login in the burst's first 2 s: %.2f ms; p99 ratio burst/quiet: %.2f; "
        "logins answered during the burst: %ld (%.1f/s)\n",
        first_seconds_max, quiet.p99 > 0 ? burst.p99 / quiet.p99 : 0.0, answered.load(),
        answered.load() / storm_seconds);
    result = 0;
  } else {
    std::fprintf(stderr, "login_burst_bench: the server did not start or refused the login\n");
  }
  server.Terminate();
  vorn::ExitStatus status;
  server.Wait(20000, &status);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return result;
}
