#include "server/store/user_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/tick.h"
#include "platform/utf.h"
#include "server/store/password_hash.h"
#include "server/store/sqlite/sqlite_database.h"
#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

class UserStoreTest : public SystemDatabaseTest {
 protected:
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    LoadStore();
  }
  void LoadStore() {
    store_ = std::make_unique<CUserStore>(db_.get());
    ASSERT_TRUE(store_->Initialize());
  }
  void Restart() {
    store_.reset();
    Reopen();
    LoadStore();
  }
  int32_t AddUser(const std::u16string& name, PackedTime registered = 0) {
    USER_INFO_RECORD record;
    record.name = name;
    record.dt_register = registered;
    return store_->AddUser(record);
  }
  int32_t AddProject(const std::u16string& name) {
    GROUP_INFO_RECORD group;
    group.name = name;
    group.group_type = kGroupTypeProject;
    return store_->AddGroup(group);
  }

  std::unique_ptr<CUserStore> store_;
};

TEST_F(UserStoreTest, EmptyDatabaseGetsTheBuiltInAdministrator) {
  USER_INFO_RECORD admin;
  ASSERT_TRUE(store_->CopyUserById(1, &admin));
  EXPECT_EQ(admin.name, u"admin");
  EXPECT_EQ(admin.state, 0);
  EXPECT_EQ(admin.dt_register, 0u);
  PasswordDigest digest;
  ASSERT_TRUE(ParseDigestHex(kDefaultInitialAdminDigestHex, &digest));
  EXPECT_EQ(admin.password, DigestField(digest));

  GROUP_INFO_RECORD group;
  ASSERT_TRUE(store_->CopyGroupById(1, &group));
  EXPECT_EQ(group.name, u"admin");
  EXPECT_EQ(group.group_type, kGroupTypeAdmin);
  EXPECT_EQ(group.dt_create, 0u);
  EXPECT_EQ(group.members, (std::vector<MemberPair>{{1, 2}}));
  EXPECT_EQ(store_->GetAdminRole(1), kRoleSuperAdministrator);
  EXPECT_TRUE(store_->IsLeaderOfAnyGroup(1));

  EXPECT_EQ(QueryInt("SELECT value FROM CONST_VARIABLE WHERE id = 1"), 1);
  EXPECT_EQ(QueryInt("SELECT value FROM CONST_VARIABLE WHERE id = 2"), 1);

  // A restart finds the accounts and creates nothing more.
  Restart();
  EXPECT_EQ(store_->GetUserCount(), 1);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM GROUP_INFO_RECORD"), 1);
  EXPECT_EQ(store_->GetAdminRole(1), kRoleSuperAdministrator);
}

