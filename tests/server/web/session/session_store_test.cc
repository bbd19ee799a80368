#include "server/web/session/session_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tick.h"
#include "server/web/session/online_user.h"
#include "tests/server/web/session/fake_accounts.h"

namespace vorn {
namespace {

constexpr uint32_t kHome = 0x0100007F;   // 127.0.0.1
constexpr uint32_t kOther = 0x0200007F;  // 127.0.0.2

using test::CFakeAccounts;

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
    record.online_user = COnlineUserRef::Adopt(user);
    return store_.CreateSession(std::move(record), address);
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
  ASSERT_NE(store_.Find(id, kHome, &record), nullptr);
  EXPECT_EQ(record.client_ipv4, kHome);
  EXPECT_EQ(record.online_user->name(), "alice");
  tick_.Advance(CSessionStore::kSessionIdleMs - 1000);  // refreshed by the lookup: still there
  ASSERT_NE(store_.Find(id, kHome, &record), nullptr);
  tick_.Advance(CSessionStore::kSessionIdleMs);
  EXPECT_EQ(store_.Find(id, kHome, &record), nullptr);
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(SessionStoreTest, ExpiryAcrossTheTickWrap) {
  tick_.Set(0xFFFFFFFFu - 1000);
  std::string id = Open("alice", "ecila", kHome);
  CSessionInfo record;
  tick_.Advance(CSessionStore::kSessionIdleMs - 1);
  EXPECT_NE(store_.Find(id, kHome, &record), nullptr);
  tick_.Advance(CSessionStore::kSessionIdleMs);
  EXPECT_EQ(store_.Find(id, kHome, &record), nullptr);
}

TEST_F(SessionStoreTest, OneSessionPerUserAndAddress) {
  std::string first = Open("alice", "ecila", kHome);
  std::string id;
  EXPECT_TRUE(store_.FindUserSession(&id, 2, kHome));
  EXPECT_EQ(id, first);
  EXPECT_FALSE(store_.FindUserSession(&id, 2, kOther));
  EXPECT_FALSE(store_.FindUserSession(&id, 1, kHome));
  store_.RemoveUserSession(2, SessionEnd::LoginFrom(kOther));
  EXPECT_EQ(store_.size(), 0u);
  CSessionInfo record;
  EXPECT_EQ(store_.Find(first, kHome, &record), nullptr);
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

// A changed password: every session of the user ends; the changer's goes on
// under a new id, with its images, only when asked from its own address.
TEST_F(SessionStoreTest, EndingAUsersSessionsRenewsOnlyTheKeptOne) {
  const std::string home = Open("alice", "ecila", kHome);
  const std::string elsewhere = Open("alice", "ecila", kOther);
  const std::string admin = Open("admin", "nimda", kHome);
  store_.AddSessionImage(home, 7);
  store_.AddSessionImage(elsewhere, 8);
  store_.AddSessionImage(admin, 12);
  const int32_t alice = 2;

  const std::string renewed = store_.EndUserSessions(alice, home, kHome, 0);
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(renewed, home);
  CSessionInfo record;
  EXPECT_EQ(store_.Find(home, kHome, &record), nullptr);
  EXPECT_EQ(store_.Find(elsewhere, kOther, &record), nullptr);
  ASSERT_NE(store_.Find(renewed, kHome, &record), nullptr);
  EXPECT_EQ(record.online_user->name(), "alice");
  EXPECT_EQ(record.images, (std::set<int32_t>{7}));
  EXPECT_EQ(released_, (std::set<int32_t>{8}));
  EXPECT_NE(store_.Find(admin, kHome, &record), nullptr) << "another user's session ended";

  // Asked from another address, or without one to keep: all end.
  EXPECT_EQ(store_.EndUserSessions(alice, renewed, kOther, 0), "");
  EXPECT_EQ(store_.Find(renewed, kHome, &record), nullptr);
  EXPECT_EQ(released_, (std::set<int32_t>{7, 8}));
  EXPECT_EQ(store_.EndUserSessions(alice, "", kHome, 0), "");
  EXPECT_EQ(store_.size(), 1u);
  // The release callback writes into the fixture, which it must not outlive.
  store_.RemoveAll();
}

// The login rule and a password change: a login reuses its address's
// session or replaces the user's other one; once a change has ended the
// user's sessions, a login that checked an older password opens none and
// ends none. The changer whose session a login elsewhere replaced while his
// change ran still gets one; one whose session ended otherwise (a logout)
// does not. A disable's end raises the bar the same way, and a refused
// login learns which change refused it.
TEST_F(SessionStoreTest, LoginsAfterAPasswordChangeAndTheChangersReplacedSession) {
  constexpr uint32_t kThird = 0x0300007F;  // 127.0.0.3
  const int32_t alice = 2;
  auto open = [&](uint32_t address, uint64_t generation, SessionEnd::Reason* refused) {
    COnlineUser* user = users_.Login("alice", "ecila");
    EXPECT_NE(user, nullptr);
    CSessionInfo record;
    record.online_user = COnlineUserRef::Adopt(user);
    return store_.OpenLoginSession(std::move(record), address, generation, refused);
  };
  SessionEnd::Reason refused = SessionEnd::kLoggedOut;
  const std::string home = open(kHome, 0, &refused);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(refused, SessionEnd::kNone);
  EXPECT_EQ(open(kHome, 0, &refused), home) << "the address's session is reused";
  store_.AddSessionImage(home, 5);
  // A login elsewhere, with the password the change is replacing, ends the
  // changer's session before his change ends the account's sessions.
  const std::string elsewhere = open(kOther, 0, &refused);
  ASSERT_FALSE(elsewhere.empty());
  EXPECT_EQ(released_, (std::set<int32_t>{5}));
  EXPECT_EQ(store_.size(), 1u);

  const std::string renewed = store_.EndUserSessions(alice, home, kHome, 1);
  ASSERT_FALSE(renewed.empty()) << "the changer was left without a session";
  CSessionInfo record;
  EXPECT_EQ(store_.Find(elsewhere, kOther, &record), nullptr);
  ASSERT_NE(store_.Find(renewed, kHome, &record), nullptr);
  EXPECT_EQ(record.online_user->user_id(), alice);
  EXPECT_TRUE(record.images.empty());

  // Checked before the change: no session, and the changer's stays.
  EXPECT_EQ(open(kThird, 0, &refused), "");
  EXPECT_EQ(refused, SessionEnd::kPasswordChanged);
  EXPECT_NE(store_.Find(renewed, kHome, &record), nullptr);
  EXPECT_EQ(store_.size(), 1u);
  // An end that names an older generation (two changes whose ends came
  // in the other order) does not lower the bar.
  EXPECT_EQ(store_.EndUserSessions(alice, "", kHome, 0), "");
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(open(kThird, 0, &refused), "");
  EXPECT_EQ(refused, SessionEnd::kPasswordChanged);
  // Checked with the new password: the one-session rule as before.
  const std::string third = open(kThird, 1, &refused);
  EXPECT_EQ(refused, SessionEnd::kNone);
  ASSERT_FALSE(third.empty());

  // Ended by its own logout, not replaced: nothing to renew.
  ASSERT_TRUE(store_.RemoveSession(third));
  EXPECT_EQ(store_.EndUserSessions(alice, third, kThird, 2), "");
  EXPECT_EQ(store_.size(), 0u);

  // A disable ends the session and raises the bar the same way, and a
  // refused login learns which change it was.
  ASSERT_FALSE(open(kThird, 2, &refused).empty());
  store_.RemoveUserSession(alice, SessionEnd::Of(SessionEnd::kDisabled, "admin"), 3);
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(open(kThird, 2, &refused), "");
  EXPECT_EQ(refused, SessionEnd::kDisabled);
  // An end that is no change (a login elsewhere) leaves the bar as it was.
  store_.RemoveUserSession(alice, SessionEnd::LoginFrom(kOther));
  EXPECT_EQ(open(kThird, 2, &refused), "");
  EXPECT_EQ(refused, SessionEnd::kDisabled);
  // Checked after the enable: the one-session rule as before.
  EXPECT_FALSE(open(kThird, 4, &refused).empty());
  EXPECT_EQ(refused, SessionEnd::kNone);
  store_.RemoveAll();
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

// A handler works with a copy of its session while a logout, a newer
// login or an administrator may end the session; the copy must keep the
// user's online entry through the purge that follows (under
// AddressSanitizer a read of the freed entry is a heap-use-after-free).
TEST_F(SessionStoreTest, CopyOfASessionKeepsItsUserThroughTheSessionsEndAndThePurge) {
  std::string id = Open("alice", "ecila", kHome);
  CSessionInfo copy;
  ASSERT_NE(store_.Find(id, kHome, &copy), nullptr);
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  ASSERT_TRUE(store_.RemoveSession(id));  // purges the online users after the lock
  EXPECT_EQ(users_.size(), 1u) << "the purge erased an entry a copy still holds";
  EXPECT_EQ(copy.online_user->name(), "alice");
  EXPECT_EQ(copy.online_user->user_id(), 2);

  CSessionInfo second = copy;  // copies of copies count as well
  copy = CSessionInfo();
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  users_.Purge();
  EXPECT_EQ(second.online_user->name(), "alice");
  second = CSessionInfo();
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  users_.Purge();
  EXPECT_EQ(users_.size(), 0u) << "the last copy did not give its reference back";
}

// The same race with threads: readers take copies and read them while
// another thread ends the session and purges, round after round.
TEST_F(SessionStoreTest, CopiesReadWhileTheirSessionEndsOnAnotherThread) {
  for (int round = 0; round < 200; ++round) {
    std::string id = Open("alice", "ecila", kHome);
    ASSERT_FALSE(id.empty());
    std::atomic<int> copied{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
      readers.emplace_back([&] {
        CSessionInfo copy;
        if (store_.Find(id, kHome, &copy) == nullptr) {
          ++copied;
          return;
        }
        ++copied;
        for (int i = 0; i < 50; ++i) {
          EXPECT_EQ(copy.online_user->name(), "alice");
          std::this_thread::yield();
        }
      });
    }
    while (copied.load() < 1) std::this_thread::yield();
    tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
    store_.RemoveSession(id);
    for (auto& reader : readers) reader.join();
  }
  tick_.Advance(COnlineUserTable::kPurgeIntervalMs + 1);
  users_.Purge();
  EXPECT_EQ(users_.size(), 0u);
}

// A stolen cookie presented from another address is refused there, and must
// not keep the session alive either: only its own address renews it.
TEST_F(SessionStoreTest, LookupsFromAnotherAddressNeitherAnswerNorRenew) {
  std::string id = Open("alice", "ecila", kHome);
  CSessionInfo record;
  for (int i = 0; i < 5; ++i) {
    tick_.Advance(5 * 60 * 1000);  // every five minutes, 25 in all
    EXPECT_EQ(store_.Find(id, kOther, &record), nullptr);
  }
  tick_.Advance(5 * 60 * 1000);  // 30 minutes after the last lookup from home
  EXPECT_EQ(store_.Find(id, kHome, &record), nullptr) << "a foreign lookup renewed the session";
  EXPECT_EQ(store_.size(), 0u);
}

// Whatever refuses a login, one password check is run, so the time of the
// answer does not tell unknown names and disabled accounts from wrong
// passwords; unknown and disabled go against the decoy.
TEST_F(SessionStoreTest, EveryLoginRunsExactlyOnePasswordCheck) {
  struct Case {
    const char* name;
    const char* password;
    bool accepted;
    int checks;
    int decoy_checks;
  };
  const Case kCases[] = {
      {"alice", "ecila", true, 1, 0},     // right password
      {"alice", "wrong", false, 1, 0},    // wrong password
      {"alice", nullptr, false, 1, 0},    // no password
      {"nobody", "ydobon", false, 0, 1},  // unknown name
      {"bob", "bob", false, 0, 1},        // disabled account, right password
      {"bob", "wrong", false, 0, 1},      // disabled account, wrong password
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.password ? c.password : "(none)"));
    int checks = accounts_.checks.load();
    int decoys = accounts_.decoy_checks.load();
    COnlineUser* user = users_.Login(c.name, c.password);
    EXPECT_EQ(user != nullptr, c.accepted);
    if (user != nullptr) user->Release();
    EXPECT_EQ(accounts_.checks.load() - checks, c.checks);
    EXPECT_EQ(accounts_.decoy_checks.load() - decoys, c.decoy_checks);
  }
}

TEST_F(SessionStoreTest, ManyThreadsOpenFindAndRemove) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 300; ++i) {
        std::string id = Open("admin", "nimda", kHome);
        CSessionInfo record;
        store_.Find(id, kHome, &record);
        store_.AddSessionImage(id, i);
        store_.RemoveSession(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store_.size(), 0u);
}

// Every way a session ends is recorded under its id with whose it was and
// who ended it, and told only to the address that held it; an id the store
// never issued is not taken for one whose end it forgot.
TEST_F(SessionStoreTest, EachEndIsRecordedWithItsReasonForTheAddressThatHeldIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> end;
    SessionEnd::Reason reason;
    const char* by;
  };
  const std::vector<Case> cases = {
      {"logout", [&](const std::string& id) { store_.RemoveSession(id); }, SessionEnd::kLoggedOut,
       ""},
      {"idle",
       [&](const std::string&) {
         tick_.Advance(CSessionStore::kSessionIdleMs);
         CSessionInfo record;
         store_.Find("0", kHome, &record);  // the lookup purges
       },
       SessionEnd::kIdle, ""},
      {"disabled",
       [&](const std::string&) {
         store_.RemoveUserSession(2, SessionEnd::Of(SessionEnd::kDisabled, "admin"));
       },
       SessionEnd::kDisabled, "admin"},
      {"password set by the administrator",
       [&](const std::string&) { store_.EndUserSessions(2, "", kHome, 1, "admin"); },
       SessionEnd::kPasswordChanged, "admin"},
      {"login from elsewhere",
       [&](const std::string&) { store_.RemoveUserSession(2, SessionEnd::LoginFrom(kOther)); },
       SessionEnd::kLoginElsewhere, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = Open("alice", "ecila", kHome);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(store_.EndOf(id, kHome).reason, SessionEnd::kNone);
    EXPECT_EQ(store_.EndOf(id, kOther).reason, SessionEnd::kOtherAddress);
    c.end(id);
    CSessionInfo record;
    EXPECT_EQ(store_.Find(id, kHome, &record), nullptr);
    const SessionEnd end = store_.EndOf(id, kHome);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.account, "alice");
    EXPECT_EQ(end.by, c.by);
    if (c.reason == SessionEnd::kLoginElsewhere) {
      EXPECT_EQ(end.other_ipv4, kOther);
    }
    // Whose it was is said where someone else ended it.
    if (c.reason != SessionEnd::kIdle) {
      EXPECT_NE(SessionEndText(end).find("“alice”"), std::string::npos) << SessionEndText(end);
    }
    // Another address learns nothing of whose it was.
    const SessionEnd foreign = store_.EndOf(id, kOther);
    EXPECT_EQ(foreign.reason, SessionEnd::kOtherAddress);
    EXPECT_EQ(foreign.account, "");
  }
  EXPECT_EQ(store_.EndOf("123abc", kHome).reason, SessionEnd::kUnknown)
      << "an id never issued since the start is older than the start";
  EXPECT_EQ(store_.ended_size(), cases.size());
}

