// Groups and members over HTTP against the real server: lists, group
// information, creating, renaming and removing groups, members and roles,
// with their messages, content types and log lines.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/portal/tag_lists.h"
#include "server/store/system_database.h"
#include "server/store/tag_dictionary.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using GroupDispatchTest = PortalTest;

TEST_F(GroupDispatchTest, GroupListsByTypeAndCaller) {
  int a = AddGroup("项目甲");
  int b = AddGroup("<b>beta</b>");
  AddUser("lead");
  AddMember("<b>beta</b>", "lead", 2);
  AddMember("项目甲", "lead", 1);
  std::string lead = Login("lead", kFirstPassword);

  struct Case {
    bool as_admin;
    std::string query;
    std::string body;
  };
  const std::string beta =
      "{\"id\":" + std::to_string(b) + ",\"name\":\"&lt;b&gt;beta&lt;\\/b&gt;\",\"note\":\"\"";
  const std::string alpha = "{\"id\":" + std::to_string(a) + ",\"name\":\"项目甲\",\"note\":\"\"";
  const std::vector<Case> cases = {
      {true, "type=0", "[" + alpha + "}," + beta + "}]"},
      {true, "type=1", "[" + alpha + "}," + beta + "}]"},   // all groups for an administrator
      {true, "type=2", "[]"},                               // his own groups: none but group 1
      {false, "type=0", "[" + alpha + "}," + beta + "}]"},  // the store's order of his groups
      {false, "type=1", "[" + beta + "}]"},
      {false, "type=2",
       "[" + alpha + ",\"role\":1,\"user_id\":2}," + beta + ",\"role\":2,\"user_id\":2}]"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.as_admin ? admin_ : lead, "/getgrouplist?" + c.query);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
    // Member order inside an object follows the names: id, name, note,
    // role, user_id.
    std::string expected = c.body;
    EXPECT_EQ(reply.Body(), expected) << (c.as_admin ? "admin " : "lead ") << c.query;
  }
  EXPECT_EQ(Admin("/getgrouplist").StatusLine(), kBad);
}

TEST_F(GroupDispatchTest, GroupInfoAnswersIdAndNoteAsPlainText) {
  int id = AddGroup("g");
  ASSERT_EQ(
      Admin("/update_group_info?id=" + std::to_string(id) + "&name=g&note=" + Escape("a/b<c>"))
          .Body(),
      ">OK");
  RawReply reply = Admin("/getgroupinfo?name=g");
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.Body(), "{\"id\":" + std::to_string(id) + ",\"note\":\"a\\/b&lt;c&gt;\"}");
  AddUser("outsider");
  EXPECT_EQ(Call(Login("outsider", kFirstPassword), "/getgroupinfo?name=g").StatusLine(), kBad);
  EXPECT_EQ(Admin("/getgroupinfo?name=nope").StatusLine(), kBad);
}