TEST_F(UserStoreTest, InitialDigestAcceptedOnceThenReplacedBySaltedHash) {
  store_.reset();
  CloseDatabase();
  RemoveFile(DatabasePath());
  Reopen();
  store_ = std::make_unique<CUserStore>(db_.get());
  store_->SetInitialAdminDigest(LegacyPasswordDigest("generated-secret"));
  ASSERT_TRUE(store_->Initialize());

  EXPECT_FALSE(store_->CheckUserPassword(1, "wrong"));
  EXPECT_FALSE(store_->CheckUserPassword(1, nullptr));
  EXPECT_TRUE(store_->CheckUserPassword(1, "generated-secret"));
  USER_INFO_RECORD admin;
  ASSERT_TRUE(store_->CopyUserById(1, &admin));
  EXPECT_EQ(admin.password.rfind("$argon2id$", 0), 0u) << admin.password;

  Restart();
  ASSERT_TRUE(store_->CopyUserById(1, &admin));
  EXPECT_EQ(admin.password.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(CheckPassword(admin, "generated-secret"));
  EXPECT_FALSE(CheckPassword(admin, "generated-secreT"));
}

TEST_F(UserStoreTest, BootstrapFailsWhenGroupsExistWithoutAccounts) {
  store_.reset();
  ASSERT_TRUE(ExecRaw("DELETE FROM USER_INFO_RECORD"));
  Reopen();
  CUserStore store(db_.get());
  EXPECT_FALSE(store.Initialize());  // group "admin" exists: no group 1
}

TEST_F(UserStoreTest, PasswordForms) {
  int32_t id = AddUser(u"li");
  USER_INFO_RECORD user;
  ASSERT_TRUE(store_->CopyUserById(id, &user));
  // A new account without a password: nothing matches, the empty one neither.
  EXPECT_TRUE(IsNoPasswordField(user.password));
  EXPECT_FALSE(CheckPassword(user, nullptr));
  EXPECT_FALSE(CheckPassword(user, ""));

  ASSERT_TRUE(store_->SetPassword(id, "密码 one"));
  ASSERT_TRUE(store_->CopyUserById(id, &user));
  EXPECT_EQ(user.password.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(CheckPassword(user, "密码 one"));
  EXPECT_FALSE(CheckPassword(user, ""));
  EXPECT_FALSE(CheckPassword(user, nullptr));
  std::string salted = user.password;
  // The same password again writes nothing.
  EXPECT_TRUE(store_->SetPassword(id, "密码 one"));
  ASSERT_TRUE(store_->CopyUserById(id, &user));
  EXPECT_EQ(user.password, salted);

  ASSERT_TRUE(store_->SetPassword(id, ""));
  Restart();
  ASSERT_TRUE(store_->CopyUserById(id, &user));
  EXPECT_EQ(user.password, std::string(16, '\0'));
  // No password: nothing opens the account, the empty password neither.
  EXPECT_FALSE(store_->CheckUserPassword(id, nullptr));
  EXPECT_FALSE(store_->CheckUserPassword(id, ""));
  EXPECT_FALSE(store_->CheckUserPassword(id, "密码 one"));
  EXPECT_FALSE(store_->SetPassword(999, "x"));
}

// The generation a login check reads with the password tells whether the
// account has changed since: each change of the password or of whether it
// may log in moves it, and nothing else does (the same password again, a
// legacy digest replaced by its salted form, a failed save).
TEST_F(UserStoreTest, PasswordGenerationMovesWithEachChangeOnly) {
  int32_t id = AddUser(u"wang");
  uint64_t generation = 99;
  ASSERT_TRUE(store_->SetPassword(id, "one", &generation));
  EXPECT_EQ(generation, 1u);
  generation = 99;
  EXPECT_TRUE(store_->CheckUserPassword(id, "one", &generation));
  EXPECT_EQ(generation, 1u);
  EXPECT_TRUE(store_->SetPassword(id, "one", &generation));
  EXPECT_EQ(generation, 1u) << "the same password again moved the generation";
  FailStatementsStartingWith("UPDATE USER_INFO_RECORD");
  EXPECT_FALSE(store_->SetPassword(id, "two", &generation));
  StopFailing();
  EXPECT_FALSE(store_->CheckUserPassword(id, "two", &generation));
  EXPECT_EQ(generation, 1u) << "a change that was not saved moved the generation";
  ASSERT_TRUE(store_->SetPassword(id, "two", &generation));
  EXPECT_EQ(generation, 2u);
  EXPECT_FALSE(store_->CheckUserPassword(id, "one", &generation));
  EXPECT_EQ(generation, 2u);
  // Whether the account may log in is checked with it and moves it too.
  ASSERT_TRUE(store_->SetUserEnabled(id, false, &generation));
  EXPECT_EQ(generation, 3u);
  EXPECT_FALSE(store_->CheckUserPassword(id, "two", &generation))
      << "a disabled account's password was taken";
  EXPECT_EQ(generation, 3u);
  EXPECT_TRUE(store_->SetUserEnabled(id, false, &generation));
  EXPECT_EQ(generation, 3u) << "disabling a disabled account moved the generation";
  ASSERT_TRUE(store_->SetUserEnabled(id, true, &generation));
  EXPECT_EQ(generation, 4u);
  EXPECT_TRUE(store_->CheckUserPassword(id, "two", &generation));
  EXPECT_EQ(generation, 4u);
  ASSERT_TRUE(store_->RemoveUser(id, &generation));
  EXPECT_EQ(generation, 5u);
  EXPECT_FALSE(store_->CheckUserPassword(id, "two", &generation));

  // The built-in administrator's legacy digest gives way to the salted form
  // of the same password at the first login: no change of password.
  store_.reset();
  CloseDatabase();
  RemoveFile(DatabasePath());
  Reopen();
  store_ = std::make_unique<CUserStore>(db_.get());
  store_->SetInitialAdminDigest(LegacyPasswordDigest("initial"));
  ASSERT_TRUE(store_->Initialize());
  for (int login = 0; login < 2; ++login) {
    generation = 99;
    EXPECT_TRUE(store_->CheckUserPassword(1, "initial", &generation));
    EXPECT_EQ(generation, 0u);
  }
}

TEST_F(UserStoreTest, RecordsRoundTripAcrossReopen) {
  constexpr PackedTime k2043 = (33u << 26) | (1u << 22) | (1u << 17);
  constexpr PackedTime k2030 = (20u << 26) | (6u << 22) | (1u << 17);
  int32_t upper = AddUser(u"Zhang", k2043);
  int32_t lower = AddUser(u"zhang", k2030);
  int32_t chinese = AddUser(u"张伟");
  ASSERT_NE(upper, 0);
  ASSERT_NE(lower, 0);
  ASSERT_NE(chinese, 0);
  EXPECT_EQ(AddUser(u"admin"), 0);  // names compare exactly
  EXPECT_EQ(AddUser(u"张伟"), 0);
  ASSERT_TRUE(store_->SetUserNote(chinese, u"译员，北京"));
  ASSERT_TRUE(store_->SetUserEnabled(lower, false));
  int32_t project = AddProject(u"项目 A");
  ASSERT_TRUE(store_->SetMembership(project, chinese, kRoleReviewer));
  ASSERT_TRUE(store_->SetMembership(project, upper, kRoleLeader));
  ASSERT_EQ(store_->UpdateGroupInfo(project, u"项目 B", u""), 1);
  ASSERT_EQ(store_->SetLoginInfo(upper, k2043, 0xFFFFFFFEu), 0u);

  Restart();
  USER_INFO_RECORD user;
  ASSERT_TRUE(store_->CopyUserById(upper, &user));
  EXPECT_EQ(user.name, u"Zhang");
  EXPECT_EQ(user.dt_register, k2043);
  ASSERT_TRUE(store_->CopyUserByName(u"zhang", &user));
  EXPECT_EQ(user.id, lower);
  EXPECT_TRUE(user.IsDisabled());
  ASSERT_TRUE(store_->CopyUserByName(u"张伟", &user));
  EXPECT_EQ(user.note, u"译员，北京");
  EXPECT_EQ(user.password, std::string(16, '\0'));
  GROUP_INFO_RECORD group;
  ASSERT_TRUE(store_->CopyGroupByName(u"项目 B", &group));
  EXPECT_EQ(group.note, u"");
  EXPECT_EQ(group.members,
            (std::vector<MemberPair>{{upper, kRoleLeader}, {chinese, kRoleReviewer}}));
  EXPECT_EQ(store_->FindGroupIdByName(u"项目 A"), 0);
  uint32_t address = 0;
  EXPECT_EQ(store_->GetLoginInfo(upper, &address), k2043);
  EXPECT_EQ(address, 0xFFFFFFFEu);
  // A later login updates the two rows in place.
  EXPECT_EQ(store_->SetLoginInfo(upper, k2030, 7), k2043);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM USER_PROFILE_RECORD"), 2);

  // Stamps from 2042 on (bit 31 set) sort after older ones.
  EXPECT_EQ(QueryInt("SELECT id FROM USER_INFO_RECORD"
                     " ORDER BY dt_register DESC LIMIT 1"),
            upper);

  // Removing the last members leaves an empty member array, not a missing one.
  ASSERT_TRUE(store_->RemoveMembership(project, chinese));
  ASSERT_TRUE(store_->RemoveUser(upper));
  Restart();
  ASSERT_TRUE(store_->CopyGroupById(project, &group));
  EXPECT_TRUE(group.members.empty());
  EXPECT_EQ(QueryInt("SELECT length(_member) FROM GROUP_INFO_RECORD WHERE id = " +
                     std::to_string(project)),
            0);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM USER_PROFILE_RECORD"), 0);
  EXPECT_FALSE(store_->CopyUserById(upper, &user));
}

TEST_F(UserStoreTest, IdsAreNeverHandedOutTwice) {
  int32_t a = AddUser(u"a");
  int32_t b = AddUser(u"b");
  ASSERT_TRUE(store_->RemoveUser(b));
  int32_t g = AddProject(u"g");
  ASSERT_TRUE(store_->RemoveGroup(g));
  Restart();
  EXPECT_EQ(AddUser(u"b"), b + 1);
  EXPECT_EQ(AddProject(u"g"), g + 1);
  EXPECT_EQ(a, 2);
  EXPECT_FALSE(store_->RemoveGroup(kAdminGroupId));
}

TEST_F(UserStoreTest, RealUniqueKeyViolationRollsBackAndConsumesTheId) {
  // A row that already has the next id, written behind the store's back.
  ASSERT_TRUE(
      ExecRaw("INSERT INTO USER_INFO_RECORD (oid, id, state, name, note, password,"
              " dt_register) VALUES (100000, 2, 0, 'ghost', '', x'', 0)"));
  EXPECT_EQ(AddUser(u"wang"), 0);
  EXPECT_EQ(store_->FindUserIdByName(u"wang"), 0);
  EXPECT_EQ(store_->GetUserCount(), 1);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM USER_INFO_RECORD WHERE name = 'wang'"), 0);
  EXPECT_NE(LastStoreError().find("UNIQUE"), std::string::npos) << LastStoreError();
  EXPECT_EQ(AddUser(u"wang"), 3);  // the failed id stays consumed
}

// Each write that fails on a unique-key violation, and the memory state that
// must remain afterwards.
TEST_F(UserStoreTest, InjectedFailuresLeaveTheDescribedMemoryState) {
  int32_t user = AddUser(u"chen");
  int32_t project = AddProject(u"p1");
  ASSERT_TRUE(store_->SetMembership(project, user, kRoleTranslator));
  ASSERT_TRUE(store_->SetUserNote(user, u"old"));

  // AddUser / AddGroup: 0, nothing in memory, the id consumed.
  FailStatementsStartingWith("INSERT INTO USER_INFO_RECORD");
  EXPECT_EQ(AddUser(u"new"), 0);
  FailStatementsStartingWith("INSERT INTO GROUP_INFO_RECORD");
  EXPECT_EQ(AddProject(u"p2"), 0);
  StopFailing();
  EXPECT_EQ(store_->FindUserIdByName(u"new"), 0);
  EXPECT_EQ(store_->FindGroupIdByName(u"p2"), 0);
  EXPECT_EQ(AddUser(u"new"), user + 2);
  EXPECT_EQ(AddProject(u"p2"), project + 2);

  // Account updates restore the old value and report false.
  FailStatementsStartingWith("UPDATE USER_INFO_RECORD");
  EXPECT_FALSE(store_->SetUserNote(user, u"new note"));
  EXPECT_FALSE(store_->SetUserEnabled(user, false));
  EXPECT_FALSE(store_->SetPassword(user, "pw"));
  StopFailing();
  USER_INFO_RECORD record;
  ASSERT_TRUE(store_->CopyUserById(user, &record));
  EXPECT_EQ(record.note, u"old");
  EXPECT_FALSE(record.IsDisabled());
  EXPECT_TRUE(IsNoPasswordField(record.password)) << "the failed SetPassword kept the old field";

  // Group rename: -1 with the old name and note kept.
  FailStatementsStartingWith("UPDATE GROUP_INFO_RECORD");
  EXPECT_EQ(store_->UpdateGroupInfo(project, u"renamed", u"n"), -1);
  GROUP_INFO_RECORD group;
  ASSERT_TRUE(store_->CopyGroupById(project, &group));
  EXPECT_EQ(group.name, u"p1");
  EXPECT_EQ(store_->FindGroupIdByName(u"renamed"), 0);
  // Membership changes keep the in-memory change and report false.
  EXPECT_FALSE(store_->SetMembership(project, user, kRoleLeader));
  EXPECT_EQ(store_->GetMemberRole(project, user), kRoleLeader);
  EXPECT_FALSE(store_->RemoveMembership(project, user));
  EXPECT_EQ(store_->GetMemberRole(project, user), kRoleNone);
  StopFailing();

  // Removal goes from memory whatever the database says.
  FailStatementsStartingWith("DELETE FROM USER_INFO_RECORD");
  EXPECT_TRUE(store_->RemoveUser(user));
  StopFailing();
  EXPECT_FALSE(store_->CopyUserById(user, &record));

  // After a restart the database shows what was really written.
  Restart();
  ASSERT_TRUE(store_->CopyUserById(user, &record));  // the delete was refused
  EXPECT_EQ(record.note, u"old");
  ASSERT_TRUE(store_->CopyGroupById(project, &group));
  EXPECT_EQ(group.name, u"p1");
  EXPECT_EQ(group.GetMemberRole(user), kRoleTranslator);
}

// Every way of losing the last enabled super administrator is refused and
// changes nothing, before and after a restart; with a second enabled one
// each is allowed.
TEST_F(UserStoreTest, TheLastEnabledSuperAdministratorCannotBeLost) {
  int32_t other = AddUser(u"other");
  ASSERT_TRUE(store_->SetMembership(kAdminGroupId, other, kRoleSuperAdministrator));
  ASSERT_TRUE(store_->SetUserEnabled(other, false));  // one enabled left
  struct Case {
    const char* what;
    std::function<bool(CUserStore*)> run;
  };
  const std::vector<Case> cases = {
      {"disable", [](CUserStore* s) { return s->SetUserEnabled(1, false); }},
      {"leave", [](CUserStore* s) { return s->RemoveMembership(kAdminGroupId, 1); }},
      {"demote",
       [](CUserStore* s) { return s->SetMembership(kAdminGroupId, 1, kRoleAdministrator); }},
      {"remove", [](CUserStore* s) { return s->RemoveUser(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.run(store_.get()));
    Restart();
    USER_INFO_RECORD admin;
    ASSERT_TRUE(store_->CopyUserById(1, &admin));
    EXPECT_FALSE(admin.IsDisabled());
    EXPECT_EQ(store_->GetAdminRole(1), kRoleSuperAdministrator);
  }
  // Another role for the disabled one, or his removal, is still allowed.
  EXPECT_TRUE(store_->SetMembership(kAdminGroupId, other, kRoleAdministrator));
  EXPECT_TRUE(store_->SetMembership(kAdminGroupId, other, kRoleSuperAdministrator));
  ASSERT_TRUE(store_->SetUserEnabled(other, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.run(store_.get()));
    if (std::string(c.what) == "remove") break;  // account 1 is gone
    ASSERT_TRUE(store_->SetUserEnabled(1, true));
    ASSERT_TRUE(store_->SetMembership(kAdminGroupId, 1, kRoleSuperAdministrator));
  }
}

TEST_F(UserStoreTest, UserPageCountsAllMatches) {
  for (int i = 0; i < 25; ++i) ASSERT_NE(AddUser(u"user" + std::u16string(1, u'a' + i)), 0);
  std::vector<CSimpleUserInfo> rows;
  EXPECT_EQ(store_->GetUserPage(&rows, 20, 10, "user"), 25);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].name, u"useru");
  EXPECT_EQ(rows[4].name, u"usery");
  EXPECT_EQ(store_->GetUserPage(&rows, 0, 10, nullptr), 26);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].name, u"admin");
  EXPECT_EQ(rows[0].role, kRoleSuperAdministrator);
  EXPECT_EQ(rows[0].group_names, std::vector<std::u16string>{u"admin"});
  EXPECT_EQ(store_->GetUserPage(&rows, 30, 10, ""), 26);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(store_->GetUserPage(&rows, 0, 10, "USER"), 0);  // case-sensitive
}