// The old id of a session that a password change renewed is recorded as
// the user's own change: a desktop client that shared it learns why.
TEST_F(SessionStoreTest, TheRenewedSessionsOldIdSaysThePasswordChanged) {
  const std::string id = Open("alice", "ecila", kHome);
  const std::string renewed = store_.EndUserSessions(2, id, kHome, 1);
  ASSERT_FALSE(renewed.empty());
  const SessionEnd end = store_.EndOf(id, kHome);
  EXPECT_EQ(end.reason, SessionEnd::kPasswordChanged);
  EXPECT_EQ(end.by, "");
  EXPECT_EQ(store_.EndOf(renewed, kHome).reason, SessionEnd::kNone);
}

// The record is bounded by count and by age; once it has let an end go,
// an id it does not know may be that end, and it no longer says the
// server restarted.
TEST_F(SessionStoreTest, TheRecordForgetsTheOldestEndsAndThenSaysSo) {
  constexpr size_t kMax = CSessionStore::kMaxEndedSessions;
  for (bool by_age : {false, true}) {
    SCOPED_TRACE(by_age ? "by age" : "by count");
    CSessionStore store;
    store.Link(&users_, nullptr);
    auto open_and_end = [&](const char* name, const char* password) {
      CSessionInfo record;
      record.online_user = COnlineUserRef::Adopt(users_.Login(name, password));
      const std::string id = store.CreateSession(std::move(record), kHome);
      store.RemoveSession(id);
      return id;
    };
    const std::string first = open_and_end("alice", "ecila");
    EXPECT_EQ(store.EndOf(first, kHome).reason, SessionEnd::kLoggedOut);
    EXPECT_EQ(store.EndOf("123abc", kHome).reason, SessionEnd::kUnknown);
    if (by_age) {
      tick_.Advance(CSessionStore::kEndedMemoryMs - 1);
      EXPECT_EQ(store.EndOf(first, kHome).reason, SessionEnd::kLoggedOut) << "let go too early";
      tick_.Advance(1);
    } else {
      for (size_t i = 1; i < kMax; ++i) open_and_end("admin", "nimda");
      EXPECT_EQ(store.EndOf(first, kHome).reason, SessionEnd::kLoggedOut) << "let go too early";
      open_and_end("admin", "nimda");
    }
    EXPECT_EQ(store.EndOf(first, kHome).reason, SessionEnd::kForgotten);
    EXPECT_EQ(store.EndOf("123abc", kHome).reason, SessionEnd::kForgotten)
        << "a restart is claimed where an end may have been let go";
    EXPECT_EQ(store.ended_size(), by_age ? 0u : kMax);
  }
}

}  // namespace
}  // namespace vorn
