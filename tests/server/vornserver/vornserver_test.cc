// Black-box tests of the real vornserver binary: start and stop, the
// single-instance rule, exit codes, config.xml, the log, login and logout.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/store/password_hash.h"
#include "server/store/system_database.h"
#include "server/store/user_store.h"
#include "server/vornserver/server_main.h"
#include "server/web/web_server.h"
#include "tests/server/vornserver/server_harness.h"
#include "tests/server/web/http_test_client.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

constexpr const char* kPassword = "S3cr3t-pass";
constexpr const char* kDefaultConfig =
    "<CONFIG>\r\n\t<SERVER>\r\n\t\t<PORT>9001</PORT>\r\n\t</SERVER>\r\n</CONFIG>\r\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An answer may wait behind password checks, which a machine busy with other
// tests makes far slower than their 30 ms: the wait is generous, since these
// tests check what is answered, not how soon.
constexpr int kAnswerWaitMs = 30000;

RawReply Send(uint16_t port, const std::string& request, const char* from = nullptr) {
  return RawExchange(port, request, kAnswerWaitMs, from);
}

// True while signal `signo` waits for process `pid` to take it (its
// process-wide pending set in /proc, "ShdPnd", as a hex mask); false once
// taken, or when the process cannot be read.
bool SignalPending(int pid, int signo) {
  std::string status;
  if (!ReadFileToString("/proc/" + std::to_string(pid) + "/status", &status)) return false;
  const size_t at = status.find("\nShdPnd:");
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
  return (mask >> (signo - 1) & 1) != 0;
}

std::string LoginGet(uint16_t port, const std::string& password, const char* from = nullptr,
                     const std::string& headers = "") {
  RawReply reply = Send(
      port, "GET /login?username=admin&password=" + password + " HTTP/1.0\r\n" + headers + "\r\n",
      from);
  return reply.StatusLine() == "HTTP/1.0 200 OK" ? reply.Body() : std::string();
}

RawReply Logout(uint16_t port, const std::string& id, const char* from = nullptr) {
  return Send(port, "GET /logout?x=1 HTTP/1.0\r\nCookie: SESSIONID=" + id + "\r\n\r\n", from);
}

// Runs curl and returns what it printed (head and body with -i).
std::string Curl(CServerHarness& server, const std::string& arguments) {
  std::string out = server.temp().Path("curl.out");
  std::string command = "curl -s -i " + arguments + " > " + out + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "(curl failed)";
  return server.temp().ReadFile("curl.out");
}

std::string CurlBody(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class VornserverTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.WriteConfig(kPassword); }
  CServerHarness server_;
};

TEST_F(VornserverTest, AnswersVersionAndStartPageAndStopsWithExitCodeOneOnEachStopSignal) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    size_t index = server_.Launch();
    ASSERT_TRUE(server_.WaitListening(index)) << "signal " << signo;
    RawReply version = Get(server_.port(), "/version");
    EXPECT_EQ(version.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(version.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(version.Body().find("vornserver"), std::string::npos);
    EXPECT_EQ(Get(server_.port(), "/").Body(), kIndexPage);
    EXPECT_EQ(Send(server_.port(), "POST /version HTTP/1.0\r\n\r\n").StatusLine(),
              "HTTP/1.0 200 OK");

    server_.process(index).Signal(signo);
    EXPECT_EQ(server_.WaitExit(index), 1) << "signal " << signo;
    EXPECT_FALSE(TcpConnectLoopback(server_.port()).valid())
        << "still listening after signal " << signo;
  }
  std::string log = server_.ReadLog();
  EXPECT_EQ(Count(log, " Server start\r\n"), 3u) << log;
  EXPECT_EQ(Count(log, " Server shutdown\r\n"), 3u) << log;
}