// Pages with and without a search, after adds, removals and a restart,
// answer as testing every name in list order does. Names come from a tiny
// alphabet (with a character outside the basic plane), so short and long
// search texts, repeated runs and near misses all occur.
TEST_F(UserStoreTest, UserPagesAndSearchesMatchAScanOfEveryName) {
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::u16string alphabet[] = {u"a", u"b", u"c", u"\U0001F600"};
  std::vector<std::pair<int32_t, std::u16string>> model = {{1, u"admin"}};
  auto random_text = [&](size_t max_length) {
    std::u16string text;
    for (size_t n = 1 + pick(max_length); n > 0; --n) text += alphabet[pick(4)];
    return text;
  };
  auto check = [&](const char* when) {
    std::vector<std::u16string> needles = {
        u"", u"a", u"ab", u"aaa", u"abca", u"admin", u"\U0001F600a", u"a\U0001F600\U0001F600"};
    for (int i = 0; i < 12; ++i) needles.push_back(random_text(5));
    for (const std::u16string& needle : needles) {
      std::vector<int32_t> all;
      for (const auto& [id, name] : model)
        if (name.find(needle) != std::u16string::npos) all.push_back(id);
      const int32_t total = static_cast<int32_t>(all.size());
      for (int32_t start : {0, 3, total / 2, total - 1, total + 1}) {
        if (start < 0) continue;
        std::vector<CSimpleUserInfo> rows;
        std::string search = Utf16ToUtf8(needle);
        ASSERT_EQ(store_->GetUserPage(&rows, start, 10, search.c_str()), total) << when;
        std::vector<int32_t> got;
        for (const CSimpleUserInfo& row : rows) got.push_back(row.id);
        std::vector<int32_t> want(all.begin() + std::min<size_t>(start, all.size()),
                                  all.begin() + std::min<size_t>(start + 10, all.size()));
        EXPECT_EQ(got, want) << when << " start " << start << " search " << search;
      }
    }
  };
  for (int step = 0; step < 240; ++step) {
    if (pick(4) != 0 || model.size() < 2) {
      std::u16string name = random_text(7);
      int32_t id = AddUser(name);
      bool taken = false;
      for (const auto& entry : model) taken = taken || entry.second == name;
      ASSERT_EQ(id == 0, taken) << Utf16ToUtf8(name);
      if (id != 0) model.emplace_back(id, name);
    } else {
      size_t at = 1 + pick(model.size() - 1);
      ASSERT_TRUE(store_->RemoveUser(model[at].first));
      model.erase(model.begin() + static_cast<long>(at));
    }
    if (step % 80 == 79) check("during the edits");
  }
  Restart();
  check("after a restart");
}