TEST_F(GroupDispatchTest, NewGroupNames) {
  struct Case {
    std::string query;
    std::string answer;  // ">" for a new id, "400" for a refusal
  };
  const std::vector<Case> cases = {
      {"grouptype=1&groupname=" + Escape("  项目 一  "), ">"},
      {"grouptype=1&groupname=" + Escape("项目 一"), "已存在同名的群组。"},
      {"grouptype=1&groupname=%20%20", "不正确的群组名称。"},
      {"grouptype=1&groupname=" + Escape("\u3000"), "不正确的群组名称。"},
      {"grouptype=1&groupname=bad%0d%0aline", "不正确的群组名称。"},
      {"grouptype=1&groupname=tab%09", "不正确的群组名称。"},
      {"grouptype=2&groupname=x", "400"},
      {"groupname=x", "400"},
      {"grouptype=1", "400"},
  };
  for (const Case& c : cases) {
    RawReply reply = Admin("/add_group?" + c.query);
    if (c.answer == "400") {
      EXPECT_EQ(reply.StatusLine(), kBad) << c.query;
      continue;
    }
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8") << c.query;
    EXPECT_EQ(reply.Body().substr(0, c.answer.size()), c.answer) << c.query;
  }
  EXPECT_EQ(Admin("/getgroupinfo?name=" + Escape("项目 一")).StatusLine(), kOk)
      << "the name is stored trimmed";
  std::string log = StopAndReadLog();
  EXPECT_NE(log.find("New group   项目 一   add by admin\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("New group bad"), std::string::npos) << log;
}

TEST_F(GroupDispatchTest, RenamingKeepsNamesUnique) {
  int a = AddGroup("alpha");
  AddGroup("beta");
  std::string id = std::to_string(a);
  EXPECT_EQ(Admin("/update_group_info?id=" + id + "&name=beta&note=changed").Body(),
            "已存在同名的群组。");
  EXPECT_EQ(Admin("/getgroupinfo?name=alpha").Body(), "{\"id\":" + id + ",\"note\":\"\"}")
      << "the note changed";
  EXPECT_EQ(Admin("/update_group_info?id=" + id + "&name=%20gamma%20&note=n").Body(), ">OK");
  EXPECT_EQ(Admin("/getgroupinfo?name=gamma").StatusLine(), kOk);
  EXPECT_EQ(Admin("/update_group_info?id=" + id + "&name=%20").StatusLine(), kBad);
  EXPECT_EQ(Admin("/update_group_info?id=" + id + "&name=x%0Ay").StatusLine(), kBad);
  EXPECT_EQ(Admin("/update_group_info?id=999&name=x").StatusLine(), kBad);
  // The administrators' group may be renamed by an administrator.
  EXPECT_EQ(Admin("/update_group_info?id=1&name=admins").Body(), ">OK");
  std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Group  gamma  updated by admin\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("beta updated"), std::string::npos);
}

TEST_F(GroupDispatchTest, MembersAndRoles) {
  AddGroup("proj");
  int lead_id = AddUser("lead");
  int tr_id = AddUser("tr");
  AddMember("proj", "lead", 2);
  std::string lead = Login("lead", kFirstPassword);
  struct Case {
    bool as_admin;
    std::string query;
    std::string status_or_body;
  };
  const std::vector<Case> cases = {
      {false, "membername=nobody&groupname=none&membertype=1", "用户不存在。"},  // before rights
      {false, "membername=tr&groupname=proj&membertype=1", ">OK"},
      {false, "membername=tr&groupname=proj&membertype=3", ">OK"},    // role change
      {false, "membername=lead&groupname=proj&membertype=1", ">OK"},  // own role kept
      {false, "membername=tr&groupname=proj&membertype=4", "400"},
      {false, "membername=tr&groupname=proj", "400"},
      {true, "membername=tr&groupname=admin&membertype=1", "400"},
      {false, "membername=tr&groupname=nope&membertype=1", "400"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.as_admin ? admin_ : lead, "/add_member?" + c.query);
    if (c.status_or_body == "400") {
      EXPECT_EQ(reply.StatusLine(), kBad) << c.query;
    } else {
      EXPECT_EQ(reply.Body(), c.status_or_body) << c.query;
      EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  RawReply list = Call(lead, "/get_member_list?groupname=proj");
  EXPECT_EQ(list.Header("Content-Type"), "application/json; charset=utf-8");
  std::string body = list.Body();
  EXPECT_NE(body.find("{\"id\":" + std::to_string(lead_id) + ",\"ip\":\"127.0.0.1\",\"login\":\""),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"name\":\"lead\",\"note\":\"\",\"role\":\"组长\",\"state\":\"正常\"}"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("{\"id\":" + std::to_string(tr_id) +
                      ",\"ip\":\"\",\"login\":\"\",\"name\":\"tr\",\"note\":\"\",\"role\":\"审校\","
                      "\"state\":\"正常\"}"),
            std::string::npos)
      << body;
  EXPECT_EQ(Admin("/get_member_list?groupname=admin").StatusLine(), kBad);

  // Removal: a leader cannot remove himself; a non-member is fine.
  EXPECT_EQ(
      Call(lead, "/remove_member?groupname=proj&userid=" + std::to_string(lead_id)).StatusLine(),
      kBad);
  EXPECT_EQ(Call(lead, "/remove_member?groupname=proj&userid=" + std::to_string(tr_id)).Body(),
            ">OK");
  EXPECT_EQ(Call(lead, "/remove_member?groupname=proj&userid=" + std::to_string(tr_id)).Body(),
            ">OK");
  EXPECT_EQ(Call(lead, "/remove_member?groupname=proj&userid=777").Body(), ">OK");
  EXPECT_EQ(Call(lead, "/get_member_list?groupname=proj").Body().find("\"tr\""), std::string::npos);

  // The administrators' group: role 1 may not take accounts out, role 2 may.
  int admin1 = AddUser("admin1", "&usertype=1");
  std::string plain_admin = Login("admin1", kAdminPassword);
  EXPECT_EQ(Call(plain_admin, "/remove_member?groupname=admin&userid=" + std::to_string(admin1))
                .StatusLine(),
            kBad);
  EXPECT_EQ(Call(plain_admin, "/getuserlist?sEcho=1").StatusLine(), kOk);
  EXPECT_EQ(Admin("/remove_member?groupname=admin&userid=" + std::to_string(admin1)).Body(), ">OK");
  // His rights went with the membership, at once.
  EXPECT_EQ(Call(plain_admin, "/getuserlist?sEcho=1").StatusLine(), kBad);
  EXPECT_EQ(Admin("/getuserlist?sSearch=admin1").Body().find("\"admin1\",\"admin\""),
            std::string::npos);

  std::string log = StopAndReadLog();
  for (const char* line :
       {"Add member lead to proj by admin\r\n", "Add member tr to proj by lead\r\n",
        "Update proj member tr settings by lead\r\n", "Remove proj member tr by lead\r\n",
        "Remove proj member UID777 by lead\r\n", "Remove admin member admin1 by admin\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("member lead settings"), std::string::npos) << "an unchanged role was logged";
}

// Nobody can make administrators once no enabled super administrator is
// left, so the last one cannot leave the administrators' group; another
// enabled one lets him go.
TEST_F(GroupDispatchTest, TheLastEnabledSuperAdministratorStays) {
  const std::string remove_self = "/remove_member?groupname=admin&userid=1";
  EXPECT_EQ(Admin(remove_self).StatusLine(), kBad);
  int second = AddUser("super2", "&usertype=2");
  ASSERT_EQ(Admin("/disable_user?userid=" + std::to_string(second)).Body(), ">OK");
  EXPECT_EQ(Admin(remove_self).StatusLine(), kBad)
      << "a disabled super administrator cannot log in";
  // Still an administrator with every right.
  EXPECT_EQ(AddUser("helper", "&usertype=1") > 0, true);

  ASSERT_EQ(Admin("/enable_user?userid=" + std::to_string(second)).Body(), ">OK");
  std::string super2 = Login("super2", kAdminPassword);
  ASSERT_FALSE(super2.empty());
  EXPECT_EQ(Admin(remove_self).Body(), ">OK");
  // Now super2 is the last one: he cannot leave either, and can still add
  // administrators.
  EXPECT_EQ(
      Call(super2, "/remove_member?groupname=admin&userid=" + std::to_string(second)).StatusLine(),
      kBad);
  EXPECT_EQ(Call(super2, "/add_user?username=admin3&usertype=2").Body().substr(0, 1), ">");
  std::string log = StopAndReadLog();
  EXPECT_EQ(log.find("Remove admin member super2"), std::string::npos) << log;
}

TEST_F(GroupDispatchTest, LeaderFlagFollowsMembershipAtOnce) {
  AddGroup("proj");
  AddUser("soon");
  std::string session = Login("soon", kFirstPassword);
  EXPECT_EQ(Call(session, "/navigator?id=1").Body().find("group_manager.htm"), std::string::npos);
  AddMember("proj", "soon", 2);
  EXPECT_NE(Call(session, "/navigator?id=1").Body().find("group_manager.htm"), std::string::npos);
}

TEST_F(GroupDispatchTest, RemovingAGroupTakesItsTagListAlong) {
  int id = AddGroup("gone");
  ASSERT_EQ(Admin("/set_tag_list?groupname=gone&tag_name[]=t1").Body(), ">OK");
  EXPECT_EQ(Admin("/remove_group?name=admin").StatusLine(), kBad);
  EXPECT_EQ(Admin("/remove_group?name=nope").StatusLine(), kBad);
  AddUser("plain");
  EXPECT_EQ(Call(Login("plain", kFirstPassword), "/remove_group?name=gone").StatusLine(), kBad);
  RawReply reply = Admin("/remove_group?name=gone");
  EXPECT_EQ(reply.Body(), ">OK");
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Admin("/getgroupinfo?name=gone").StatusLine(), kBad);
  EXPECT_NE(StopAndReadLog().find("Group gone removed by admin\r\n"), std::string::npos);

  CSystemDatabase database;
  ASSERT_TRUE(database.Open(server_.temp().Path("database/system.dbf")));
  ASSERT_TRUE(database.AttachThread());
  {
    CTagDictionary tags(&database);
    ASSERT_TRUE(tags.Load());
    std::vector<int32_t> ids;
    EXPECT_EQ(tags.DbGetTagList(GroupTagKey(id), &ids), 0) << "the removed group's tag list stayed";
  }
  database.DetachThread();
  database.Close();
}

// Removing a group stops its worker once the worker has nothing outstanding
// (it would otherwise keep the removed group's files open until the server
// stops): at once when it is idle, and after its last answer when the
// removal comes while a request is still counted. The thin stand-in worker
// holds that request until the test lets it go, so the removal lands in the
// state a client meets that removes the group the moment its last answer
// arrives, while the server still counts that request.
TEST_F(GroupDispatchTest, RemovingAGroupStopsItsIdleWorker) {
  ASSERT_TRUE(CopyFile(VORN_FAKE_WORKER_PATH, server_.temp().Path("tmworker.mod"), true));
  auto workers = [&] { return FindProcesses(server_.temp().Path("tmworker.mod")); };
  std::vector<int> groups;
  for (const char* name : {"kept", "idle", "busy"}) {
    groups.push_back(AddGroup(name));
    AddMember(name, "admin", 2);
    RawReply reply =
        Admin("/project/" + std::to_string(groups.back()) + "/new_tm_database?src=1&tar=2");
    ASSERT_EQ(reply.StatusLine(), kOk) << reply.Body();
  }
  ASSERT_EQ(workers().size(), 3u);
  EXPECT_EQ(Admin("/remove_group?name=idle").Body(), ">OK");
  EXPECT_TRUE(WaitFor([&] { return workers().size() == 2; }))
      << "the removed group's idle worker still runs";

  const std::string go = server_.temp().Path("go");
  const std::string query = "wait:" + go;
  RawReply held;
  std::thread client(
      [&] { held = Admin("/project/" + std::to_string(groups[2]) + "/query_tm?" + query); });
  EXPECT_TRUE(WaitFor([&] { return FileExists(go + ".read"); }));
  EXPECT_EQ(Admin("/remove_group?name=busy").Body(), ">OK");
  EXPECT_EQ(workers().size(), 2u) << "the worker ended before its last request was answered";
  ASSERT_TRUE(server_.temp().WriteFile("go", "go"));
  client.join();
  EXPECT_EQ(held.Body(), ">" + query);
  EXPECT_TRUE(WaitFor([&] { return workers().size() == 1; }))
      << "the removed group's worker still runs after its last answer";
  // The other group's worker answers as before.
  EXPECT_EQ(
      Admin("/project/" + std::to_string(groups[0]) + "/new_tm_database?src=1&tar=2").StatusLine(),
      kOk);
  EXPECT_EQ(workers().size(), 1u);
}

}  // namespace
}  // namespace vorn::test
