#include "server/web/session/session_store.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "server/web/session/online_user.h"

namespace vorn {
namespace {

constexpr uint32_t kHome = 0x0100007F;   // 127.0.0.1
constexpr uint32_t kOther = 0x0200007F;  // 127.0.0.2

// Accounts by name; the password of each is its name reversed.
class CFakeAccounts : public CAccountDirectoryInterface {
 public:
  CFakeAccounts() {
    Add(1, u"admin", 0);
    Add(2, u"alice", 0);
    Add(3, u"bob", kUserStateDisabled);
  }
  void Add(int32_t id, const std::u16string& name, int32_t state) {
    LoginAccount account;
    account.id = id;
    account.name = name;
    account.state = state;
    accounts_[name] = account;
  }
  bool CopyUserByName(const std::u16string& name, LoginAccount* account) override {
    auto it = accounts_.find(name);
    if (it == accounts_.end()) return false;
    *account = it->second;
    return true;
  }
  bool CheckPassword(int32_t user_id, const char* password) override {
    for (const auto& [name, account] : accounts_) {
      if (account.id != user_id) continue;
      std::string expected(name.rbegin(), name.rend());
      return password != nullptr && expected == password;
    }
    return false;
  }
  int32_t GetAdminRole(int32_t user_id) override {
    auto it = admin_roles.find(user_id);
    return it == admin_roles.end() ? 0 : it->second;
  }
  bool IsLeaderOfAnyGroup(int32_t user_id) override { return leaders.count(user_id) != 0; }
  bool GetUserNote(int32_t user_id, std::u16string* note) override {
    *note = u"note of " + std::u16string(1, static_cast<char16_t>('0' + user_id));
    return true;
  }
  int32_t SetLoginInfo(int32_t, PackedTime, uint32_t) override { return 0; }

  std::map<int32_t, int32_t> admin_roles = {{1, 2}};
  std::set<int32_t> leaders = {1};

 private:
  std::map<std::u16string, LoginAccount> accounts_;
};

class SessionStoreTest : public ::testing::Test {
 protected:
  SessionStoreTest() : tick_(5000000), users_(&accounts_) {
    store_.Link(&users_, [this](const std::set<int32_t>& ids) {
      std::lock_guard<std::mutex> lock(released_mu_);
      released_.insert(ids.begin(), ids.end());
    });
  }

  std::string Open(const char* name, const char* password, uint32_t address) {
    COnlineUser* user = users_.Login(name, password);
    if (user == nullptr) return std::string();
    CSessionInfo record;
    record.online_user = user;
    return store_.CreateSession(record, address);
  }

