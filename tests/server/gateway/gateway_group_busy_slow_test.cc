// A group whose worker waits for an earlier one, through the real
// vornserver and the real tmworker: the request is answered 503 with the
// text that says why once it has waited the gateway's bound, the log says
// the same, and the worker that waited serves the group once the lock is
// let go. Each test waits out the bound (seconds).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "server/gateway/module_interface.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/server/vornserver/server_harness.h"

namespace vorn {
namespace {

using test::RawReply;
using test::WaitFor;

// The earlier worker is played by the test holding the group's lock, as a
// worker does that saves, or that was stopped or hangs while it holds it.
TEST(GatewayGroupBusySlowTest, ARequestBehindAHeldGroupLockIsAnsweredBusyAndServedOnceFree) {
  test::CServerHarness server;
  test::CTempFolder& temp = server.temp();
  ASSERT_TRUE(CopyFile(VORN_TMWORKER_PATH, temp.Path("tmworker.mod"), true));
  test::GatewayAccounts accounts;
  ASSERT_TRUE(test::PrepareAccounts(temp.path(), &accounts));
  server.WriteConfig("admin-pw");
  ASSERT_TRUE(server.StartServer());
  const std::string alice = test::Login(server.port(), "alice");
  ASSERT_FALSE(alice.empty());
  const std::string group = "/project/" + std::to_string(accounts.group_one);
  auto get = [&](const std::string& rest) {
    // Longer than the gateway's bound: without that bound the request
    // waits for the worker's own give-up, two minutes, and then ends with
    // no answer at all.
    return test::RawExchange(
        server.port(), "GET " + group + rest + " HTTP/1.0\r\n" + test::CookieHeader(alice) + "\r\n",
        CModuleInterface::kUnlinkedAnswerMs + 30000);
  };

  auto held = std::make_unique<CInstanceLock>();
  ASSERT_EQ(
      held->Acquire(temp.Path("database/GROUP" + std::to_string(accounts.group_one) + ".LCK")),
      CInstanceLock::Result::kAcquired);
  RawReply reply = get("/new_tm_database?src=1&tar=2");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(reply.Body(), kGroupBusyText);
  EXPECT_TRUE(WaitFor([&] {
    return server.ReadLog().find(std::string("Worker of group ") +
                                 std::to_string(accounts.group_one) + ": " + kGroupBusyText) !=
           std::string::npos;
  })) << server.ReadLog();
  const std::vector<int> waiting = test::FindProcesses(temp.Path("tmworker.mod"));
  ASSERT_EQ(waiting.size(), 1u);

  held.reset();
  reply = get("/new_tm_database?src=1&tar=2");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  reply = get("/store_tm?sl=1&tl=2&src=after&tar=x");
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
  EXPECT_EQ(test::FindProcesses(temp.Path("tmworker.mod")), waiting)
      << "the worker that waited serves the group";
  EXPECT_EQ(server.StopServer(), 1);
}

}  // namespace
}  // namespace vorn
