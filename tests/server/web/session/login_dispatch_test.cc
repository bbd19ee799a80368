#include "server/web/session/login_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/web/session/password_check_pool.h"
#include "server/web/session/session_store.h"
#include "server/web/web_server.h"
#include "tests/server/web/http_test_client.h"
#include "tests/server/web/session/fake_accounts.h"
#include "tests/server/web/test_server.h"
#include "tests/support/http_status_lines.h"

namespace vorn {
namespace {

using test::CFakeAccounts;
using test::RawReply;

using test::kBad;
using test::kOk;

// The real HTTP core with "/login" on the password-check pool, the fake
// accounts (whose checks a test can hold) and "/echo" as any other request.
class CLoginTestServer : public CWebServer {
 public:
  CLoginTestServer() : users_(&accounts_), login_(&sessions_, &users_, &accounts_, &checks_) {
    sessions_.Link(&users_, nullptr);
  }
  ~CLoginTestServer() override {
    // Held checks would keep the pool's threads from ending.
    accounts_.ReleaseChecks();
    Stop();
    checks_.Stop();
  }

  bool StartTest() {
    AddExactRoute("/login", &login_);
    AddExactRoute("/echo", &echo_);
    checks_.Start();
    return StartServer(0);
  }

  CFakeAccounts& accounts() { return accounts_; }
  CSessionStore& sessions() { return sessions_; }

  bool LogString(const std::string& text) override {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_.push_back(text);
    return true;
  }
  // The lines logged since the start or the last ForgetLog that hold `text`.
  int LoggedWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(log_mu_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  void ForgetLog() {
    std::lock_guard<std::mutex> lock(log_mu_);
    log_.clear();
  }

 private:
  CFakeAccounts accounts_;
  COnlineUserTable users_;
  CSessionStore sessions_;
  CPasswordCheckPool checks_;
  CLoginDispatch login_;
  test::CEchoDispatch echo_;
  std::mutex log_mu_;
  std::vector<std::string> log_;  // guarded by log_mu_
};

class LoginDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.StartTest()); }

  RawReply Login(const char* from, const std::string& name, const std::string& password,
                 int timeout_ms = 10000) {
    return test::RawExchange(
        server_.port(),
        "GET /login?username=" + name + "&password=" + password + " HTTP/1.0\r\n\r\n", timeout_ms,
        from);
  }

  CLoginTestServer server_;
};

// Password checks are slow; while logins from more addresses than the
// engine has threads are being checked, any other request is still
// answered at once.
TEST_F(LoginDispatchTest, OtherRequestsAreAnsweredWhileLoginsAreChecked) {
  CFakeAccounts& accounts = server_.accounts();
  accounts.HoldChecks();
  std::vector<std::future<RawReply>> logins;
  for (int i = 0; i < 4; ++i) {
    std::string from = "127.0.0." + std::to_string(10 + i);
    logins.push_back(std::async(std::launch::async,
                                [this, from] { return Login(from.c_str(), "alice", "wrong"); }));
  }
  ASSERT_TRUE(accounts.WaitStarted(CPasswordCheckPool::kThreads));

  // Generous: a loaded machine is slow; the held checks never end alone.
  RawReply echo = test::RawExchange(server_.port(), "GET /echo?x=1 HTTP/1.0\r\n\r\n", 5000);
  EXPECT_EQ(echo.StatusLine(), kOk) << "a request waited for the password checks";

  accounts.ReleaseChecks();
  for (auto& login : logins) EXPECT_EQ(login.get().StatusLine(), kBad);
  EXPECT_EQ(accounts.checks.load(), 4) << "each address got its own check, in turn";
}

