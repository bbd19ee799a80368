// Throughput of "query_tm" through HTTP: the real vornserver and tmworker,
// a memory of generated records (English -> Chinese, bench/search_corpus.h),
// and N client threads that each send one GET at a time (HTTP/1.0, one
// request per connection, as the clients of the system do) for a fixed time.
//
// The memory is imported once through the gateway's synchronous command
// (func_import_sentences) by an in-process host, which then pauses the
// project so that the worker saves it; the server started afterwards loads
// it with its first request.
//
// Mode "cold" (the default): every second record gives one query (a
// near-duplicate of it), so within a run almost every query misses the
// worker's query cache.
//
// Mode "cached": 64 queries, each asked before the timing, so every timed
// request is answered from the worker's query cache and the figures are the
// cost of the road itself. After the HTTP runs the server stops and the
// same worker program is started on the same folder with this program on
// the other end of its sockets (the worker's own road): one request socket
// that the clients write whole messages on under a lock, one reader thread
// that hands each reply to the client whose id it carries (the client's
// number: each waits on its own lock and condition variable). That is all a
// client of the worker needs, so the ratio of the two rates is what the
// gateway's HTTP road costs on top of the worker.
//
// Usage: gateway_query_bench <vornserver> <tmworker> [records=100000]
//                            [seconds=10] [clients=16,64] [cold|cached]
//
// VORN_BENCH_SERVER_CPUS (a taskset list such as "0-3") pins the server and
// the worker it starts, and the worker of the own road, to those CPUs, so
// that they do not share cores with the client threads (pin this program
// to the others: taskset -c 4-7 gateway_query_bench ...). Each row then also
// says how busy those CPUs and this program's own were: a road whose
// clients' CPUs are nearly all busy is bound by its clients, not by itself.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/search_corpus.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/tcp_socket.h"
#include "platform/utf.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_commands.h"
#include "server/gateway/project_module_interface.h"
#include "server/gateway/project_module_registry.h"
#include "server/gateway/project_replies.h"
#include "server/gateway/project_server.h"
#include "server/gateway/upload_slots.h"
#include "server/store/system_database.h"
#include "server/store/user_records.h"
#include "server/store/user_store.h"
#include "shared/md5.h"
#include "shared/pipe_message.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

// The host of the import step.
class CImportHost : public CProjectServerInterface {
 public:
  explicit CImportHost(std::string folder) : folder_(std::move(folder)) {}
  ~CImportHost() override {
    g_project_modules.SetServer(nullptr);
    links_.clear();
  }
  CSessionInfo* GetSession(CServerBase::CConnection*, CSessionInfo*) override { return nullptr; }
  CUserStore& user_store() override { return users_; }
  const std::string& program_folder() const override { return folder_; }
  void AddModule(std::unique_ptr<CModuleInterface> link) override {
    links_.push_back(std::move(link));
  }
  CUploadSlotTable& upload_slots() override { return slots_; }
  // The import step has no server log; its failures show in its result.
  bool LogString(const std::string&) override { return true; }

 private:
  std::string folder_;
  CSystemDatabase database_;
  CUserStore users_{&database_};
  CUploadSlotTable slots_;
  std::vector<std::unique_ptr<CModuleInterface>> links_;
};

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void AppendUtf16(std::string* out, const std::u16string& text) {
  for (char16_t unit : text) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>(unit >> 8));
  }
}

// Pins a started program (and what it starts later) to the CPUs the
// environment names; nothing when it names none.
void PinProgram(int pid) {
  const char* cpus = std::getenv("VORN_BENCH_SERVER_CPUS");
  if (cpus == nullptr || *cpus == '\0') return;
  for (const char* c = cpus; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != ',' && *c != '-') return;
  }
  const std::string command =
      "taskset -a -p -c " + std::string(cpus) + " " + std::to_string(pid) + " >/dev/null";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "gateway_query_bench: taskset failed\n");
}

