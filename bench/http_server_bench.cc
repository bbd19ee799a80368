// The HTTP server core under load.
//
// Two modes:
//   http_server_bench [benchmark flags]
//       Google Benchmark cases: whole loopback exchanges (connect, request,
//       answer, close) against an in-process test server, one client thread.
//   http_server_bench --serve=<web root ending in /> [--port=N]
//       Runs the test build of the server (bench/http_bench.sh drives it with
//       wrk) until SIGINT or SIGTERM, with one address allowed the whole
//       connection cap. Prints "listening on <port>" once ready.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/tcp_socket.h"
#include "tests/server/web/test_server.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

int Serve(const std::string& root, uint16_t port) {
  vorn::test::CTestWebServer server;
  // wrk plays every client from one address; the 1900-connection run
  // measures the connection cap, not one address's share.
  server.SetConnectionsPerAddress(vorn::CWebServer::kMaxConnections + 1);
  if (!server.StartTest(root, port)) {
    std::fprintf(stderr, "cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("listening on %u\n", server.port());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.StopTest();
  return 0;
}

// One in-process server for the benchmark cases, with a small and a cached file.
struct Fixture {
  std::string root;
  vorn::test::CTestWebServer server;

  Fixture() {
    std::string folder;
    vorn::MakeTempFolder("/tmp/vorn-bench-", &folder);
    root = folder + "/";
    vorn::CreateFolder(root + "css");
    std::string css;
    for (int i = 0; i < 3000; ++i)
      css += ".c" + std::to_string(i) + "{margin:" + std::to_string(i % 17) + "px}\n";
    vorn::SafeReplaceFile(root + "css/base.css", css);
    vorn::SafeReplaceFile(root + "small.html", std::string(1024, 'h'));
    server.StartTest(root);
  }
  ~Fixture() {
    server.StopTest();
    vorn::RemoveTree(root.substr(0, root.size() - 1));
  }
};

Fixture& SharedFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void Exchange(benchmark::State& state, const std::string& request) {
  Fixture& f = SharedFixture();
  size_t bytes = 0;
  for (auto _ : state) {
    vorn::CSocket s = vorn::TcpConnectLoopback(f.server.port());
    vorn::TcpSendAll(s.fd(), request.data(), request.size());
    std::string reply;
    vorn::TcpReceiveAll(s.fd(), &reply, 5000);
    bytes += reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_EchoHandler(benchmark::State& state) { Exchange(state, "GET /echo?a=1 HTTP/1.0\r\n\r\n"); }
void BM_CachedFileGzip(benchmark::State& state) {
  Exchange(state, "GET /css/base.css HTTP/1.0\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
}
void BM_CachedFileRaw(benchmark::State& state) {
  Exchange(state, "GET /css/base.css HTTP/1.0\r\n\r\n");
}
void BM_SmallFileFromDisk(benchmark::State& state) {
  Exchange(state, "GET /small.html HTTP/1.0\r\n\r\n");
}

BENCHMARK(BM_EchoHandler);
BENCHMARK(BM_CachedFileGzip);
BENCHMARK(BM_CachedFileRaw);
BENCHMARK(BM_SmallFileFromDisk);

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--serve=", 8) == 0) root = argv[i] + 8;
    if (std::strncmp(argv[i], "--port=", 7) == 0)
      port = static_cast<uint16_t>(std::atoi(argv[i] + 7));
  }
  if (!root.empty()) return Serve(root, port);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
