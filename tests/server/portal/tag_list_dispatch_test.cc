// Tag lists over HTTP against the real server: which list a request names,
// who may read and replace it, the escaping and the log lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using TagListDispatchTest = PortalTest;

TEST_F(TagListDispatchTest, OwnListKeepsOrderDuplicatesAndSkipsBlanks) {
  // Four names go in and three come out. The first is trimmed of its outer spaces, the two-space
  // one is dropped, and the last stays although it repeats the first. %26 keeps the ampersand
  // inside the third name, where a bare one would start a new parameter; other=x adds nothing to
  // the list.
  RawReply set =
      Admin("/set_tag_list?user=current&tag_name[]=" + Escape(" 术语 ") +
            "&tag_name[]=%20%20&tag_name[]=a%26b&tag_name[]=" + Escape("术语") + "&other=x");
  EXPECT_EQ(set.Body(), ">OK");
  EXPECT_EQ(set.Header("Content-Type"), "text/plain; charset=utf-8");
  RawReply get = Admin("/get_tag_list?user=current");
  EXPECT_EQ(get.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(get.Body(), "[{\"name\":\"术语\"},{\"name\":\"a&amp;b\"},{\"name\":\"术语\"}]");
  // With encode=text the same stored name comes back with a bare ampersand, so the HTML escaping
  // above is applied on reading and is not part of what is stored.
  EXPECT_EQ(Admin("/get_tag_list?user=current&encode=text").Body(),
            "[{\"name\":\"术语\"},{\"name\":\"a&b\"},{\"name\":\"术语\"}]");
  // No tag at all empties the list.
  EXPECT_EQ(Admin("/set_tag_list?user=current").Body(), ">OK");
  EXPECT_EQ(Admin("/get_tag_list?user=current").Body(), "[]");
  // Reading the log stops the server, so this has to follow the last request.
  std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Update user tag_list by admin\r\n"), std::string::npos) << log;
}

TEST_F(TagListDispatchTest, WhoMayReadAndReplaceWhichList) {
  int g = AddGroup("proj");
  AddUser("lead");
  AddUser("member");
  AddUser("outsider");
  // The last argument separates the two members: with 2 lead may replace the group's list, with 1
  // member may only read it.
  AddMember("proj", "lead", 2);
  AddMember("proj", "member", 1);
  // The order here must match kCallers and the columns of Case::allowed, since one index walks all
  // three. The empty session stands for a caller who has not logged in.
  std::string sessions[] = {admin_, Login("lead", kFirstPassword), Login("member", kFirstPassword),
                            Login("outsider", kFirstPassword), ""};
  const char* const kCallers[] = {"admin", "lead", "member", "outsider", "none"};
  std::string gid = std::to_string(g);
  struct Case {
    std::string url;
    bool allowed[5];  // admin, lead, member, outsider, no session
  };
  // The last four rows fail even for admin: they name no list at all, as with an account's name
  // given as a group or a user value other than "current".
  const std::vector<Case> cases = {
      {"/get_tag_list?groupname=proj", {true, true, true, false, false}},
      {"/get_tag_list?groupid=" + gid, {true, true, true, false, false}},
      {"/get_tag_list?groupid=public", {true, true, true, true, false}},
      {"/get_tag_list?user=current", {true, true, true, true, false}},
      {"/set_tag_list?groupname=proj&tag_name[]=x", {true, true, false, false, false}},
      {"/set_tag_list?groupid=" + gid + "&tag_name[]=x", {true, true, false, false, false}},
      {"/set_tag_list?groupid=public&tag_name[]=x", {true, false, false, false, false}},
      {"/set_tag_list?user=current&tag_name[]=x", {true, true, true, true, false}},
      {"/get_tag_list?groupname=nobody", {false, false, false, false, false}},
      {"/get_tag_list?groupid=0", {false, false, false, false, false}},
      {"/get_tag_list?groupname=admin", {false, false, false, false, false}},
      {"/get_tag_list?user=me", {false, false, false, false, false}},
  };
  // Allowed set requests really replace lists as the loop runs, but only status lines are
  // compared, so the order of rows does not affect the results.
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Call(sessions[i], c.url).StatusLine(), c.allowed[i] ? kOk : kBad)
          << kCallers[i] << " " << c.url;
    }
  }
  std::string log = StopAndReadLog();
  EXPECT_NE(log.find("Update group proj tag_list by lead\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Update group public tag_list by admin\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::test
