// Runs the real vornserver binary in a fresh program folder under /tmp, for
// black-box tests over HTTP.
//
// The folder gets the binary and the folders a laid-out program folder has
// (web/ with a small index.htm, templates/, database/, log/, upload/,
// files/, pipe/); config.xml is written by the test (WriteConfig) or left
// out on purpose. Several servers can start in one folder one after the
// other (a restart) or at once (the single-instance check).
//
// Threads: one test thread uses a harness. The destructor kills a server
// that is still running and removes the folder.

#ifndef VORN_TESTS_SERVER_VORNSERVER_SERVER_HARNESS_H_
#define VORN_TESTS_SERVER_VORNSERVER_SERVER_HARNESS_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "shared/md5.h"
#include "tests/server/vornserver/refusal_ledger.h"
#include "tests/support/server_ports.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {

// Generous: a loaded machine is slow, and a passing test never waits for it.
constexpr int kServerStartTimeoutMs = 20000;
constexpr int kServerExitTimeoutMs = 20000;

constexpr const char* kIndexPage = "<html><body>start page</body></html>";
// templates/homepage.htm, the session hand-over's page.
constexpr const char* kHandoverPage = "<html><body>hand-over page</body></html>";

// The MD5 digest of a password as 32 lower-case hex digits.
inline std::string DigestHex(const std::string& password) {
  uint8_t digest[16];
  Md5Digest(password.data(), password.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

// A port that was free a moment ago, outside the ephemeral range.
inline uint16_t PickFreePort() { return PickServerPort(); }

class CServerHarness {
 public:
  CServerHarness() {
    for (const char* sub : {"web", "templates", "database", "log", "upload", "files", "pipe"}) {
      CreateFolder(temp_.Path(sub));
    }
    temp_.WriteFile("web/index.htm", kIndexPage);
    temp_.WriteFile("templates/homepage.htm", kHandoverPage);
    CopyFile(VORN_VORNSERVER_PATH, binary(), true);
  }
  ~CServerHarness() {
    for (CChildProcess& process : processes_) {
      if (process.IsRunning()) process.Kill();
      ExitStatus status;
      process.Wait(kServerExitTimeoutMs, &status);
    }
  }

  CTempFolder& temp() { return temp_; }
  std::string binary() const { return temp_.Path("vornserver"); }
  uint16_t port() const { return port_; }

  // config.xml with a free port (or `port`) and the digest of `password`.
  // Only a port picked here is replaced when another process takes it
  // before the server binds it (see StartServer).
  void WriteConfig(const std::string& password, uint16_t port = 0) {
    port_ = port != 0 ? port : PickFreePort();
    config_password_ = password;
    port_picked_ = port == 0;
    if (log_refusals_) {
      CRefusalLedger::Watch(port_);
      watched_ports_.push_back(port_);
    }
    temp_.WriteFile("config.xml",
                    "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>" + std::to_string(port_) +
                        "</PORT>\r\n\t\t<ADMIN_DIGEST>" + DigestHex(password) +
                        "</ADMIN_DIGEST>\r\n" +
                        (log_refusals_ ? "\t\t<LOG_REFUSALS>1</LOG_REFUSALS>\r\n" : "") +
                        "\t</SERVER>\r\n</CONFIG>\r\n");
  }
  // Whether the next WriteConfig switches the refusal log on, and the
  // ledger (refusal_ledger.h) keeps the exchanges with the server.
  void set_log_refusals(bool on) { log_refusals_ = on; }
  // With the refusal log on: stops the server if it still runs, so that
  // its log is written, and answers the ledger's faults, one line each.
  // How the server ends is left to the tests that stop it themselves: the
  // log is written before the program's exit.
  std::vector<std::string> RefusalLogFaults() {
    if (watched_ports_.empty() || processes_.empty()) return {};
    std::vector<std::string> faults;
    // A stop by SIGTERM exits 1; anything else (a sanitizer's report, say)
    // is a fault of the run too.
    if (process().IsRunning()) {
      const int code = StopServer();
      if (code != 1) faults.push_back("the server ended with " + std::to_string(code));
    }
    if (process().IsRunning()) faults.push_back("the server did not stop");
    for (const std::string& fault : CRefusalLedger::Check(watched_ports_, ReadLog()))
      faults.push_back(fault);
    watched_ports_.clear();
    return faults;
  }
  void set_port(uint16_t port) {
    port_ = port;
    port_picked_ = false;
  }

  // Starts one more server process in the folder; its index is returned.
  size_t Launch() {
    processes_.emplace_back();
    processes_.back().Start(binary(), {});
    return processes_.size() - 1;
  }
  // Index kLast names the process launched last.
  static constexpr size_t kLast = static_cast<size_t>(-1);
  CChildProcess& process(size_t index = kLast) { return processes_.at(Resolve(index)); }

  // True once the port answers "/version" while `index` runs. A bare
  // connection is not enough: another program listening on the port would
  // pass for the server while the server itself fails to bind.
  bool WaitListening(size_t index = kLast, int timeout_ms = kServerStartTimeoutMs) {
    index = Resolve(index);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!processes_.at(index).IsRunning()) return false;
      if (AnswersVersion()) return processes_.at(index).IsRunning();
      ExitStatus status;
      if (processes_.at(index).Wait(20, &status)) return false;
    }
    return false;
  }
  // Launch and WaitListening. When the server could not listen on a port
  // that WriteConfig picked (another process bound it in between), the
  // start is tried again on another port, so that a test fails only for a
  // fault of the server.
  bool StartServer() {
    for (int attempt = 0;; ++attempt) {
      const size_t index = Launch();
      if (WaitListening(index)) return true;
      if (!port_picked_ || attempt + 1 >= kStartAttempts || WaitExit(index) != 1 ||
          ReadLog().find(" Server cannot listen on port " + std::to_string(port_) + "\r\n") ==
              std::string::npos) {
        return false;
      }
      WriteConfig(config_password_);
    }
  }

  // The exit code (0..255), or -1 when the process did not exit in time or
  // died from a signal.
  int WaitExit(size_t index = kLast, int timeout_ms = kServerExitTimeoutMs) {
    index = Resolve(index);
    ExitStatus status;
    if (!processes_.at(index).Wait(timeout_ms, &status) || !status.exited) return -1;
    return status.code;
  }
  int StopServer(size_t index = kLast) {
    index = Resolve(index);
    processes_.at(index).Terminate();
    return WaitExit(index);
  }

  // Every month file of log/, concatenated in name order.
  std::string ReadLog() const {
    std::vector<std::string> names;
    ListFolder(temp_.Path("log"), &names);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += temp_.ReadFile("log/" + name);
    return text;
  }

 private:
  size_t Resolve(size_t index) const { return index == kLast ? processes_.size() - 1 : index; }

  bool AnswersVersion() const {
    CSocket s = TcpConnectLoopback(port_);
    static const char kRequest[] = "GET /version HTTP/1.0\r\n\r\n";
    if (!s.valid() || !TcpSendAll(s.fd(), kRequest, sizeof(kRequest) - 1)) return false;
    std::string reply;
    TcpReceiveAll(s.fd(), &reply, kVersionAnswerTimeoutMs);
    return reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
  }

  // A started server answers "/version" at once; a foreign listener never.
  static constexpr int kVersionAnswerTimeoutMs = 2000;

  static constexpr int kStartAttempts = 5;

  CTempFolder temp_;
  uint16_t port_ = 0;
  bool port_picked_ = false;
  bool log_refusals_ = false;
  std::vector<uint16_t> watched_ports_;
  std::string config_password_;
  std::vector<CChildProcess> processes_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_VORNSERVER_SERVER_HARNESS_H_
