// Replies of the worker that the server cannot answer, through the real
// vornserver with the thin stand-in worker: the client sees the connection
// close without an answer, as for a reply that never came, and the server's
// log gets one error line per reply with the route and the user, also with
// the refusal log off.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/server/gateway/gateway_test_util.h"

namespace vorn {
namespace {

TEST(AnswerFailureTest, AReplyThatCannotBeAnsweredWritesOneErrorLine) {
  test::CServerHarness server;
  ASSERT_TRUE(CopyFile(VORN_FAKE_WORKER_PATH, server.temp().Path("tmworker.mod"), true));
  test::GatewayAccounts accounts;
  ASSERT_TRUE(test::PrepareAccounts(server.temp().path(), &accounts));
  server.set_log_refusals(false);
  server.WriteConfig("admin-pw");
  ASSERT_TRUE(server.StartServer());
  const std::string alice = test::Login(server.port(), "alice");
  ASSERT_FALSE(alice.empty());
  const std::string project = "/project/" + std::to_string(accounts.group_one);
  const std::string user = " user " + std::to_string(accounts.alice) + ": ";

  struct Case {
    std::string command;  // with the query the stand-in reads as what to answer
    std::string line;     // the log line from "Error " on
  };
  const std::vector<Case> cases = {
      // A record page whose row count promises far more than follows.
      {"get_tm_records?reply:80000001:x",
       "Error GET " + project + "/get_tm_records" + user +
           "the worker's reply 0x80000001 to get_tm_record cannot be read"},
      {"query_tm?reply:80001002:x",
       "Error GET " + project + "/query_tm" + user +
           "the worker answered query_tm with the reply type 0x80001002, which is not that "
           "command's reply"},
      {"query_mt?reply:10003:x", "Error GET " + project + "/query_mt" + user +
                                     "the worker's reply has the unknown type 0x10003"},
  };
  for (const Case& c : cases) {
    test::RawReply reply = test::GetAs(server.port(), alice, project + "/" + c.command);
    EXPECT_EQ(reply.bytes, "") << c.command;
    EXPECT_EQ(reply.error, 0) << c.command;
  }
  // The worker and its link go on serving.
  EXPECT_EQ(test::GetAs(server.port(), alice, project + "/query_tm?after").Body(), ">after");

  ASSERT_EQ(server.StopServer(), 1);
  std::vector<std::string> errors;
  std::istringstream log(server.ReadLog());
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("Error ");
    if (at == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    errors.push_back(line.substr(at));
  }
  ASSERT_EQ(errors.size(), cases.size()) << server.ReadLog();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errors[i], cases[i].line);
}

}  // namespace
}  // namespace vorn
