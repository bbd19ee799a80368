// Someone who knows a user's password logs in again and again, without a
// pause, from several addresses, while the password is changed: by an
// administrator ("/set_password?userid=") or by the user himself. A login
// whose check began before the change may be answered after it; no
// session such a login opened may serve once the change has answered, and
// the user who changed his own password keeps a session under the renewed
// id that the change's answer sets, even when those logins had replaced his
// (one session per user) while his change ran.
//
// Each round takes fresh addresses: an address that has just failed waits
// behind the others in the password checks, and would not race the change.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/server/portal/portal_harness.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

constexpr int kRacers = 3;
// Rounds of each kind of change: each races the change with whatever the
// password checks of the moment let through, so one round may miss.
constexpr int kRoundsPerChange = 3;
// The user's attempts to change his password before one finds his session:
// a login elsewhere may replace it before his change is read.
constexpr int kOwnChangeAttempts = 20;

class PasswordChangeRaceTest : public PortalTest {
 protected:
  struct Opened {
    std::string session;
    std::string from;
    bool operator<(const Opened& other) const {
      return std::tie(session, from) < std::tie(other.session, other.from);
    }
  };

  // Logins of `name` with `password` from each address, one after the other
  // without a pause, while `change` runs, and until it has answered; every
  // session they were given.
  template <typename Change>
  std::set<Opened> RaceLogins(const std::string& name, const std::string& password,
                              const std::vector<std::string>& addresses, Change change) {
    std::mutex mu;
    std::set<Opened> opened;                          // guarded by mu
    std::vector<int> logged_in(addresses.size(), 0);  // guarded by mu
    std::atomic<bool> stop{false};
    std::vector<std::thread> racers;
    for (size_t i = 0; i < addresses.size(); ++i) {
      racers.emplace_back([&, i] {
        while (!stop.load()) {
          const std::string session = Login(name, password, addresses[i].c_str());
          if (session.empty()) continue;
          std::lock_guard<std::mutex> lock(mu);
          opened.insert({session, addresses[i]});
          ++logged_in[i];
        }
      });
    }
    // Each has its session, and goes on logging in while the change runs.
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(mu);
      for (int count : logged_in) {
        if (count == 0) return false;
      }
      return true;
    }));
    change();
    stop = true;
    for (std::thread& racer : racers) racer.join();
    return opened;
  }

  // Whether `session` still serves from `from`: the user panel names its
  // user, and a note is written.
  bool Serves(const std::string& session, const std::string& from, const std::string& name) {
    const bool panel =
        Call(session, "/user_panel", "", from.c_str()).Body().find(name) != std::string::npos;
    const bool write =
        Call(session, "/set_user_comment?note=mine", "", from.c_str()).Body() == ">OK";
    return panel || write;
  }

  static std::vector<std::string> RoundAddresses(int round) {
    std::vector<std::string> addresses;
    for (int i = 0; i < kRacers; ++i)
      addresses.push_back("127.0." + std::to_string(round + 1) + "." + std::to_string(71 + i));
    return addresses;
  }
};

TEST_F(PasswordChangeRaceTest, NoSessionOfTheOldPasswordServesAfterTheChange) {
  constexpr const char* kName = "racer";
  constexpr const char* kChanger = "127.0.0.70";  // the user's own address
  const int id = AddUser(kName);
  std::string password = kFirstPassword;
  // His address has logged in before, as a user's own has: its checks are
  // not left behind the racers', whose addresses log in all the time.
  ASSERT_FALSE(Login(kName, password, kChanger).empty());
  for (int round = 0; round < 2 * kRoundsPerChange; ++round) {
    const bool own = round % 2 == 1;
    SCOPED_TRACE(std::string(own ? "the user's own change" : "an administrator's change") +
                 ", round " + std::to_string(round));
    const std::string changed = "changed-" + std::to_string(round);
    RawReply answer;
    std::set<Opened> opened = RaceLogins(kName, password, RoundAddresses(round), [&] {
      if (!own) {
        answer = Admin("/set_password?userid=" + std::to_string(id) + "&password=" + changed);
        return;
      }
      for (int attempt = 0; attempt < kOwnChangeAttempts; ++attempt) {
        const std::string session = Login(kName, password, kChanger);
        answer =
            Call(session, "/set_password?old_password=" + Escape(password) + "&password=" + changed,
                 "", kChanger);
        if (answer.StatusLine() != kBad) return;  // it found his session
      }
    });
    ASSERT_EQ(answer.Body(), ">OK");
    EXPECT_FALSE(opened.empty());
    for (const Opened& session : opened) {
      EXPECT_FALSE(Serves(session.session, session.from, kName))
          << "a session of the old password serves after the change, from " << session.from;
    }
    if (own) {
      const std::string renewed = SessionSetBy(answer);
      EXPECT_FALSE(renewed.empty()) << "the change left its user without a session";
      EXPECT_TRUE(Serves(renewed, kChanger, kName)) << "the renewed session does not serve";
    }
    password = changed;
  }
  // The account goes on with its last password.
  EXPECT_FALSE(Login(kName, password, kChanger).empty());
}

}  // namespace
}  // namespace vorn::test