TEST_F(UserStoreTest, GroupListsAndMembers) {
  int32_t u1 = AddUser(u"u1");
  int32_t u2 = AddUser(u"u2");
  int32_t p1 = AddProject(u"p1");
  int32_t p2 = AddProject(u"p2");
  ASSERT_TRUE(store_->SetMembership(p1, u1, kRoleLeader));
  ASSERT_TRUE(store_->SetMembership(p2, u1, kRoleTranslator));
  ASSERT_TRUE(store_->SetMembership(p2, u2, kRoleReviewer));
  ASSERT_TRUE(store_->SetMembership(p2, 777, kRoleTranslator));  // no account
  ASSERT_EQ(store_->SetLoginInfo(u2, 12345, 0x0100007F), 0u);

  std::vector<CSimpleGroupInfo> groups;
  EXPECT_EQ(store_->GetGroupList(&groups, u2, true, false), 2);
  EXPECT_EQ(groups[0].id, p1);
  EXPECT_EQ(groups[0].role, 0);
  EXPECT_EQ(groups[1].role, kRoleReviewer);
  EXPECT_EQ(store_->GetGroupList(&groups, u1, false, true), 1);
  EXPECT_EQ(groups[0].id, p1);
  EXPECT_EQ(store_->GetGroupList(&groups, 1, false, false), 0);  // admin only

  std::vector<CSimpleUserInfo> members;
  EXPECT_EQ(store_->GetGroupMembers(&members, p2), 3);
  EXPECT_EQ(members[1].name, u"u2");
  EXPECT_EQ(members[1].last_login_time, 12345u);
  EXPECT_EQ(members[1].last_login_address, 0x0100007Fu);
  EXPECT_EQ(members[2].id, 777);
  EXPECT_TRUE(members[2].name.empty());
  EXPECT_EQ(store_->GetGroupMembers(&members, 999), 0);

  std::set<int32_t> ids;
  EXPECT_EQ(store_->GetUserGroupIds(&ids, u1), 2);
  EXPECT_TRUE(store_->IsLeaderOfAnyGroup(u1));
  EXPECT_FALSE(store_->IsLeaderOfAnyGroup(u2));
  EXPECT_EQ(store_->UpdateGroupInfo(p2, u"p1", u""), 0);
  EXPECT_EQ(store_->UpdateGroupInfo(p2, u"p2", u""), 1);
  EXPECT_EQ(store_->UpdateGroupInfo(999, u"x", u""), -1);

  // A removed user leaves every member list, also after a restart.
  ASSERT_TRUE(store_->RemoveUser(u1));
  Restart();
  EXPECT_EQ(store_->GetMemberRole(p1, u1), 0);
  EXPECT_EQ(store_->GetMemberRole(p2, u1), 0);
  EXPECT_EQ(store_->GetMemberRole(p2, 777), kRoleTranslator);
  EXPECT_TRUE(store_->RemoveGroup(p2));
  EXPECT_EQ(store_->GetUserGroupIds(&ids, u2), 0);
}

