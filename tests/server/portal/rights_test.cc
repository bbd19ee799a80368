// Who may call which handler: the super administrator, an administrator,
// a project leader, a member, a logged-in user without any role, and a
// caller without a session, against every handler of user and group
// administration. A refusal is the 400 answer; a permitted call answers
// 200 (a message included).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using RightsTest = PortalTest;

TEST_F(RightsTest, EveryHandlerByCallerKind) {
  const std::vector<std::string> callers = {"super",  "admin1", "leader",
                                            "member", "none",   "nosession"};
  int group = AddGroup("proj");
  int target = AddUser("target");
  AddUser("admin1", "&usertype=1");
  AddUser("leader");
  AddUser("member");
  AddUser("none");
  AddMember("proj", "leader", 2);
  AddMember("proj", "member", 1);
  std::map<std::string, int> own_account;
  for (const std::string& who : callers) {
    own_account[who] = AddUser("ru_" + who);
    AddGroup("rg_" + who);
  }
  AddMember("rg_leader", "leader", 2);
  std::map<std::string, std::string> sessions = {{"super", admin_},
                                                 {"admin1", Login("admin1", kAdminPassword)},
                                                 {"leader", Login("leader", kFirstPassword)},
                                                 {"member", Login("member", kFirstPassword)},
                                                 {"none", Login("none", kFirstPassword)},
                                                 {"nosession", ""}};
  const std::string t = std::to_string(target);
  const std::string g = std::to_string(group);
  struct Case {
    std::string url;      // "{who}" and "{ru}" are replaced per caller
    std::string allowed;  // one letter per caller: super, admin1, leader, member, none, no session
  };
  const std::vector<Case> cases = {
      {"/getuserlist?sEcho=1", "YY----"},
      {"/add_user?username=u_{who}", "YY----"},
      {"/remove_user?userid={ru}", "YY----"},
      {"/disable_user?userid=" + t, "YY----"},
      {"/enable_user?userid=" + t, "YY----"},
      {"/set_password?userid=" + t + "&password=p&old_password=p", "YY----"},
      {"/set_password?old_password=&password=", "YYYYY-"},
      {"/set_user_comment?note=x&userid=" + t, "YY----"},
      {"/set_user_comment?note=own", "YYYYY-"},
      {"/getgrouplist?type=0", "YYYYY-"},
      {"/getgroupinfo?name=proj", "YYYY--"},
      {"/add_group?grouptype=1&groupname=g_{who}", "YY----"},
      {"/remove_group?name=rg_{who}", "YY----"},
      {"/update_group_info?id=" + g + "&name=proj", "YYY---"},
      {"/add_member?groupname=proj&membername=target&membertype=3", "YYY---"},
      {"/remove_member?groupname=proj&userid=" + t, "YYY---"},
      {"/get_member_list?groupname=proj", "YYY---"},
      {"/get_tag_list?groupname=proj", "YYYY--"},
      {"/set_tag_list?groupname=proj&tag_name[]=t", "YYY---"},
      {"/navigator?id=1", "YYYYY-"},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < callers.size(); ++i) {
      const std::string& who = callers[i];
      std::string url = c.url;
      for (size_t at; (at = url.find("{who}")) != std::string::npos;) url.replace(at, 5, who);
      for (size_t at; (at = url.find("{ru}")) != std::string::npos;)
        url.replace(at, 4, std::to_string(own_account[who]));
      RawReply reply = Call(sessions[who], url);
      EXPECT_EQ(reply.StatusLine(), c.allowed[i] == 'Y' ? kOk : kBad) << who << " " << url << "\n"
                                                                      << reply.Body();
    }
  }
}

}  // namespace
}  // namespace vorn::test
