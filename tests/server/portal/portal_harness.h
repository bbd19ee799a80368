// A real vornserver in a fresh program folder, logged in as its built-in
// super administrator, with helpers that call the portal's handlers over
// HTTP and read the answers and the server log. The refusal log is on, and
// each test fails when a request was refused without a logged reason
// (refusal_ledger.h).
//
// Threads: one test thread per fixture.

#ifndef VORN_TESTS_SERVER_PORTAL_PORTAL_HARNESS_H_
#define VORN_TESTS_SERVER_PORTAL_PORTAL_HARNESS_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/server/vornserver/server_harness.h"
#include "tests/server/web/http_test_client.h"

namespace vorn::test {

constexpr const char* kAdminPassword = "S3cr3t-pass";
// The first password AddUser gives every account it creates.
constexpr const char* kFirstPassword = "first-Pass1";
constexpr const char* kOk = "HTTP/1.0 200 OK";
constexpr const char* kBad = "HTTP/1.0 400 Bad Request";
// What jQuery adds to every call of the portal's scripts.
constexpr const char* kScriptHeaderLine = "X-Requested-With: XMLHttpRequest\r\n";

// %-encodes every byte outside A-Z a-z 0-9 - _ . ~
inline std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_log_refusals(log_refusals_);
    server_.WriteConfig(kAdminPassword);
    ASSERT_TRUE(server_.StartServer());
    admin_ = Login("admin", kAdminPassword);
    ASSERT_FALSE(admin_.empty());
  }
  // Every request the server refused said why in its log, and no other.
  void TearDown() override {
    for (const std::string& fault : server_.RefusalLogFaults()) ADD_FAILURE() << fault;
  }

  uint16_t port() const { return server_.port(); }

  // The session id, empty when the login failed. The password is posted.
  std::string Login(const std::string& name, const std::string& password,
                    const char* from = nullptr) {
    std::string body = "username=" + Escape(name) + "&password=" + Escape(password);
    std::string request =
        "POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    RawReply reply = Send(request, from);
    return reply.StatusLine() == kOk ? reply.Body() : std::string();
  }

  // Sends `request` as the portal's scripts send every request: with
  // "X-Requested-With: XMLHttpRequest" behind the request line.
  RawReply Send(const std::string& request, const char* from = nullptr) {
    const size_t line_end = request.find("\r\n");
    if (line_end == std::string::npos) return SendAsIs(request, from);
    return SendAsIs(
        request.substr(0, line_end + 2) + kScriptHeaderLine + request.substr(line_end + 2), from);
  }
  // Sends `request` byte for byte, as another client or a page's picture,
  // link or form would.
  RawReply SendAsIs(const std::string& request, const char* from = nullptr) {
    // Generous: an answer may wait behind password checks, which a busy
    // machine makes far slower than their 30 ms, and these tests check
    // what is answered, not how soon.
    return RawExchange(port(), request, 30000, from);
  }

  // GET `url` with the session's cookie (none when `session` is empty).
  RawReply Call(const std::string& session, const std::string& url, const std::string& headers = "",
                const char* from = nullptr) {
    std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return Send("GET " + url + " HTTP/1.0\r\n" + cookie + headers + "\r\n", from);
  }
  // The same without the script header.
  RawReply CallAsIs(const std::string& session, const std::string& url,
                    const std::string& headers = "", const char* from = nullptr) {
    std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return SendAsIs("GET " + url + " HTTP/1.0\r\n" + cookie + headers + "\r\n", from);
  }
  RawReply Admin(const std::string& url) { return Call(admin_, url); }
  // The session id an answer's "Set-Cookie" gives, empty when it sets none
  // (its first "Set-Cookie" line of the session cookie).
  static std::string SessionSetBy(const RawReply& reply) {
    const std::string head = reply.Head();
    const std::string mark = "\r\nSet-Cookie: SESSIONID=";
    const size_t at = head.find(mark);
    if (at == std::string::npos) return std::string();
    const size_t start = at + mark.size();
    return head.substr(start, head.find_first_of(";\r", start) - start);
  }

  // Creates an account; its id. An ordinary account gets kFirstPassword as
  // its first password; an administrator's ("usertype=" in `extra`) is
  // made without one and so gets the configured default, kAdminPassword.
  int AddUser(const std::string& name, const std::string& extra = "") {
    const bool administrator = extra.find("usertype=") != std::string::npos;
    RawReply reply = Admin("/add_user?username=" + Escape(name) +
                           (administrator ? "" : "&password=" + Escape(kFirstPassword)) + extra);
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    return std::atoi(reply.Body().c_str() + 1);
  }
  int AddGroup(const std::string& name) {
    RawReply reply = Admin("/add_group?grouptype=1&groupname=" + Escape(name));
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
    return std::atoi(reply.Body().c_str() + 1);
  }
  void AddMember(const std::string& group, const std::string& user, int role) {
    EXPECT_EQ(Admin("/add_member?groupname=" + Escape(group) + "&membername=" + Escape(user) +
                    "&membertype=" + std::to_string(role))
                  .Body(),
              ">OK");
  }

  // Stops the server (which writes out its log) and answers the log.
  std::string StopAndReadLog() {
    EXPECT_EQ(server_.StopServer(), 1);
    return server_.ReadLog();
  }

  CServerHarness server_;
  std::string admin_;
  // On for every test but those of the log's switch itself.
  bool log_refusals_ = true;
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_PORTAL_PORTAL_HARNESS_H_
