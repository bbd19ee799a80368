// Helpers of the gateway's end-to-end tests: a real vornserver in a
// temporary program folder with the real tmworker beside it, accounts and
// project groups written into its database before it starts, logins, and
// the worker processes found by their program path.

#ifndef VORN_TESTS_SERVER_GATEWAY_GATEWAY_TEST_UTIL_H_
#define VORN_TESTS_SERVER_GATEWAY_GATEWAY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "server/store/system_database.h"
#include "server/store/user_records.h"
#include "server/store/user_store.h"
#include "tests/server/vornserver/server_harness.h"
#include "tests/server/web/http_test_client.h"
#include "tests/support/wait_for.h"

namespace vorn::test {

constexpr const char* kUserPassword = "pw-7Hq";

struct GatewayAccounts {
  int32_t alice = 0;  // translator in group one and group two
  int32_t bob = 0;    // project leader in group one
  int32_t carol = 0;  // reviewer in group one
  int32_t dave = 0;   // no member
  int32_t erin = 0;   // administrator, in no project group
  int32_t group_one = 0;
  int32_t group_two = 0;
};

// Writes the accounts and groups into <folder>database/system.dbf.
inline bool PrepareAccounts(const std::string& folder, GatewayAccounts* out) {
  CSystemDatabase database;
  if (!database.Open(folder + "database/system.dbf")) return false;
  database.AttachThread();
  bool ok = true;
  {
    CUserStore users(&database);
    ok = users.Initialize();
    auto add = [&](const std::u16string& name) {
      USER_INFO_RECORD record;
      record.name = name;
      int32_t id = users.AddUser(record);
      ok = ok && id != 0 && users.SetPassword(id, kUserPassword);
      return id;
    };
    out->alice = add(u"alice");
    out->bob = add(u"bob");
    out->carol = add(u"carol");
    out->dave = add(u"dave");
    out->erin = add(u"erin");
    GROUP_INFO_RECORD group;
    group.group_type = kGroupTypeProject;
    group.name = u"Project <One> & co";
    out->group_one = users.AddGroup(group);
    group.name = u"Two";
    out->group_two = users.AddGroup(group);
    ok = ok && out->group_one != 0 && out->group_two != 0 &&
         users.SetMembership(out->group_one, out->alice, kRoleTranslator) &&
         users.SetMembership(out->group_one, out->bob, kRoleLeader) &&
         users.SetMembership(out->group_one, out->carol, kRoleReviewer) &&
         users.SetMembership(out->group_two, out->alice, kRoleTranslator) &&
         users.SetMembership(kAdminGroupId, out->erin, kRoleAdministrator);
  }
  database.DetachThread();
  database.Close();
  return ok;
}

// The session id of a login, empty on failure.
inline std::string Login(uint16_t port, const std::string& name) {
  RawReply reply = Get(port, "/login?username=" + name + "&password=" + kUserPassword);
  if (reply.StatusLine() != "HTTP/1.0 200 OK") return "";
  return reply.Body();
}

inline std::string CookieHeader(const std::string& session) {
  return "Cookie: SESSIONID=" + session + "\r\n";
}

inline RawReply GetAs(uint16_t port, const std::string& session, const std::string& url) {
  return Get(port, url, CookieHeader(session));
}

inline RawReply PostAs(uint16_t port, const std::string& session, const std::string& url,
                       const std::string& body, int timeout_ms = 30000) {
  return RawExchange(port,
                     "POST " + url + " HTTP/1.0\r\n" + CookieHeader(session) +
                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                     timeout_ms);
}

// Process ids whose program is `program` (the copy in a test's folder).
// Processes end while they are looked at: a /proc entry that vanishes or
// fails to read is skipped.
inline std::vector<int> FindProcesses(const std::string& program) {
  std::vector<int> pids;
  std::vector<std::string> names;
  if (!ListFolder("/proc", &names)) return pids;
  const std::string wanted = program + std::string(1, '\0');
  for (const std::string& name : names) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    if (!ReadFileToString("/proc/" + name + "/cmdline", &cmdline)) continue;
    if (cmdline.compare(0, wanted.size(), wanted) == 0) {
      // A zombie keeps its command line empty, so this is a live one.
      pids.push_back(std::atoi(name.c_str()));
    }
  }
  return pids;
}

// Bytes that wait unread in the receive queues of the Unix sockets of
// process `pid`, as the kernel reports them to `ss`; -1 when `ss` cannot be
// run. A stopped worker shows this way that the server wrote a request to
// it.
inline long UnreadSocketBytes(int pid) {
  FILE* pipe = popen("ss -xpnH 2>/dev/null", "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) return -1;
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  long total = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string netid, state;
    long received = 0;
    if (fields >> netid >> state >> received) total += received;
  }
  return total;
}

inline void SendSignal(int pid, const char* name) {
  std::string command = "kill -" + std::string(name) + " " + std::to_string(pid);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_GATEWAY_GATEWAY_TEST_UTIL_H_
