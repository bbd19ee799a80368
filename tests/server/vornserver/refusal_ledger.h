// What the test clients were answered, held against the refusal lines of
// the server log. With LOG_REFUSALS on, every request a handler refuses is
// answered 400 and logged as
//
//   Refused GET /project/7/confirm_tm user 5: missing right: project leader
//
// and no other request is. So a request answered 400 without its line (a
// refusal that tells the operator nothing), a line without its 400 (a
// handler that refused and then answered after all) and a line that says
// "no reason given" are faults of the server, whichever test meets them.
//
// RawExchange reports every exchange here (g_exchange_observer); only the
// ports a harness watches are kept. Requests and lines are matched by
// method and path, as the line writes them (LoggedPathText: the path up
// to the query or an escape).
//
// Threads: any thread may record; mu guards the exchanges.

#ifndef VORN_TESTS_SERVER_VORNSERVER_REFUSAL_LEDGER_H_
#define VORN_TESTS_SERVER_VORNSERVER_REFUSAL_LEDGER_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/web/request_target.h"
#include "tests/server/web/http_test_client.h"

namespace vorn::test {

class CRefusalLedger {
 public:
  // Starts keeping the exchanges with `port`, forgetting earlier ones.
  static void Watch(uint16_t port) {
    g_exchange_observer.store(&Record);
    std::lock_guard<std::mutex> lock(state().mu);
    state().counts[port].clear();
  }

  // One line per fault of `log` against the exchanges with `ports` (see
  // above); the ports are then forgotten.
  static std::vector<std::string> Check(const std::vector<uint16_t>& ports,
                                        const std::string& log) {
    std::map<std::string, Counts> counts;
    {
      std::lock_guard<std::mutex> lock(state().mu);
      for (uint16_t port : ports) {
        for (const auto& [key, count] : state().counts[port]) {
          counts[key].answered_400 += count.answered_400;
          counts[key].answered_other += count.answered_other;
        }
        state().counts.erase(port);
      }
    }
    std::vector<std::string> faults;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(" Refused ");
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + 9);
      ++counts[rest.substr(0, rest.find(" user "))].logged;
      if (rest.find(": no reason given") != std::string::npos)
        faults.push_back("refused without a reason: " + rest);
    }
    for (const auto& [key, count] : counts) {
      if (count.answered_400 > count.logged) {
        faults.push_back("answered 400 without a refusal line: " + key);
      } else if (count.logged > count.answered_400) {
        faults.push_back("refusal line for a request not answered 400: " + key + " (" +
                         std::to_string(count.answered_other) + " other answers)");
      }
    }
    return faults;
  }

 private:
  struct Counts {
    int answered_400 = 0;
    int answered_other = 0;
    int logged = 0;
  };
  struct State {
    std::mutex mu;
    std::map<uint16_t, std::map<std::string, Counts>> counts;  // by port, then key
  };
  static State& state() {
    static State instance;
    return instance;
  }

  // "GET /path" of a request: its method and its URL up to the query. A
  // method that is no short word is written as "-", as the server does.
  static std::string Key(const std::string& request) {
    const std::string line = request.substr(0, request.find_first_of("\r\n"));
    const size_t method_end = line.find(' ');
    std::string method = line.substr(0, method_end);
    if (method.size() > 16 ||
        method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      method = "-";
    }
    if (method_end == std::string::npos) return method + " ";
    const std::string url =
        line.substr(method_end + 1, line.find(' ', method_end + 1) - method_end - 1);
    return method + " " + LoggedPathText(url);
  }

  static void Record(uint16_t port, const std::string& request, const RawReply& reply) {
    std::lock_guard<std::mutex> lock(state().mu);
    auto watched = state().counts.find(port);
    if (watched == state().counts.end()) return;
    Counts& count = watched->second[Key(request)];
    if (reply.StatusLine() == "HTTP/1.0 400 Bad Request") {
      ++count.answered_400;
    } else {
      ++count.answered_other;
    }
  }
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_VORNSERVER_REFUSAL_LEDGER_H_