  CScopedFakeTick tick_;
  CFakeAccounts accounts_;
  COnlineUserTable users_;
  CSessionStore store_;
  std::mutex released_mu_;  // the release runs on the removing thread
  std::set<int32_t> released_;
};

TEST(SessionIdTest, LowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(FormatSessionId(0), "0");
  EXPECT_EQ(FormatSessionId(0xABC), "abc");
  EXPECT_EQ(FormatSessionId(0x0123456789ABCDEFull), "123456789abcdef");
  EXPECT_EQ(FormatSessionId(0xFFFFFFFFFFFFFFFFull), "ffffffffffffffff");
}

TEST_F(SessionStoreTest, IdleForJustUnderThirtyMinutesKeepsTheSessionAtThirtyItEnds) {
  std::string id = Open("alice", "ecila", kHome);
  ASSERT_FALSE(id.empty());
  CSessionInfo record;
  tick_.Advance(CSessionStore::kSessionIdleMs - 1);  // 29:59.999
  ASSERT_NE(store_.Find(id, &record), nullptr);
  EXPECT_EQ(record.client_ipv4, kHome);
  EXPECT_EQ(record.online_user->name(), "alice");
  tick_.Advance(CSessionStore::kSessionIdleMs - 1000);  // refreshed by the lookup: still there
  ASSERT_NE(store_.Find(id, &record), nullptr);
  tick_.Advance(CSessionStore::kSessionIdleMs);
  EXPECT_EQ(store_.Find(id, &record), nullptr);
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(SessionStoreTest, ExpiryAcrossTheTickWrap) {
  tick_.Set(0xFFFFFFFFu - 1000);
  std::string id = Open("alice", "ecila", kHome);
  CSessionInfo record;
  tick_.Advance(CSessionStore::kSessionIdleMs - 1);
  EXPECT_NE(store_.Find(id, &record), nullptr);
  tick_.Advance(CSessionStore::kSessionIdleMs);
  EXPECT_EQ(store_.Find(id, &record), nullptr);
}

TEST_F(SessionStoreTest, OneSessionPerUserAndAddress) {
  std::string first = Open("alice", "ecila", kHome);
  std::string id;
  EXPECT_TRUE(store_.FindUserSession(&id, 2, kHome));
  EXPECT_EQ(id, first);
  EXPECT_FALSE(store_.FindUserSession(&id, 2, kOther));
  EXPECT_FALSE(store_.FindUserSession(&id, 1, kHome));
  store_.RemoveUserSession(2);
  EXPECT_EQ(store_.size(), 0u);
  CSessionInfo record;
  EXPECT_EQ(store_.Find(first, &record), nullptr);
}

TEST_F(SessionStoreTest, LoginRefusalsAndSharedOnlineEntries) {
  EXPECT_EQ(users_.Login("alice", "wrong"), nullptr);
  EXPECT_EQ(users_.Login("alice", nullptr), nullptr);
  EXPECT_EQ(users_.Login("nobody", "ydobon"), nullptr);
  EXPECT_EQ(users_.Login("bob", "bob"), nullptr) << "a disabled account logged in";
  COnlineUser* a = users_.Login("admin", "nimda");
  COnlineUser* b = users_.Login("admin", "nimda");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ref_count(), 2);
  EXPECT_TRUE(a->HasAdminRole());
  EXPECT_TRUE(a->leader());
  EXPECT_EQ(a->note(), u"");
  users_.Refresh(1);
  EXPECT_EQ(a->note(), u"note of 1");
  a->Release();
  b->Release();
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  users_.Purge();
  EXPECT_EQ(users_.size(), 0u);
}

// The online entry keeps the rights it was given; a change in the store
// reaches it through Refresh, and a login that finds the entry of an older
// session loads them again, so neither keeps a right that is gone nor
// misses one that came back.
TEST_F(SessionStoreTest, RightsFollowTheStoreOnRefreshAndOnLoginAgain) {
  accounts_.admin_roles[2] = 1;
  accounts_.leaders.insert(2);
  COnlineUser* first = users_.Login("alice", "ecila");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->HasAdminRole());
  EXPECT_TRUE(first->leader());

  accounts_.admin_roles.erase(2);
  accounts_.leaders.erase(2);
  users_.Refresh(2);
  EXPECT_FALSE(first->HasAdminRole());
  EXPECT_FALSE(first->leader());

  accounts_.admin_roles[2] = 2;
  accounts_.leaders.insert(2);
  COnlineUser* second = users_.Login("alice", "ecila");
  ASSERT_EQ(second, first) << "one entry per user";
  EXPECT_EQ(first->admin_role(), 2) << "the second login kept the rights of the first";
  EXPECT_TRUE(first->leader());

  accounts_.admin_roles.erase(2);
  COnlineUser* third = users_.Login("alice", "ecila");
  EXPECT_EQ(third->admin_role(), 0);
  for (COnlineUser* user : {first, second, third}) user->Release();
}

TEST_F(SessionStoreTest, RemovedSessionsReleaseUsersAndImagesAfterTheLock) {
  std::string id = Open("alice", "ecila", kHome);
  store_.AddSessionImage(id, 7);
  store_.AddSessionImage(id, 9);
  store_.AddSessionImage("unknown", 11);
  std::string name;
  EXPECT_TRUE(store_.RemoveSession(id, &name));
  EXPECT_EQ(name, "alice");
  EXPECT_FALSE(store_.RemoveSession(id));
  EXPECT_EQ(released_, (std::set<int32_t>{7, 9}));

  std::string other = Open("admin", "nimda", kOther);
  store_.AddSessionImage(other, 12);
  store_.RemoveAll();
  EXPECT_EQ(released_, (std::set<int32_t>{7, 9, 12}));
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  users_.Purge();
  EXPECT_EQ(users_.size(), 0u) << "a removed session kept its user's reference";
}

TEST_F(SessionStoreTest, ManyThreadsOpenFindAndRemove) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 300; ++i) {
        std::string id = Open("admin", "nimda", kHome);
        CSessionInfo record;
        store_.Find(id, &record);
        store_.AddSessionImage(id, i);
        store_.RemoveSession(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store_.size(), 0u);
}

}  // namespace
}  // namespace vorn
