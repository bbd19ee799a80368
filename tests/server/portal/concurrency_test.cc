// Both engine threads run the portal's handlers at once: members come and
// go and groups are renamed while others read menus and lists. Every answer
// must be a whole, permitted one, and the store must end as the last
// changes left it.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

using PortalConcurrencyTest = PortalTest;

TEST_F(PortalConcurrencyTest, ChangesAndReadsFromTwoClientsAtOnce) {
  constexpr int kRounds = 40;
  int group = AddGroup("shared");
  AddUser("reader");
  AddUser("writer");
  AddMember("shared", "reader", 1);
  std::string reader = Login("reader", kFirstPassword);
  ASSERT_FALSE(reader.empty());
  std::atomic<int> bad{0};
  std::thread changes([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string role = std::to_string(1 + i % 3);
      if (Admin("/add_member?groupname=shared&membername=writer&membertype=" + role).Body() !=
          ">OK")
        ++bad;
      if (Admin("/update_group_info?id=" + std::to_string(group) + "&name=shared&note=n" +
                std::to_string(i))
              .Body() != ">OK") {
        ++bad;
      }
      if (Admin("/set_tag_list?groupname=shared&tag_name[]=t" + std::to_string(i)).Body() != ">OK")
        ++bad;
    }
  });
  std::thread reads([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (const char* url : {"/navigator?id=2", "/getgroupinfo?name=shared",
                              "/get_tag_list?groupname=shared", "/getgrouplist?type=0"}) {
        if (Call(reader, url).StatusLine() != kOk) ++bad;
      }
      if (Admin("/get_member_list?groupname=shared").StatusLine() != kOk) ++bad;
    }
  });
  changes.join();
  reads.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(
      Admin("/getgroupinfo?name=shared").Body(),
      "{\"id\":" + std::to_string(group) + ",\"note\":\"n" + std::to_string(kRounds - 1) + "\"}");
  EXPECT_EQ(Admin("/get_tag_list?groupname=shared").Body(),
            "[{\"name\":\"t" + std::to_string(kRounds - 1) + "\"}]");
  std::string members = Admin("/get_member_list?groupname=shared").Body();
  const char* const kRoleNames[] = {"译员", "组长", "审校"};
  EXPECT_NE(members.find("\"name\":\"writer\",\"note\":\"\",\"role\":\"" +
                         std::string(kRoleNames[(kRounds - 1) % 3])),
            std::string::npos)
      << members;
}

// An office behind one address logs in at the start of the day: ten
// people at the same moment, each with the right password, all get in,
// each with a session of his own.
TEST_F(PortalConcurrencyTest, TenRightLoginsAtOnceFromOneAddressAllSucceed) {
  constexpr int kPeople = 10;
  constexpr const char* kOffice = "127.0.0.4";
  for (int i = 0; i < kPeople; ++i) AddUser("clerk" + std::to_string(i));
  std::vector<std::string> sessions(kPeople);
  std::vector<std::thread> logins;
  std::atomic<int> ready{0};
  for (int i = 0; i < kPeople; ++i) {
    logins.emplace_back([&, i] {
      // All ten sockets send once every thread is there.
      ++ready;
      while (ready.load() < kPeople) std::this_thread::yield();
      sessions[i] = Login("clerk" + std::to_string(i), kFirstPassword, kOffice);
    });
  }
  for (std::thread& login : logins) login.join();
  std::set<std::string> distinct;
  for (int i = 0; i < kPeople; ++i) {
    EXPECT_FALSE(sessions[i].empty()) << "clerk" << i << " was refused";
    distinct.insert(sessions[i]);
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kPeople));
  for (int i = 0; i < kPeople; ++i) {
    EXPECT_EQ(Call(sessions[i], "/getgrouplist?type=0", "", kOffice).StatusLine(), kOk)
        << "clerk" << i;
  }
}

}  // namespace
}  // namespace vorn::test