bool Fail(const char* what) {
  std::fprintf(stderr, "gateway_query_bench: %s\n", what);
  return false;
}

std::string Exchange(uint16_t port, const std::string& request) {
  CSocket socket = TcpConnectLoopback(port);
  std::string reply;
  if (!socket.valid() || !TcpSendAll(socket.fd(), request.data(), request.size())) return reply;
  TcpReceiveAll(socket.fd(), &reply, 30000);
  return reply;
}

constexpr size_t kCachedQueries = 64;

struct RunFigures {
  double rate = 0;  // answered requests per second
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
  // How busy the server's CPUs and the clients' CPUs were over the run, in
  // percent of all of them (-1: not pinned, so not told apart). A road
  // whose clients' CPUs are near 100% measures the clients, not the road.
  double server_busy = -1;
  double client_busy = -1;
};

// The CPUs of a taskset list such as "0-3" or "4,6-7"; empty when it is not
// one.
std::vector<int> ParseCpuList(const char* list) {
  std::vector<int> cpus;
  if (list == nullptr) return cpus;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    int first = 0;
    int last = 0;
    if (std::sscanf(item.c_str(), "%d-%d", &first, &last) == 2) {
      for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    } else if (std::sscanf(item.c_str(), "%d", &first) == 1) {
      cpus.push_back(first);
    } else {
      return {};
    }
  }
  return cpus;
}

// Per CPU, its busy and total ticks since boot (/proc/stat).
std::map<int, std::pair<uint64_t, uint64_t>> CpuTicks() {
  std::map<int, std::pair<uint64_t, uint64_t>> ticks;
  std::FILE* file = std::fopen("/proc/stat", "r");
  if (file == nullptr) return ticks;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    int cpu = 0;
    uint64_t v[8] = {};
    if (std::sscanf(line, "cpu%d %lu %lu %lu %lu %lu %lu %lu %lu", &cpu, &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7]) != 9) {
      continue;
    }
    uint64_t total = 0;
    for (uint64_t t : v) total += t;
    ticks[cpu] = {total - v[3] - v[4], total};  // idle and iowait are not busy
  }
  std::fclose(file);
  return ticks;
}

// Percent busy of `cpus` between two CpuTicks samples; -1 without CPUs.
double BusyPercent(const std::vector<int>& cpus,
                   const std::map<int, std::pair<uint64_t, uint64_t>>& before,
                   const std::map<int, std::pair<uint64_t, uint64_t>>& after) {
  uint64_t busy = 0;
  uint64_t total = 0;
  for (int cpu : cpus) {
    auto b = before.find(cpu);
    auto a = after.find(cpu);
    if (b == before.end() || a == after.end()) continue;
    busy += a->second.first - b->second.first;
    total += a->second.second - b->second.second;
  }
  return total == 0 ? -1 : 100.0 * static_cast<double>(busy) / static_cast<double>(total);
}

// The CPUs this program may run on.
std::vector<int> OwnCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// `clients` threads call `ask` (client number, query) one request at a time
// for `seconds`; how busy the server's and this program's CPUs were is
// taken from the first second to the end.
RunFigures TimeClients(int clients, int seconds, const std::vector<std::string>& queries,
                       const std::function<bool(int, const std::string&)>& ask) {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<long> errors{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      size_t next = static_cast<size_t>(c) * 7919;
      while (!stop.load(std::memory_order_relaxed)) {
        const std::string& query = queries[next++ % queries.size()];
        auto start = Clock::now();
        if (!ask(c, query)) {
          ++errors;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      std::lock_guard<std::mutex> lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  // The CPUs are sampled after the first second, once every client runs.
  const std::vector<int> server_cpus = ParseCpuList(std::getenv("VORN_BENCH_SERVER_CPUS"));
  std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, 1)));
  const auto ticks_before = CpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(std::max(seconds - 1, 0)));
  const auto ticks_after = CpuTicks();
  stop = true;
  for (auto& thread : threads) thread.join();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  RunFigures figures{latencies.size() / static_cast<double>(seconds), at(0.5), at(0.99),
                     errors.load()};
  if (!server_cpus.empty()) {
    figures.server_busy = BusyPercent(server_cpus, ticks_before, ticks_after);
    figures.client_busy = BusyPercent(OwnCpus(), ticks_before, ticks_after);
  }
  return figures;
}