// Two attempts from one address that arrive together must not both pass
// the block: the second waits for the first and then meets the block the
// first one's failure set, even with the right password, without a check.
TEST_F(LoginDispatchTest, SecondAttemptFromAnAddressWaitsForTheFirstAndMeetsItsBlock) {
  CFakeAccounts& accounts = server_.accounts();
  accounts.HoldChecks();
  auto first =
      std::async(std::launch::async, [this] { return Login("127.0.0.20", "alice", "wrong"); });
  ASSERT_TRUE(accounts.WaitStarted(1));
  auto second =
      std::async(std::launch::async, [this] { return Login("127.0.0.20", "alice", "ecila"); });
  // Not a timed goal: only a chance for a second check to begin.
  bool second_checked = accounts.WaitStarted(2, 500);
  accounts.ReleaseChecks();
  EXPECT_FALSE(second_checked) << "both attempts reached the password check at once";
  EXPECT_EQ(first.get().StatusLine(), kBad);
  EXPECT_EQ(second.get().StatusLine(), kBad)
      << "the second attempt passed the block the first one set";
  EXPECT_EQ(accounts.checks.load(), 1);

  // The failure blocks its address only.
  EXPECT_EQ(Login("127.0.0.21", "alice", "ecila").StatusLine(), kOk);
}

// An address that logged in lately is checked at once, on the thread kept
// for such addresses, while new addresses that have not failed yet hold
// every other thread; one never seen waits its turn.
TEST_F(LoginDispatchTest, AKnownAddressIsCheckedWhileNewOnesHoldTheOtherThreads) {
  ASSERT_EQ(Login("127.0.0.30", "alice", "ecila").StatusLine(), kOk);
  CFakeAccounts& accounts = server_.accounts();
  const int before = accounts.checks.load();
  accounts.HoldChecks();
  std::vector<std::future<RawReply>> strangers;
  for (int i = 0; i < 4; ++i) {
    std::string from = "127.0.0." + std::to_string(40 + i);
    strangers.push_back(std::async(std::launch::async,
                                   [this, from] { return Login(from.c_str(), "alice", "wrong"); }));
  }
  ASSERT_TRUE(accounts.WaitStarted(before + CPasswordCheckPool::kThreads));
  auto known =
      std::async(std::launch::async, [this] { return Login("127.0.0.30", "alice", "ecila"); });
  EXPECT_TRUE(accounts.WaitStarted(before + CPasswordCheckPool::kThreads + 1))
      << "the known address waited behind the new ones";
  auto unknown =
      std::async(std::launch::async, [this] { return Login("127.0.0.50", "alice", "ecila"); });
  // Not a timed goal: only a chance for a check to begin.
  EXPECT_FALSE(accounts.WaitStarted(before + CPasswordCheckPool::kThreads + 2, 500))
      << "a new address's check began beside the held ones";
  accounts.ReleaseChecks();
  EXPECT_EQ(known.get().StatusLine(), kOk);
  EXPECT_EQ(unknown.get().StatusLine(), kOk);
  for (auto& stranger : strangers) EXPECT_EQ(stranger.get().StatusLine(), kBad);
}

// Right logins sent together from one address are all answered, one after
// the other, with the one session.
TEST_F(LoginDispatchTest, RightLoginsTogetherFromOneAddressShareTheSession) {
  std::vector<std::future<RawReply>> logins;
  for (int i = 0; i < 4; ++i) {
    logins.push_back(
        std::async(std::launch::async, [this] { return Login("127.0.0.25", "alice", "ecila"); }));
  }
  std::set<std::string> ids;
  for (auto& login : logins) {
    RawReply reply = login.get();
    EXPECT_EQ(reply.StatusLine(), kOk);
    ids.insert(reply.Body());
  }
  EXPECT_EQ(ids.size(), 1u);
}

// A finished attempt, good or bad, frees its address for the next one.
TEST_F(LoginDispatchTest, AttemptsOneAfterTheOtherFromOneAddress) {
  RawReply first = Login("127.0.0.30", "alice", "ecila");
  RawReply second = Login("127.0.0.30", "alice", "ecila");
  ASSERT_EQ(first.StatusLine(), kOk);
  ASSERT_EQ(second.StatusLine(), kOk);
  EXPECT_EQ(first.Body(), second.Body()) << "one session per user and address";
  EXPECT_EQ(Login("127.0.0.31", "nobody", "x").StatusLine(), kBad);
  EXPECT_EQ(server_.accounts().decoy_checks.load(), 1);
}