TEST_F(UserStoreTest, ChangeTicksMoveWithTheirChanges) {
  CScopedFakeTick tick(1000);
  AddUser(u"t");
  EXPECT_EQ(store_->users_tick(), 1000u);
  tick.Set(2000);
  AddProject(u"g");
  EXPECT_EQ(store_->groups_tick(), 2000u);
  EXPECT_EQ(store_->users_tick(), 1000u);
}

TEST_F(UserStoreTest, CallFromAThreadThatNeverAttachedFailsClearly) {
  int32_t id = AddUser(u"x");
  bool result = true;
  std::string error;
  std::thread stranger([&] {
    result = store_->SetUserNote(id, u"from nowhere");
    error = LastStoreError();
  });
  stranger.join();
  EXPECT_FALSE(result);
  EXPECT_NE(error.find("not attached"), std::string::npos) << error;
  std::u16string note;
  ASSERT_TRUE(store_->GetUserNote(id, &note));
  EXPECT_EQ(note, u"");
}

TEST(RoleNamesTest, Table) {
  struct Case {
    int32_t type, role;
    bool valid;
    std::string_view a;
    std::u16string_view w;
  } cases[] = {
      {1, 1, true, "译员", u"译员"}, {1, 2, true, "组长", u"项目组长"},
      {1, 3, true, "审校", u"审核"}, {1, 0, false, "", u""},
      {1, 4, false, "", u""},        {0, 1, false, "", u""},
      {0, 2, false, "", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidMemberRole(c.type, c.role), c.valid);
    EXPECT_EQ(GetRoleNameA(c.type, c.role), c.a);
    EXPECT_EQ(GetRoleNameW(c.type, c.role), c.w);
  }
}

