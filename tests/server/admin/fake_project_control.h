// A stand-in for the gateway's project operations: which workers run and
// are idle, and synchronous commands answered from a table (or not at all,
// as a worker that times out), with every call recorded. The wait returns at
// once, so a time-out costs no time.

#ifndef VORN_TESTS_SERVER_ADMIN_FAKE_PROJECT_CONTROL_H_
#define VORN_TESTS_SERVER_ADMIN_FAKE_PROJECT_CONTROL_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/admin/project_control.h"
#include "shared/list_rows.h"

namespace vorn::test {

class CFakeProjectControl : public CProjectControl {
 public:
  struct Reply {
    bool answered = true;  // false: the wait times out
    uint32_t type = 0;
    uint32_t result = 0;
    std::string payload;
  };
  struct Call {
    int32_t project = 0;
    std::string command;
    int32_t param = 0;
    bool has_payload = false;
    std::string payload;
    uint32_t timeout_ms = 0;
    bool taken = false;
    bool released = false;
  };

  bool IsProjectRunning(int32_t id) override { return running.count(id) > 0; }
  bool IsProjectIdle(int32_t id) override { return running.count(id) > 0 && !busy.count(id); }
  bool StopProjectIfIdle(int32_t id) override {
    stopped.push_back(id);
    if (busy.count(id)) return false;
    running.erase(id);
    return true;
  }

  SyncWaiter* PostProjectSyncRequest(CManualResetEvent* event, int32_t project_id,
                                     const char* command, int32_t param,
                                     const char* payload) override {
    if (refuse) return nullptr;
    Call call;
    call.project = project_id;
    call.command = command;
    call.param = param;
    call.has_payload = payload != nullptr;
    if (payload) call.payload = payload;
    calls.push_back(call);
    event_ = event;
    // The handle is the call's index + 1, never dereferenced by the caller.
    return reinterpret_cast<SyncWaiter*>(static_cast<uintptr_t>(calls.size()));
  }
  bool WaitForReply(CManualResetEvent* event, uint32_t timeout_ms) override {
    Call& call = calls.back();
    call.timeout_ms = timeout_ms;
    current_ = Answer(call);
    if (current_.answered) event->Set();
    return current_.answered && event->IsSet();
  }
  uint32_t TakeProjectSyncResult(SyncWaiter* waiter, uint32_t* param,
                                 std::string* payload) override {
    if (!waiter) return 0;
    calls[reinterpret_cast<uintptr_t>(waiter) - 1].taken = true;
    *param = current_.result;
    *payload = current_.payload;
    return current_.type;
  }
  bool ReleaseProjectSyncRequest(int32_t, SyncWaiter* waiter) override {
    if (!waiter) return false;
    calls[reinterpret_cast<uintptr_t>(waiter) - 1].released = true;
    return true;
  }

  // The next answers, in order; when none is queued, `by_command` answers,
  // else the command's own type with result 1.
  std::deque<Reply> queued;
  std::map<std::string, Reply> by_command;

  std::set<int32_t> running, busy;
  std::vector<int32_t> stopped;
  std::vector<Call> calls;
  bool refuse = false;

  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.command);
    return out;
  }

  static std::string ListPayload(const std::vector<TM_INFO_RECORD>& rows) {
    std::string bytes;
    BinaryWriter writer(&bytes);
    WriteTMInfoList(rows, &writer);
    return bytes;
  }

 private:
  Reply Answer(const Call& call) {
    if (!queued.empty()) {
      Reply r = queued.front();
      queued.pop_front();
      return r;
    }
    auto it = by_command.find(call.command);
    if (it != by_command.end()) return it->second;
    return Reply{true, TypeOf(call.command), 1, {}};
  }
  static uint32_t TypeOf(const std::string& command) {
    static const std::map<std::string, uint32_t> kTypes = {
        {"func_get_mt_list", 0x2001},          {"func_get_tm_list", 0x2002},
        {"func_get_ext_tm_list", 0x2003},      {"func_add_ext_tm", 0x2004},
        {"func_remove_ext_tm", 0x2005},        {"func_export_term_database", 0x2101},
        {"func_import_term_database", 0x2102}, {"func_remove_terms", 0x2103},
        {"func_export_sentences", 0x2201},     {"func_import_sentences", 0x2202},
        {"func_remove_sentences", 0x2203}};
    auto it = kTypes.find(command);
    return it == kTypes.end() ? 3 : it->second;
  }

  CManualResetEvent* event_ = nullptr;
  Reply current_;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_ADMIN_FAKE_PROJECT_CONTROL_H_