// 2001 connections need more descriptors than a shell's usual soft limit of
// 1024: the server raises its own limit (as far as the hard limit allows).
TEST_F(VornserverTest, RaisesItsOpenFileLimit) {
  ASSERT_TRUE(server_.StartServer());
  std::string limits;
  ASSERT_TRUE(
      ReadFileToString("/proc/" + std::to_string(server_.process().pid()) + "/limits", &limits));
  size_t at = limits.find("Max open files");
  ASSERT_NE(at, std::string::npos) << limits;
  std::istringstream fields(limits.substr(at + std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  if (hard == "unlimited") hard = "1048576";
  EXPECT_GE(std::stoull(soft), std::min<unsigned long long>(8192, std::stoull(hard))) << limits;
  EXPECT_EQ(server_.StopServer(), 1);
}

TEST_F(VornserverTest, SecondStartExitsZeroWhileTheFirstKeepsServing) {
  ASSERT_TRUE(server_.StartServer());
  size_t second = server_.Launch();
  EXPECT_EQ(server_.WaitExit(second), 0);
  EXPECT_EQ(Get(server_.port(), "/version").StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(server_.StopServer(0), 1);
  EXPECT_EQ(Count(server_.ReadLog(), "Server start"), 1u) << "the second start logged something";
}

// A single-instance lock that cannot be taken for another reason than a
// running server (a file system without its lock service, a folder at its
// name) ends the start with 255 before anything listens, the reason in the
// log; once the cause is gone the server starts.
TEST(VornserverInstanceLockTest, ALockThatCannotBeTakenEndsTheStartWith255AndSaysWhy) {
  struct Case {
    const char* name;
    bool no_lock_service;  // else a folder at the lock's name
    const char* error;
  };
  for (const Case& c : {Case{"ENOLCK", true, "flock: No locks available"},
                        Case{"a folder", false, "open: Is a directory"}}) {
    SCOPED_TRACE(c.name);
    CServerHarness server;
    server.WriteConfig(kPassword);
    const std::string lock = server.temp().Path(kInstanceLockName);
    size_t index = 0;
    {
      CScopedEnvironment environment;
      if (c.no_lock_service) {
        environment.WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
        environment.Set("VORN_FAIL_FLOCK", kInstanceLockName);
      } else {
        ASSERT_TRUE(CreateFolder(lock));
      }
      index = server.Launch();
    }
    EXPECT_EQ(server.WaitExit(index), 255);
    EXPECT_FALSE(TcpConnectLoopback(server.port()).valid());
    const std::string log = server.ReadLog();
    EXPECT_NE(log.find("Server start failed: the single-instance lock " + lock +
                       " cannot be taken (" + c.error + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Server start\r\n"), std::string::npos) << log;
    ASSERT_TRUE(RemoveTree(lock));
    ASSERT_TRUE(server.StartServer());
    EXPECT_EQ(server.StopServer(), 1);
  }
}

TEST_F(VornserverTest, DamagedSystemDatabaseExits255WithoutListening) {
  ASSERT_TRUE(server_.temp().WriteFile("database/system.dbf", std::string(4096, 'x')));
  size_t index = server_.Launch();
  EXPECT_EQ(server_.WaitExit(index), 255);
  EXPECT_FALSE(TcpConnectLoopback(server_.port()).valid());
  EXPECT_EQ(server_.ReadLog(), "") << "nothing may be logged before the database is open";
}

// A store that cannot start ends the server before anything listens and
// before "Server start" is logged. (Beside an existing system.dbf: without
// one, a mail database is an earlier database's and is moved aside.)
TEST_F(VornserverTest, DamagedMailDatabaseStopsTheStartBeforeListening) {
  {
    CSystemDatabase system;
    ASSERT_TRUE(system.Open(server_.temp().Path("database/system.dbf")));
    system.Close();
  }
  ASSERT_TRUE(server_.temp().WriteFile("database/message.dbf", std::string(4096, 'x')));
  size_t index = server_.Launch();
  EXPECT_EQ(server_.WaitExit(index), 1);
  EXPECT_FALSE(TcpConnectLoopback(server_.port()).valid());
  std::string log = server_.ReadLog();
  EXPECT_EQ(log.find("Server start"), std::string::npos) << log;
}

TEST_F(VornserverTest, PortInUseExitsOneWithStartAndShutdownLogged) {
  uint16_t port = 0;
  CSocket holder = TcpListen(0, 1, &port);
  ASSERT_TRUE(holder.valid());
  server_.WriteConfig(kPassword, port);
  size_t index = server_.Launch();
  EXPECT_EQ(server_.WaitExit(index), 1);
  std::string log = server_.ReadLog();
  size_t start = log.find(" Server start\r\n");
  size_t shutdown = log.find(" Server shutdown\r\n");
  EXPECT_NE(start, std::string::npos) << log;
  EXPECT_NE(shutdown, std::string::npos) << log;
  EXPECT_LT(start, shutdown);
  EXPECT_NE(log.find(" Server cannot listen on port " + std::to_string(port) + "\r\n"),
            std::string::npos)
      << log;
}

// The harness's own start: a port that another program binds between the
// pick and the server's bind costs a retry on another port, not the test.
TEST_F(VornserverTest, HarnessStartsOnAnotherPortWhenItsPickIsTaken) {
  const uint16_t picked = server_.port();
  uint16_t bound = 0;
  CSocket thief = TcpListen(picked, 1, &bound);
  ASSERT_TRUE(thief.valid());
  ASSERT_TRUE(server_.StartServer());
  EXPECT_NE(server_.port(), picked);
  EXPECT_EQ(Get(server_.port(), "/version").StatusLine(), "HTTP/1.0 200 OK");
  uint16_t first = 0, last = 0;
  EphemeralPortRange(&first, &last);
  EXPECT_TRUE(server_.port() < first || server_.port() > last) << server_.port();
}

TEST_F(VornserverTest, EndOfSessionSignalKeepsServing) {
  ASSERT_TRUE(server_.StartServer());
  std::string id = LoginGet(server_.port(), kPassword);
  ASSERT_FALSE(id.empty());
  server_.process().Signal(SIGUSR1);
  // The server's signal thread has taken the signal once it is no longer
  // pending.
  EXPECT_TRUE(WaitFor([&] { return !SignalPending(server_.process().pid(), SIGUSR1); }));
  EXPECT_TRUE(server_.process().IsRunning());
  EXPECT_EQ(Get(server_.port(), "/version").StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(Logout(server_.port(), id).Body(), "OK");
  EXPECT_EQ(server_.StopServer(), 1);
  EXPECT_NE(server_.ReadLog().find("User admin logout from 127.0.0.1\r\n"), std::string::npos)
      << "the session did not survive the end-of-session signal";
}

// The default port is 9001: the server may or may not get it on a shared
// machine (another test or server may hold it), so these two tests wait for
// the file to be written, which happens after the stop signals are taken
// over, and then stop whatever started.
bool WaitForDefaultConfig(CServerHarness& server, size_t index) {
  bool written = false;
  WaitFor([&] {
    written = server.temp().ReadFile("config.xml") == kDefaultConfig;
    return written || !server.process(index).IsRunning();
  });
  return written;
}

TEST_F(VornserverTest, MissingConfigIsWrittenAsTheDefaultBytes) {
  RemoveFile(server_.temp().Path("config.xml"));
  size_t index = server_.Launch();
  EXPECT_TRUE(WaitForDefaultConfig(server_, index));
  server_.process(index).Terminate();
  EXPECT_EQ(server_.WaitExit(index), 1);
  EXPECT_EQ(server_.temp().ReadFile("config.xml"), kDefaultConfig);
  EXPECT_FALSE(server_.temp().Exists("config.xml.bak")) << "a missing file has nothing to keep";
}

TEST_F(VornserverTest, MalformedConfigIsKeptAsBakAndReplacedByTheDefault) {
  const std::string damaged = "<CONFIG><SERVER><PORT>8123</PORT></SERVER>";  // no closing root
  server_.temp().WriteFile("config.xml", damaged);
  size_t index = server_.Launch();
  EXPECT_TRUE(WaitForDefaultConfig(server_, index));
  server_.process(index).Terminate();
  EXPECT_EQ(server_.WaitExit(index), 1);
  EXPECT_EQ(server_.temp().ReadFile("config.xml.bak"), damaged);
  EXPECT_EQ(server_.temp().ReadFile("config.xml"), kDefaultConfig);
}

TEST_F(VornserverTest, ConfigWithByteOrderMarkOnOneLineSetsThePort) {
  uint16_t port = PickFreePort();
  const std::string text = "\xEF\xBB\xBF<CONFIG><SERVER><PORT>" + std::to_string(port) +
                           "</PORT><ADMIN_DIGEST>" + DigestHex(kPassword) +
                           "</ADMIN_DIGEST></SERVER></CONFIG>";
  server_.temp().WriteFile("config.xml", text);
  server_.set_port(port);
  ASSERT_TRUE(server_.StartServer());
  EXPECT_FALSE(LoginGet(port, kPassword).empty());
  EXPECT_EQ(server_.StopServer(), 1);
  EXPECT_EQ(server_.temp().ReadFile("config.xml"), text) << "a well-formed file is never rewritten";
}

TEST_F(VornserverTest, LoginCookieAndLogoutWithCurlByGetAndPost) {
  ASSERT_TRUE(server_.StartServer());
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());

  std::string by_get =
      Curl(server_, "'" + base + "/login?username=admin&password=" + kPassword + "'");
  ASSERT_NE(by_get.find("HTTP/1.0 200 OK"), std::string::npos) << by_get;
  EXPECT_NE(by_get.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  std::string id = CurlBody(by_get);
  ASSERT_FALSE(id.empty());
  EXPECT_LE(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  // Same user, same address: the same session.
  std::string by_post = Curl(server_, "--data-urlencode username=admin --data-urlencode password=" +
                                          std::string(kPassword) + " " + base + "/login");
  EXPECT_EQ(CurlBody(by_post), id) << by_post;

  std::string logout = Curl(server_, "-b SESSIONID=" + id + " '" + base + "/logout?x=1'");
  EXPECT_NE(logout.find("HTTP/1.0 200 OK"), std::string::npos) << logout;
  EXPECT_EQ(CurlBody(logout), "OK");
  EXPECT_NE(logout.find("Set-Cookie: SESSIONID=; expires="), std::string::npos) << logout;
  EXPECT_NE(logout.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << logout;
  // The session is gone: a second logout still says OK, logs nothing.
  EXPECT_EQ(CurlBody(Curl(server_, "-b SESSIONID=" + id + " '" + base + "/logout?x=1'")), "OK");
  // Logout without the cookie or without a query pair is refused.
  EXPECT_NE(Curl(server_, "'" + base + "/logout?x=1'").find("400 Bad Request"), std::string::npos);
  EXPECT_NE(Curl(server_, "-b SESSIONID=" + id + " '" + base + "/logout'").find("400 Bad Request"),
            std::string::npos);

  EXPECT_EQ(server_.StopServer(), 1);
  std::string log = server_.ReadLog();
  EXPECT_EQ(Count(log, "User admin login from 127.0.0.1\r\n"), 2u) << log;
  EXPECT_EQ(Count(log, "User admin logout from 127.0.0.1\r\n"), 1u) << log;
}

TEST_F(VornserverTest, SessionFromAnotherAddressIsRefusedWithTheCookieExpired) {
  ASSERT_TRUE(server_.StartServer());
  std::string id = LoginGet(server_.port(), kPassword);
  ASSERT_FALSE(id.empty());

  RawReply foreign = Logout(server_.port(), id, "127.0.0.2");
  EXPECT_EQ(foreign.Body(), "OK");
  EXPECT_NE(foreign.Head().find("Set-Cookie: SESSIONID=; expires="), std::string::npos)
      << foreign.Head();

  // The session survived the foreign request: its own address logs out.
  EXPECT_EQ(Logout(server_.port(), id).Body(), "OK");
  // A new login from the second address gets a new id.
  std::string second = LoginGet(server_.port(), kPassword, "127.0.0.2");
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, id);

  EXPECT_EQ(server_.StopServer(), 1);
  std::string log = server_.ReadLog();
  EXPECT_EQ(Count(log, "logout from 127.0.0.2"), 0u) << log;
  EXPECT_EQ(Count(log, "User admin logout from 127.0.0.1\r\n"), 1u) << log;
  EXPECT_EQ(Count(log, "User admin login from 127.0.0.2\r\n"), 1u) << log;
}

// A handler that refuses replaces its half-built answer, but the session
// layer's expiry of a stale or foreign cookie is the exchange's own and
// stays on the 400, so the browser drops the cookie at once.
TEST_F(VornserverTest, RefusalAfterAStaleOrForeignCookieStillExpiresIt) {
  ASSERT_TRUE(server_.StartServer());
  std::string id = LoginGet(server_.port(), kPassword);
  ASSERT_FALSE(id.empty());
  struct Case {
    const char* cookie;
    const char* from;
  } cases[] = {{"unknown-session-id", nullptr}, {"", "127.0.0.2"}};
  for (const Case& c : cases) {
    const std::string cookie = *c.cookie != 0 ? c.cookie : id;
    for (const char* route :
         {"/getuserlist?iDisplayStart=0&iDisplayLength=10", "/set_password?password=x"}) {
      RawReply reply =
          Send(server_.port(),
               std::string("GET ") + route + " HTTP/1.0\r\nX-Requested-With: XMLHttpRequest\r\n" +
                   "Cookie: SESSIONID=" + cookie + "\r\n\r\n",
               c.from);
      EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 400 Bad Request") << route;
      EXPECT_NE(reply.Head().find("Set-Cookie: SESSIONID=; expires="), std::string::npos)
          << route << " from " << (c.from ? c.from : "127.0.0.1") << "\n"
          << reply.Head();
    }
  }
  // Its own address still holds the session.
  EXPECT_EQ(Logout(server_.port(), id).Body(), "OK");
}

TEST_F(VornserverTest, FailedLoginBlocksThatAddressForAboutASecond) {
  ASSERT_TRUE(server_.StartServer());
  EXPECT_TRUE(LoginGet(server_.port(), "wrong").empty());
  EXPECT_TRUE(LoginGet(server_.port(), kPassword).empty())
      << "the right password got through the block";
  EXPECT_FALSE(LoginGet(server_.port(), kPassword, "127.0.0.2").empty())
      << "another address was blocked";
  // The block lifts with the next reset, at most about a second later.
  EXPECT_TRUE(WaitFor([&] { return !LoginGet(server_.port(), kPassword).empty(); }))
      << "still blocked";
  // Unknown name and a missing name are refused too.
  EXPECT_EQ(Get(server_.port(), "/login?username=nobody&password=x").StatusLine(),
            "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(Get(server_.port(), "/login?password=x").StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(server_.StopServer(), 1);
}

TEST_F(VornserverTest, CrossSiteLoginIsRefused) {
  ASSERT_TRUE(server_.StartServer());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  struct Case {
    std::string headers;
    bool accepted;
  } cases[] = {
      {"", true},
      {"X-Requested-With: XMLHttpRequest\r\n", true},
      // A browser's login is the login panel's script, or it is refused.
      {host + "Origin: http://127.0.0.1:" + std::to_string(server_.port()) +
           "\r\nX-Requested-With: XMLHttpRequest\r\n",
       true},
      {host + "Sec-Fetch-Site: same-origin\r\nX-Requested-With: XMLHttpRequest\r\n", true},
      // A login that a browser sends without it, typed into the address
      // bar, followed from a page or loaded as a picture, is refused.
      {host + "Origin: http://127.0.0.1:" + std::to_string(server_.port()) + "\r\n", false},
      {host + "Sec-Fetch-Site: same-origin\r\n", false},
      {host + "Referer: http://127.0.0.1:" + std::to_string(server_.port()) + "/\r\n", false},
      {host + "Referer: http://evil.example/\r\n", false},
      {host + "Origin: http://evil.example\r\nX-Requested-With: XMLHttpRequest\r\n", false},
      {host + "Origin: http://evil.example\r\n", false},
      {host + "Origin: null\r\n", false},
      {"Origin: http://127.0.0.1:" + std::to_string(server_.port()) + "\r\n",
       false},  // no Host to compare
      {host + "Sec-Fetch-Site: cross-site\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!LoginGet(server_.port(), kPassword, nullptr, c.headers).empty(), c.accepted)
        << c.headers;
  }
  // A cross-site POST carries the form body, but is refused the same way.
  RawReply post =
      Send(server_.port(), "POST /login HTTP/1.0\r\n" + host +
                               "Origin: http://evil.example\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 35\r\n\r\nusername=admin&password=S3cr3t-pass");
  EXPECT_EQ(post.StatusLine(), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(server_.StopServer(), 1);
}

TEST_F(VornserverTest, LogLinesEndInCrLfHoldNoPasswordAndSurviveRestarts) {
  ASSERT_TRUE(server_.StartServer());
  EXPECT_FALSE(LoginGet(server_.port(), kPassword).empty());
  EXPECT_TRUE(LoginGet(server_.port(), "S3cr3t-wrong").empty());
  EXPECT_EQ(server_.StopServer(), 1);

  ASSERT_TRUE(server_.StartServer());
  std::string body = "username=admin&password=" + std::string(kPassword);
  RawReply post = Send(server_.port(),
                       "POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(post.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(server_.StopServer(), 1);

  std::string log = server_.ReadLog();
  EXPECT_EQ(Count(log, " Server start\r\n"), 2u) << log;
  EXPECT_EQ(Count(log, " Server shutdown\r\n"), 2u) << log;
  EXPECT_EQ(Count(log, "User admin login from 127.0.0.1\r\n"), 2u) << log;
  EXPECT_EQ(log.find("S3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("password"), std::string::npos) << log;
  EXPECT_EQ(log.find("/login"), std::string::npos) << "a URL was logged: " << log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(Count(log, "\n"), Count(log, "\r\n")) << "a line without CR LF";
}

// The log tells what happened in the order it happened: a login's line is
// written before its answer, so the logout that the answer made possible
// can never be logged ahead of it, however the threads fall. The account's
// hash is of the smallest cost, or the checks alone would take half a
// minute.
TEST_F(VornserverTest, ThousandSequentialLoginsAndLogoutsAreLoggedInTheirOrder) {
  constexpr int kPairs = 1000;
  {
    SetPasswordHashCost(MinimumPasswordHashCost());
    CSystemDatabase database;
    ASSERT_TRUE(database.Open(server_.temp().Path("database/system.dbf")));
    ASSERT_TRUE(database.AttachThread());
    CUserStore store(&database);
    ASSERT_TRUE(store.Initialize());
    USER_INFO_RECORD record;
    record.name = u"sofia";
    const int32_t id = store.AddUser(record);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(store.SetPassword(id, "sofia-pw"));
    database.DetachThread();
    database.Close();
    SetPasswordHashCost(kDefaultPasswordHashCost);
  }
  ASSERT_TRUE(server_.StartServer());
  for (int i = 0; i < kPairs; ++i) {
    RawReply login =
        Send(server_.port(), "GET /login?username=sofia&password=sofia-pw HTTP/1.0\r\n\r\n");
    ASSERT_EQ(login.StatusLine(), "HTTP/1.0 200 OK") << "login " << i;
    ASSERT_EQ(Logout(server_.port(), login.Body()).Body(), "OK") << "logout " << i;
  }
  EXPECT_EQ(server_.StopServer(), 1);
  std::string log = server_.ReadLog();
  std::string order;  // 'i' for a login line, 'o' for a logout line
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" User sofia login from 127.0.0.1") != std::string::npos) order += 'i';
    if (line.find(" User sofia logout from 127.0.0.1") != std::string::npos) order += 'o';
  }
  ASSERT_EQ(order.size(), 2u * kPairs);
  int swaps = 0;
  for (int i = 0; i < kPairs; ++i) {
    if (order.compare(2 * i, 2, "io") != 0) ++swaps;
  }
  EXPECT_EQ(swaps, 0) << "pairs whose logout was logged before their login";
}

// Logins and logouts of one user from two addresses on both engine threads
// at once: every answer is whole, and the server still stops cleanly (under
// the thread and address sanitizers a report would change its exit code).
TEST_F(VornserverTest, ConcurrentLoginsAndLogoutsFromTwoAddresses) {
  ASSERT_TRUE(server_.StartServer());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const char* from = t % 2 == 0 ? "127.0.0.1" : "127.0.0.2";
      for (int i = 0; i < 8; ++i) {
        std::string id = LoginGet(server_.port(), kPassword, from);
        if (id.empty()) {
          ++failures;
          continue;
        }
        if (Logout(server_.port(), id, from).Body() != "OK") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server_.StopServer(), 1);
  std::string log = server_.ReadLog();
  EXPECT_EQ(Count(log, "User admin login from"), 32u) << log;
}

// One address floods the real server with unfinished bodies, another with
// silent connections; each gets its share, and 127.0.0.1 is served all
// along.
TEST_F(VornserverTest, OneAddressGetsOnlyItsShareOfBodiesAndConnections) {
  ASSERT_GE(RaiseOpenFileLimit(4096), 1024u);
  ASSERT_TRUE(server_.StartServer());
  const uint16_t port = server_.port();
  const size_t body = CHttpRequest::kMaxBodyLength;
  const std::string post_head =
      "POST /version HTTP/1.0\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  const std::string full_post = post_head + std::string(body, 'b');
  auto version_ok = [](const RawReply& reply) {
    return reply.StatusLine() == "HTTP/1.0 200 OK" &&
           reply.Body().find("vornserver") != std::string::npos;
  };

  // 127.0.0.3 reaches its connection share with silent connections: one
  // more is closed at accept without an answer; other addresses are served.
  std::vector<CSocket> silent;
  for (int i = 0; i < CServerBase::kMaxConnectionsPerAddress; ++i) {
    silent.push_back(TcpConnectLoopbackFrom("127.0.0.3", port));
    ASSERT_TRUE(silent.back().valid());
  }
  // Accepts complete on several engine threads, so the last silent ones may
  // still be on their way to being counted when the next connection is
  // accepted. Then either that probe is served (and a later one refused), or
  // it is counted first and a silent one is refused in its place: that one
  // is opened again, and the address still ends at exactly its share.
  RawReply shut_out;
  EXPECT_TRUE(WaitFor([&] {
    for (CSocket& s : silent) {
      if (TcpPeerClosed(s.fd(), 0)) s = TcpConnectLoopbackFrom("127.0.0.3", port);
    }
    shut_out = Send(port, "GET /version HTTP/1.0\r\n\r\n", "127.0.0.3");
    if (shut_out.bytes.empty()) return true;
    EXPECT_TRUE(version_ok(shut_out)) << shut_out.bytes;
    return false;
  }));
  for (CSocket& s : silent) ASSERT_TRUE(s.valid());
  EXPECT_EQ(shut_out.bytes, "");
  EXPECT_TRUE(shut_out.error == 0 || shut_out.error == ECONNRESET) << shut_out.error;
  EXPECT_TRUE(version_ok(Get(port, "/version")));
  for (CSocket& s : silent) EXPECT_FALSE(TcpPeerClosed(s.fd(), 0));

  // 127.0.0.2 opens more unfinished bodies (all but the last byte sent)
  // than its share of body memory holds. Which of them are refused depends
  // on the order the server reads them in; how many may stay open does not.
  const int fitting = static_cast<int>(CWebServer::kMaxBodyBytesPerAddress / body);
  const int opened = fitting + 8;
  const std::string unfinished = post_head + std::string(body - 1, 'u');
  std::vector<CSocket> bodies;
  for (int i = 0; i < opened; ++i) {
    bodies.push_back(TcpConnectLoopbackFrom("127.0.0.2", port));
    ASSERT_TRUE(bodies.back().valid());
    // A refused body is answered while the rest is still being sent.
    TcpSendAll(bodies.back().fd(), unfinished.data(), unfinished.size());
  }
  std::vector<std::string> answers(opened);
  auto refused = [&] {
    int count = 0;
    for (int i = 0; i < opened; ++i) {
      TcpReceiveAll(bodies[i].fd(), &answers[i], 0);
      count += answers[i].empty() ? 0 : 1;
    }
    return count;
  };
  EXPECT_TRUE(WaitFor([&] { return refused() >= opened - fitting; }))
      << refused() << " of " << opened << " refused";
  for (const std::string& answer : answers) {
    if (!answer.empty()) {
      EXPECT_EQ(answer.substr(0, 26), "HTTP/1.0 400 Bad Request\r\n");
    }
  }
  EXPECT_TRUE(version_ok(Send(port, full_post, "127.0.0.1")));

  // What the addresses held comes back when they go.
  silent.clear();
  bodies.clear();
  EXPECT_TRUE(WaitFor([&] {
    return version_ok(Send(port, full_post, "127.0.0.2")) && version_ok(Get(port, "/version")) &&
           version_ok(Send(port, "GET /version HTTP/1.0\r\n\r\n", "127.0.0.3"));
  }));
  EXPECT_EQ(server_.StopServer(), 1);
}

// The server writes accounts at login (the initial digest becomes a salted
// hash, the login time and address are recorded); a kill right after must
// lose none of it, and every account must still log in.
TEST_F(VornserverTest, RestartAfterSigkillKeepsEveryAccount) {
  struct Account {
    std::u16string name;
    std::string query_name;  // %-encoded UTF-8
    std::string password;
  };
  const Account accounts[] = {
      {u"alice", "alice", "alice-pw"},
      {u"\u5f20\u4e09", "%E5%BC%A0%E4%B8%89", "zhang-pw"},
      {u"Alice", "Alice", "other-pw"},
  };
  {
    SetPasswordHashCost(MinimumPasswordHashCost());
    CSystemDatabase database;
    ASSERT_TRUE(database.Open(server_.temp().Path("database/system.dbf")));
    ASSERT_TRUE(database.AttachThread());
    CUserStore store(&database);
    PasswordDigest digest{};
    ASSERT_TRUE(ParseDigestHex(DigestHex(kPassword), &digest));
    store.SetInitialAdminDigest(digest);
    ASSERT_TRUE(store.Initialize());
    for (const Account& account : accounts) {
      USER_INFO_RECORD record;
      record.name = account.name;
      int32_t id = store.AddUser(record);
      ASSERT_NE(id, 0);
      ASSERT_TRUE(store.SetPassword(id, account.password.c_str()));
    }
    database.DetachThread();
    database.Close();
    SetPasswordHashCost(kDefaultPasswordHashCost);
  }
  auto login = [&](const std::string& name, const std::string& password) {
    return Get(server_.port(), "/login?username=" + name + "&password=" + password).StatusLine();
  };

  ASSERT_TRUE(server_.StartServer());
  EXPECT_EQ(login("admin", kPassword), "HTTP/1.0 200 OK");
  for (const Account& account : accounts) {
    EXPECT_EQ(login(account.query_name, account.password), "HTTP/1.0 200 OK") << account.query_name;
  }
  server_.process().Kill();
  EXPECT_EQ(server_.WaitExit(), -1);  // died from the signal

  ASSERT_TRUE(server_.StartServer()) << "the instance lock outlived the killed process";
  EXPECT_EQ(login("admin", kPassword), "HTTP/1.0 200 OK");
  for (const Account& account : accounts) {
    EXPECT_EQ(login(account.query_name, account.password), "HTTP/1.0 200 OK") << account.query_name;
  }
  EXPECT_EQ(server_.StopServer(), 1);

  CSystemDatabase database;
  ASSERT_TRUE(database.Open(server_.temp().Path("database/system.dbf")));
  ASSERT_TRUE(database.AttachThread());
  CUserStore store(&database);
  ASSERT_TRUE(store.Initialize());
  EXPECT_EQ(store.GetUserCount(), 4);
  USER_INFO_RECORD admin;
  ASSERT_TRUE(store.CopyUserByName(u"admin", &admin));
  EXPECT_FALSE(IsLegacyPasswordDigest(admin.password))
      << "the initial digest was not replaced at login";
  for (const Account& account : accounts) {
    int32_t id = store.FindUserIdByName(account.name);
    ASSERT_NE(id, 0);
    uint32_t address = 0;
    EXPECT_NE(store.GetLoginInfo(id, &address), 0u);
    EXPECT_EQ(address, 0x0100007Fu);
  }
  database.DetachThread();
  database.Close();
}

}  // namespace
}  // namespace vorn::test