// Who is told what of a group he no longer has: a member of a removed
// group and an administrator hear of the removal, a member taken out of a
// group hears of that, one added again hears nothing, and somebody who was
// never a member learns nothing of the group, by id or by name.
TEST_F(UserStoreTest, EndedGroupsAreToldToFormerMembersOnly) {
  const int32_t kept_member = AddUser(u"kept");
  const int32_t left_member = AddUser(u"left");
  const int32_t back_member = AddUser(u"back");
  const int32_t stranger = AddUser(u"stranger");
  const int32_t removed = AddProject(u"临时项目");
  const int32_t stays = AddProject(u"留守项目");
  for (int32_t user : {kept_member, left_member})
    ASSERT_TRUE(store_->SetMembership(removed, user, 1));
  for (int32_t user : {left_member, back_member})
    ASSERT_TRUE(store_->SetMembership(stays, user, 1));
  ASSERT_TRUE(store_->RemoveMembership(removed, left_member));
  ASSERT_TRUE(store_->RemoveMembership(stays, left_member));
  ASSERT_TRUE(store_->RemoveMembership(stays, back_member));
  ASSERT_TRUE(store_->SetMembership(stays, back_member, 3));
  ASSERT_TRUE(store_->RemoveGroup(removed));

  struct Case {
    int32_t group;
    int32_t user;
    bool admin;
    const char* words;
  } cases[] = {
      {removed, kept_member, false, "群组“临时项目”已被删除。"},
      // Taken out before the group went: a former member all the same.
      {removed, left_member, false, "群组“临时项目”已被删除。"},
      {removed, stranger, true, "群组“临时项目”已被删除。"},
      {removed, stranger, false, ""},
      {stays, left_member, false, "您已不是群组“留守项目”的成员。"},
      {stays, back_member, false, ""},
      {stays, stranger, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << ", user " << c.user);
    EXPECT_EQ(store_->FindGroupEnding(c.group, c.user, c.admin).Words(), c.words);
  }
  EXPECT_EQ(store_->FindGroupEndingByName(u"临时项目", kept_member, false).Words(),
            "群组“临时项目”已被删除。");
  EXPECT_EQ(store_->FindGroupEndingByName(u"临时项目", stranger, false).Words(), "");
  // A renamed group is still found under the name its former member knew.
  ASSERT_EQ(store_->UpdateGroupInfo(stays, u"新名字", u""), 1);
  EXPECT_EQ(store_->FindGroupEndingByName(u"留守项目", left_member, false).Words(),
            "您已不是群组“留守项目”的成员。");
}

