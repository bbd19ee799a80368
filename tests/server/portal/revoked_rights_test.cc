// A right taken away from a logged-in user counts from his next request on:
// an administrator taken out of the administrators' group keeps his session
// but none of its administrative commands, also after logging in again; a
// leader whose only group is removed loses the leader's menu.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using RevokedRightsTest = PortalTest;

TEST_F(RevokedRightsTest, AnAdministratorTakenOutOfGroupOneLosesHisCommandsAtOnce) {
  int b_id = AddUser("admin_b", "&usertype=1");
  int target = AddUser("target");
  int group = AddGroup("proj");
  const std::string t = std::to_string(target);
  std::string b = Login("admin_b", kAdminPassword);
  ASSERT_FALSE(b.empty());

  // Every administrative command of the rights table, each of which changes
  // nothing when refused. "{n}" makes each round's names unique; "{victim}"
  // is an account made for the round to be removed.
  const std::vector<std::string> commands = {
      "/getuserlist?sEcho=1",
      "/add_user?username=made_by_b{n}",
      "/remove_user?userid={victim}",
      "/disable_user?userid=" + t,
      "/enable_user?userid=" + t,
      "/set_password?userid=" + t + "&password=p&old_password=p",
      "/set_user_comment?note=by_b&userid=" + t,
      "/add_group?grouptype=1&groupname=made_by_b{n}",
      "/update_group_info?id=" + std::to_string(group) + "&name=proj",
      "/add_member?groupname=proj&membername=target&membertype=3",
      "/remove_member?groupname=proj&userid=" + t,
      "/get_member_list?groupname=proj",
      "/set_tag_list?groupname=proj&tag_name[]=t",
  };
  int round = 0;
  auto answers = [&](const std::string& session) {
    std::vector<std::string> lines;
    ++round;
    const std::string victim = std::to_string(AddUser("victim" + std::to_string(round)));
    for (std::string url : commands) {
      for (size_t at; (at = url.find("{n}")) != std::string::npos;)
        url.replace(at, 3, std::to_string(round));
      for (size_t at; (at = url.find("{victim}")) != std::string::npos;) url.replace(at, 8, victim);
      lines.push_back(Call(session, url).StatusLine());
    }
    return lines;
  };
  const std::vector<std::string> all_ok(commands.size(), kOk);
  const std::vector<std::string> all_refused(commands.size(), kBad);

  EXPECT_EQ(answers(b), all_ok);
  ASSERT_EQ(Admin("/remove_member?groupname=admin&userid=" + std::to_string(b_id)).Body(), ">OK");

  // The same session, without logging out: still logged in, no longer an
  // administrator.
  EXPECT_EQ(Call(b, "/set_user_comment?note=own").StatusLine(), kOk) << "the session ended";
  EXPECT_EQ(answers(b), all_refused);
  EXPECT_EQ(Admin("/getuserlist?sSearch=made_by_b").Body().find("made_by_b2"), std::string::npos);
  EXPECT_EQ(Call(b, "/navigator?id=1").Body().find("user_manager.htm"), std::string::npos);

  // Logging in again finds the online entry of the first session: it must
  // not bring the old role back.
  std::string again = Login("admin_b", kAdminPassword);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(answers(again), all_refused);
  EXPECT_EQ(answers(b), all_refused);
}

TEST_F(RevokedRightsTest, ALeaderWhoseOnlyGroupIsRemovedLosesTheLeadersMenu) {
  AddUser("lead");
  AddGroup("only");
  AddMember("only", "lead", 2);
  std::string lead = Login("lead", kFirstPassword);
  ASSERT_FALSE(lead.empty());
  const std::string leader_menu = Call(lead, "/navigator?id=1").Body();
  ASSERT_NE(leader_menu.find("group_manager.htm"), std::string::npos) << leader_menu;

  ASSERT_EQ(Admin("/remove_group?name=only").Body(), ">OK");
  std::string after = Call(lead, "/navigator?id=1").Body();
  EXPECT_NE(after, leader_menu) << "the leader's menu outlived his group";
  EXPECT_EQ(after.find("group_manager.htm"), std::string::npos) << after;
}

}  // namespace
}  // namespace vorn::test