// The worker's own road: this program plays the server's end of the link.
class CDirectLink {
 public:
  bool Start(const std::string& folder, int32_t group) {
    const std::string name =
        std::string(CProjectModuleInterface::kModuleNamePrefix) + std::to_string(group);
    CLocalListener listener;
    if (!EnsurePrivateFolder(PipeFolderPath(folder)) ||
        !listener.Listen(RequestPipePath(folder, name)) ||
        !process_.Start(folder + "tmworker.mod", {std::to_string(group)}) ||
        (PinProgram(process_.pid()), false) ||
        !listener.AcceptFrom(process_.pid(), 60000, nullptr, &request_)) {
      return false;
    }
    for (int i = 0; i < 500 && !ConnectLocal(ReplyPipePath(folder, name), process_.pid(), &reply_);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reply_.IsOpen()) return false;
    reader_ = std::thread([this] { ReadReplies(); });
    return true;
  }

  ~CDirectLink() {
    if (request_.IsOpen()) {
      std::lock_guard<std::mutex> lock(write_mu_);
      WritePipeMessage(request_, 0, kMsgQuit, 0, nullptr, 0);
    }
    reply_.ShutdownRead();
    if (reader_.joinable()) reader_.join();
    ExitStatus status;
    if (process_.IsRunning() && !process_.Wait(60000, &status)) process_.Kill();
  }

  // One request of client `client` (below kMaxClients; one request at a
  // time per client) and its reply; true when the reply is a search answer.
  bool Ask(int client, uint32_t type, uint32_t param, const std::string& payload) {
    Slot& slot = slots_[client];
    {
      std::lock_guard<std::mutex> lock(slot.mu);
      slot.done = false;
    }
    // The client's number is the request's id: each client has one
    // request in flight, so the reader finds its waiter without a shared
    // table or lock.
    const uint32_t id = static_cast<uint32_t>(client) + 1;
    {
      std::lock_guard<std::mutex> lock(write_mu_);
      if (!WritePipeMessage(request_, id, type, param, payload.data(), payload.size()))
        return false;
    }
    std::unique_lock<std::mutex> lock(slot.mu);
    slot.cv.wait(lock, [&] { return slot.done || broken_.load(); });
    return slot.done && slot.type == kMsgSearchResults;
  }