// A change of the account between a login's reading of the password and
// its session: the login checked the account as it was, held right after
// reading it, while the change ended the account's sessions. Whether an
// administrator changed the password (no session kept), the user himself
// (his own goes on under a new id), or an administrator disabled or removed
// the account, the held logins must answer as a wrong password (and a
// disabled account) does, open no session, leave the changer's renewed one
// alone, and the log must say which change refused them. Enabled again, the
// account logs in.
TEST_F(LoginDispatchTest, LoginsThatCheckedBeforeAnAccountChangeOpenNoSessionAfterIt) {
  enum class Change { kAdminPassword, kOwnPassword, kDisable, kRemove };
  struct Case {
    const char* what;
    Change change;
    const char* racers[2];  // fresh each: a refused login blocks its address for a while
    const char* logged;     // the refusal's reason in the log
  };
  const Case kCases[] = {
      {"an administrator's change",
       Change::kAdminPassword,
       {"127.0.0.51", "127.0.0.52"},
       "password changed while it was checked"},
      {"the user's own change",
       Change::kOwnPassword,
       {"127.0.0.53", "127.0.0.54"},
       "password changed while it was checked"},
      {"a disable",
       Change::kDisable,
       {"127.0.0.55", "127.0.0.56"},
       "account disabled while its password was checked"},
      {"a removal",
       Change::kRemove,
       {"127.0.0.57", "127.0.0.58"},
       "account removed while its password was checked"},
  };
  constexpr const char* kChanger = "127.0.0.50";
  constexpr uint32_t kChangerAddress = 0x3200007F;  // as the socket gives it: first octet lowest
  constexpr int32_t kAlice = 2;
  CFakeAccounts& accounts = server_.accounts();
  CSessionStore& sessions = server_.sessions();
  server_.SetLogRefusals(true);
  // What a wrong password and a disabled account get, from addresses that
  // play no other part.
  const RawReply wrong = Login("127.0.0.59", "alice", "wrong");
  ASSERT_EQ(wrong.StatusLine(), kBad);
  const RawReply disabled = Login("127.0.0.60", "bob", "bob");
  ASSERT_EQ(disabled.StatusLine(), wrong.StatusLine());
  ASSERT_EQ(disabled.Body(), wrong.Body());

  std::string old_password = "ecila";
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool own_change = c.change == Change::kOwnPassword;
    const std::string new_password = "changed" + std::to_string(++round);
    const RawReply own = Login(kChanger, "alice", old_password);
    ASSERT_EQ(own.StatusLine(), kOk);

    accounts.HoldChecks();
    const int before = accounts.started();
    std::vector<std::future<RawReply>> racers;
    for (const char* from : c.racers) {
      racers.push_back(std::async(std::launch::async, [this, from, old_password] {
        return Login(from, "alice", old_password);
      }));
    }
    // Both checks have read the account as it was and wait.
    ASSERT_TRUE(accounts.WaitStarted(before + 2));
    switch (c.change) {
      case Change::kAdminPassword:
      case Change::kOwnPassword: {
        const uint64_t generation = accounts.ChangePassword(kAlice, new_password);
        const std::string renewed = sessions.EndUserSessions(
            kAlice, own_change ? own.Body() : std::string(), kChangerAddress, generation);
        EXPECT_EQ(renewed.empty(), !own_change);
        old_password = new_password;
        break;
      }
      case Change::kDisable:
        sessions.RemoveUserSession(kAlice, SessionEnd::Of(SessionEnd::kDisabled, "admin"),
                                   accounts.SetDisabled(kAlice, true));
        break;
      case Change::kRemove:
        sessions.RemoveUserSession(kAlice, SessionEnd::Of(SessionEnd::kRemoved, "admin"),
                                   accounts.Remove(kAlice));
        break;
    }
    accounts.ReleaseChecks();

    for (auto& racer : racers) {
      const RawReply reply = racer.get();
      EXPECT_EQ(reply.StatusLine(), wrong.StatusLine());
      EXPECT_EQ(reply.Body(), wrong.Body()) << "a refused login was told apart";
    }
    EXPECT_EQ(sessions.size(), own_change ? 1u : 0u) << "a held login opened a session";
    EXPECT_EQ(server_.LoggedWith(c.logged), 2) << "the refusals' log";
    server_.ForgetLog();
    if (c.change == Change::kDisable) {
      // Checked after the enable: the account logs in again.
      accounts.SetDisabled(kAlice, false);
      EXPECT_EQ(Login("127.0.0.61", "alice", old_password).StatusLine(), kOk);
      EXPECT_EQ(sessions.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vorn
