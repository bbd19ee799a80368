// A user's session ends (his own logout, an administrator disabling him)
// while other requests of his are still inside their handlers:
// "/set_password" spends two password checks before it writes its log line
// with the caller's name. The handlers' copies of the session must keep the
// user's online entry alive until they end, through the purge that the
// session's end or the next login sets off. Run under AddressSanitizer, a
// read of a purged entry ends the server; the test then sees it gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/portal/portal_harness.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

using PortalSessionEndTest = PortalTest;

constexpr const char* kWalker = "127.0.0.2";  // the user's own address

TEST_F(PortalSessionEndTest, LogoutAndDisableWhileTheSameUsersSetPasswordRuns) {
  // The online entries are purged at most every ten seconds: run past one
  // purge after the administrator's login in SetUp, and through two rounds
  // of each ending however long a round takes on a busy machine.
  constexpr auto kRunFor = std::chrono::milliseconds(12000);
  constexpr int kMinRounds = 4;
  int id = AddUser("walker");
  std::string session = Login("walker", kFirstPassword, kWalker);
  ASSERT_FALSE(session.empty());
  RawReply first =
      Call(session, "/set_password?old_password=" + std::string(kFirstPassword) + "&password=pw1",
           "", kWalker);
  ASSERT_EQ(first.Body(), ">OK");
  // The change renewed the session's id.
  ASSERT_EQ(Call(SessionSetBy(first), "/logout?x=1", "", kWalker).StatusLine(), kOk);

  std::mutex current_mu;
  std::string current;            // guarded by current_mu: the session the hammers use
  bool current_answered = false;  // guarded by current_mu: a change with it was answered
  std::atomic<bool> done{false};
  std::atomic<int> changed{0};
  std::atomic<int> unexpected{0};
  auto current_session = [&] {
    std::lock_guard<std::mutex> lock(current_mu);
    return current;
  };
  // Keeps password changes of the user running at all times, each with
  // whatever session he has at the moment, from his first on. A change
  // renews the session's id, which the others go on with.
  auto hammer = [&] {
    WaitFor([&] { return done.load() || !current_session().empty(); });
    while (!done.load()) {
      const std::string id_now = current_session();
      RawReply reply = Call(id_now, "/set_password?old_password=pw1&password=pw1", "", kWalker);
      if (reply.Body() == ">OK") {
        ++changed;
        std::lock_guard<std::mutex> lock(current_mu);
        if (id_now == current) {
          current_answered = true;
          if (!SessionSetBy(reply).empty()) current = SessionSetBy(reply);
        }
      } else if (reply.StatusLine() !=
                 kBad) {  // 400: the session was gone before the handler began
        ++unexpected;
      }
    }
  };
  std::vector<std::thread> hammers;
  for (int i = 0; i < 2; ++i) hammers.emplace_back(hammer);

  int rounds = 0;
  auto start = std::chrono::steady_clock::now();
  while (rounds < kMinRounds || std::chrono::steady_clock::now() - start < kRunFor) {
    {
      // Held through the login: a change that renews the session it finds
      // is adopted after it, never overwritten by it.
      std::lock_guard<std::mutex> lock(current_mu);
      current = Login("walker", "pw1", kWalker);
      current_answered = false;
    }
    if (current_session().empty()) {
      ++unexpected;
      break;
    }
    // The session ends once the hammers have had a change answered with it,
    // so that their next ones are inside their handlers.
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(current_mu);
      return current_answered;
    }));
    if (rounds % 2 == 0) {
      EXPECT_EQ(Call(current_session(), "/logout?x=1", "", kWalker).Body(), "OK");
    } else {
      EXPECT_EQ(Admin("/disable_user?userid=" + std::to_string(id)).Body(), ">OK");
      EXPECT_EQ(Admin("/enable_user?userid=" + std::to_string(id)).Body(), ">OK");
    }
    ++rounds;
  }
  done = true;
  for (auto& thread : hammers) thread.join();

  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(changed.load(), 0);
  EXPECT_GE(rounds, kMinRounds);
  ASSERT_TRUE(server_.process().IsRunning())
      << "the server died while sessions ended under running handlers";
  EXPECT_EQ(Call(admin_, "/version").StatusLine(), kOk);
  std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Update walker password by walker"), std::string::npos);
  EXPECT_NE(log.find("User walker logout from 127.0.0.2"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