// The record is bounded: the oldest removals and memberships are forgotten
// first and then give the bare refusal again.
TEST(GroupEndingsTest, ForgetTheOldestFirst) {
  CGroupEndings endings;
  const int32_t member = 7;
  const int32_t groups = static_cast<int32_t>(CGroupEndings::kMaxRemovedGroups) + 1;
  for (int32_t group = 1; group <= groups; ++group) endings.GroupRemoved(group, u"g", {member});
  EXPECT_EQ(endings.Find(1, member, false).kind, GroupEnding::kNone);
  EXPECT_EQ(endings.Find(2, member, false).kind, GroupEnding::kGroupRemoved);
  EXPECT_EQ(endings.Find(groups, member, false).kind, GroupEnding::kGroupRemoved);
  const int32_t users = static_cast<int32_t>(CGroupEndings::kMaxEndedMemberships) + 1;
  for (int32_t user = 1; user <= users; ++user) endings.MembershipEnded(1000, u"m", user);
  EXPECT_EQ(endings.Find(1000, 1, false).kind, GroupEnding::kNone);
  EXPECT_EQ(endings.Find(1000, 2, false).kind, GroupEnding::kMembershipEnded);
  EXPECT_EQ(endings.Find(1000, users, false).kind, GroupEnding::kMembershipEnded);
}

}  // namespace
}  // namespace vorn::test