  static constexpr int kMaxClients = 1024;

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // GUARDED_BY(mu)
    uint32_t type = 0;  // GUARDED_BY(mu)
  };

  void ReadReplies() {
    CPipeMessageReader reader(&reply_);
    PipeMessageHeader header;
    std::string payload;
    while (reader.Read(&header, &payload)) {
      if (header.id == 0 || header.id > static_cast<uint32_t>(kMaxClients)) continue;
      Slot& slot = slots_[header.id - 1];
      std::lock_guard<std::mutex> lock(slot.mu);
      slot.done = true;
      slot.type = header.type;
      slot.cv.notify_one();
    }
    broken_ = true;
    for (Slot& slot : slots_) {
      std::lock_guard<std::mutex> lock(slot.mu);
      slot.cv.notify_one();
    }
  }

  CChildProcess process_;
  CLocalSocket request_;
  CLocalSocket reply_;
  std::thread reader_;
  std::mutex write_mu_;  // one whole message at a time on the request socket
  std::vector<Slot> slots_ = std::vector<Slot>(kMaxClients);
  std::atomic<bool> broken_{false};
};

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <vornserver> <tmworker> [records] [seconds] [clients,...]\n",
                 argv[0]);
    return 2;
  }
  const size_t records = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
  const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  std::vector<int> client_counts;
  {
    std::stringstream list(argc > 5 ? argv[5] : "16,64");
    std::string item;
    while (std::getline(list, item, ',')) {
      client_counts.push_back(std::clamp(std::atoi(item.c_str()), 1, CDirectLink::kMaxClients));
    }
  }
  const bool cached = argc > 6 && std::string(argv[6]) == "cached";

  const std::string folder = "/tmp/vorn-gwbench-" + std::to_string(GetCurrentProcessId()) + "/";
  if (!CreateFolder(folder)) return Fail("no temporary folder"), 1;
  for (const char* sub : {"web", "templates", "database", "log", "upload", "files", "pipe"}) {
    CreateFolder(folder + sub);
  }
  if (!CopyFile(argv[1], folder + "vornserver", true) ||
      !CopyFile(argv[2], folder + "tmworker.mod", true)) {
    return Fail("cannot copy the programs"), 1;
  }

  // An account that leads one project group.
  int32_t group = 0;
  int32_t user_id = 0;
  {
    CSystemDatabase database;
    if (!database.Open(folder + "database/system.dbf")) return Fail("database"), 1;
    database.AttachThread();
    {
      CUserStore users(&database);
      users.Initialize();
      USER_INFO_RECORD user;
      user.name = u"bench";
      const int32_t id = users.AddUser(user);
      user_id = id;
      users.SetPassword(id, "bench");
      GROUP_INFO_RECORD record;
      record.group_type = kGroupTypeProject;
      record.name = u"bench";
      group = users.AddGroup(record);
      users.SetMembership(group, id, kRoleLeader);
    }
    database.DetachThread();
    database.Close();
  }

  // The memory, as an export file; queries are near-duplicates of records.
  bench::CCorpus corpus;
  std::mt19937_64 random(4242);
  std::string file = "\xFF\xFE";
  AppendUtf16(&file, u"VORN\t\tTM\t1\t2\r\n");
  std::vector<std::string> queries;
  for (size_t i = 0; i < records; ++i) {
    std::u16string source = corpus.English(random);
    std::u16string target = corpus.Chinese(random);
    for (char16_t& unit : source) {
      if (unit == u'\t' || unit == u'"') unit = u' ';
    }
    AppendUtf16(&file, source + u"\t" + target + u"\t1\t1\t\r\n");
    if (i % 2 == 0) queries.push_back(PercentEncode(Utf16ToUtf8(corpus.Variant(source, random))));
  }
  if (!SafeReplaceFile(folder + "memory.txt", file)) return Fail("cannot write the memory file"), 1;
  if (cached) queries.resize(std::min(queries.size(), kCachedQueries));

  auto import_start = Clock::now();
  {
    CImportHost host(folder);
    g_project_modules.SetServer(&host);
    CManualResetEvent event;
    const std::string path = folder + "memory.txt";
    SyncWaiter* waiter =
        PostProjectSyncRequest(&event, group, "func_import_sentences", 0, path.c_str());
    uint32_t result = 0;
    std::string payload;
    if (waiter == nullptr || !event.Wait(600000) ||
        TakeProjectSyncResult(waiter, &result, &payload) == 0 || result != 1) {
      return Fail("the import failed"), 1;
    }
    ReleaseProjectSyncRequest(group, waiter);
    StopProjectIfIdle(group);  // the worker saves the group database
  }
  const double import_s = std::chrono::duration<double>(Clock::now() - import_start).count();

  uint16_t port = 0;
  { CSocket probe = TcpListen(0, 1, &port); }
  char config[256];
  uint8_t digest[16];
  Md5Digest("admin", 5, digest);
  std::string hex;
  for (uint8_t byte : digest) {
    static const char kHex[] = "0123456789abcdef";
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  std::snprintf(
      config, sizeof(config),
      "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>%u</PORT>\r\n\t\t<ADMIN_DIGEST>%s</ADMIN_DIGEST>\r\n"
      "\t</SERVER>\r\n</CONFIG>\r\n",
      port, hex.c_str());
  SafeReplaceFile(folder + "config.xml", config);
  CChildProcess server;
  if (!server.Start(folder + "vornserver", {})) return Fail("cannot start the server"), 1;
  PinProgram(server.pid());
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = TcpConnectLoopback(port).valid();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up) return Fail("the server does not listen"), 1;
  std::string login = Exchange(port, "GET /login?username=bench&password=bench HTTP/1.0\r\n\r\n");
  const std::string session = login.substr(login.find("\r\n\r\n") + 4);
  const std::string prefix = "GET /project/" + std::to_string(group) + "/query_tm?sl=1&tl=2&src=";
  const std::string suffix = " HTTP/1.0\r\nCookie: SESSIONID=" + session + "\r\n\r\n";

  // Warm-up: the worker starts and loads the memory.
  auto load_start = Clock::now();
  std::string first = Exchange(port, prefix + queries[0] + suffix);
  const double first_s = std::chrono::duration<double>(Clock::now() - load_start).count();
  if (first.compare(0, 15, "HTTP/1.0 200 OK") != 0) return Fail("the first query failed"), 1;
  for (size_t i = 1; i < std::min<size_t>(queries.size(), 200); ++i)
    Exchange(port, prefix + queries[i] + suffix);

  std::printf(
      "records %zu, queries %zu, import %.1f s, first query (worker start and load) %.2f s\n",
      records, queries.size(), import_s, first_s);
  std::printf(
      "| road | clients | requests/s | p50 ms | p99 ms | errors | server CPUs busy | clients' CPUs "
      "busy |\n|---|---|---|---|---|---|---|---|\n");
  auto print = [](const char* road, int clients, const RunFigures& f) {
    auto busy = [](double percent) {
      return percent < 0 ? std::string("-") : std::to_string(static_cast<int>(percent + 0.5)) + "%";
    };
    std::printf("| %s | %d | %.0f | %.3f | %.3f | %ld | %s | %s |\n", road, clients, f.rate,
                f.p50_ms, f.p99_ms, f.errors, busy(f.server_busy).c_str(),
                busy(f.client_busy).c_str());
    std::fflush(stdout);
  };
  std::vector<RunFigures> http;
  for (int clients : client_counts) {
    http.push_back(TimeClients(clients, seconds, queries, [&](int, const std::string& query) {
      return Exchange(port, prefix + query + suffix).compare(0, 15, "HTTP/1.0 200 OK") == 0;
    }));
    print("HTTP", clients, http.back());
  }
  server.Terminate();
  ExitStatus status;
  server.Wait(60000, &status);
  if (cached) {
    // The server's worker has saved and ended with the server.
    CDirectLink link;
    if (!link.Start(folder, group)) return Fail("cannot link to the worker"), 1;
    auto ask = [&](int client, const std::string& query) {
      uint32_t type = 0;
      uint32_t param = 0;
      std::string payload;
      return EncodeProjectCommand("query_tm", user_id, "sl=1&tl=2&src=" + query, &type, &param,
                                  &payload) &&
             link.Ask(client, type, param, payload);
    };
    for (const std::string& query : queries) ask(0, query);
    for (size_t i = 0; i < client_counts.size(); ++i) {
      RunFigures direct = TimeClients(client_counts[i], seconds, queries, ask);
      print("worker's own", client_counts[i], direct);
      std::printf("HTTP / worker's own at %d clients: %.2f\n", client_counts[i],
                  direct.rate > 0 ? http[i].rate / direct.rate : 0.0);
    }
  }
  std::string command = "rm -rf " + folder;
  if (std::getenv("VORN_KEEP_TEMP") == nullptr) std::system(command.c_str());
  return 0;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) { return vorn::Run(argc, argv); }
