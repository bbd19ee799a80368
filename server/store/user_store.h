// CUserStore: every account, group and membership, in memory, written
// through to system.dbf at once.
//
// Owned by the server object; built empty, filled by Initialize on the main
// thread (attached to the database) during the server's start, and alive
// until the server object goes. Every write reaches the database before the
// operation returns, so nothing is saved at shutdown.
//
// On an empty database Initialize creates the built-in administrator:
// account "admin" (id 1) with the initial digest (SetInitialAdminDigest; a
// legacy MD5 digest, replaced by a salted hash at the first login) and group
// "admin" (id 1, type 0) holding the account as super administrator.
//
// The last enabled super administrator cannot be removed, disabled, taken
// out of group 1 or given another role there: those calls return false and
// change nothing.
//
// Thread-safety: thread-safe. One mutex guards everything; copies are handed
// out so no caller touches the store's records outside it. Every calling
// thread must be attached to the database (sqlite/sqlite_database.h). Lock
// order: the online-user table's lock before this store's lock; the store
// calls nothing else while it holds its lock except the database, and the
// database transaction always starts after the lock is taken. Password
// hashing and checking run outside the lock.

#ifndef VORN_SERVER_STORE_USER_STORE_H_
#define VORN_SERVER_STORE_USER_STORE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/group_endings.h"
#include "server/store/password_hash.h"
#include "server/store/user_list_index.h"
#include "server/store/user_records.h"

namespace vorn {

class CSystemDatabase;

class CUserStore {
 public:
  explicit CUserStore(CSystemDatabase* database);
  CUserStore(const CUserStore&) = delete;
  CUserStore& operator=(const CUserStore&) = delete;

  // The digest the built-in administrator gets on an empty database (the
  // server's setting); kDefaultInitialAdminDigestHex until set.
  void SetInitialAdminDigest(const PasswordDigest& digest);

  // Loads everything and creates the built-in administrator on an empty
  // database. False only when that creation fails (the server then does not
  // start).
  bool Initialize();
  bool LoadAll();

  // ---- Accounts.
  // The new id, or 0 when the name is in use, the ids are used up or the
  // database refuses (a failed save or insert still consumes the id). The
  // record's state becomes 0; its password field is stored as given.
  int32_t AddUser(const USER_INFO_RECORD& record);
  // Stores `password` (UTF-8) salted; null or empty leaves the account
  // without a password, which no login matches. *generation (when given)
  // gets the account's access generation after the call.
  bool SetPassword(int32_t user_id, const char* password, uint64_t* generation = nullptr);
  bool SetUserNote(int32_t user_id, std::u16string_view note);
  // *generation (when given) gets the account's access generation after
  // the call, for SetUserEnabled and RemoveUser too.
  bool SetUserEnabled(int32_t user_id, bool enable, uint64_t* generation = nullptr);
  bool RemoveUser(int32_t user_id, uint64_t* generation = nullptr);
  // The login check: true when `password` matches (never for an account
  // without a password, nor for a disabled one). A legacy digest that
  // matches is replaced by the salted form at once. *generation (when
  // given) gets the access generation read with the password and the
  // state that were checked.
  //
  // The access generation of an account counts the changes of what a login
  // checks, in this run (0 at the start): its password, and whether it may
  // log in (disabled, enabled, removed). It tells a login whose check ran
  // on an account that has changed since, which must open no session
  // (CSessionStore::EndUserSessions, RemoveUserSession). Replacing a legacy
  // digest by the salted form of the same password is no change.
  bool CheckUserPassword(int32_t user_id, const char* password, uint64_t* generation = nullptr);

  bool CopyUserById(int32_t user_id, USER_INFO_RECORD* record);
  bool CopyUserByName(std::u16string_view name, USER_INFO_RECORD* record);
  int32_t FindUserIdByName(std::u16string_view name);
  bool GetUserName(int32_t user_id, std::u16string* name);
  bool GetUserNote(int32_t user_id, std::u16string* note);
  int32_t GetUserCount();

  // Writes the login time and address (profile keys 1 and 2); the previous
  // login time, 0 when none.
  PackedTime SetLoginInfo(int32_t user_id, PackedTime time, uint32_t address);
  // The last login time (0 when none) and address into `*address`.
  PackedTime GetLoginInfo(int32_t user_id, uint32_t* address);

  // ---- Groups.
  int32_t AddGroup(const GROUP_INFO_RECORD& record);
  bool RemoveGroup(int32_t group_id);  // false for group 1
  // 1 saved (unchanged included), 0 the name belongs to another group, -1
  // unknown group or a failed save (old values kept).
  int32_t UpdateGroupInfo(int32_t group_id, std::u16string_view name, std::u16string_view note);
  // True when saved or unchanged. A failed save keeps the change in memory.
  bool SetMembership(int32_t group_id, int32_t user_id, int32_t role);
  bool RemoveMembership(int32_t group_id, int32_t user_id);
  int32_t GetMemberRole(int32_t group_id, int32_t user_id);
  int32_t GetAdminRole(int32_t user_id) { return GetMemberRole(kAdminGroupId, user_id); }
  bool IsLeaderOfAnyGroup(int32_t user_id);

  bool CopyGroupById(int32_t group_id, GROUP_INFO_RECORD* record);
  bool CopyGroupByName(std::u16string_view name, GROUP_INFO_RECORD* record);
  int32_t FindGroupIdByName(std::u16string_view name);
  bool GetGroupName(int32_t group_id, std::u16string* name);
  // Why `user_id` no longer has a group he had, by its id or its last name
  // (CGroupEndings::Find); `admin`: the user is an administrator.
  GroupEnding FindGroupEnding(int32_t group_id, int32_t user_id, bool admin);
  GroupEnding FindGroupEndingByName(std::u16string_view name, int32_t user_id, bool admin);

  // ---- Lists.
  // The matching accounts (name contains `search`, UTF-8; null or empty:
  // all) from match `start` on, at most `count` rows; the number of matches.
  int32_t GetUserPage(std::vector<CSimpleUserInfo>* rows, int32_t start, int32_t count,
                      const char* search);
  int32_t GetGroupList(std::vector<CSimpleGroupInfo>* rows, int32_t user_id, bool all_groups,
                       bool led_only);
  int32_t GetUserGroupIds(std::set<int32_t>* ids, int32_t user_id);
  int32_t GetGroupMembers(std::vector<CSimpleUserInfo>* rows, int32_t group_id);

  // Change ticks (GetTickCount of the last change; 0 at start), read by the
  // administration window without the lock.
  void TouchUsers();
  void TouchGroups();
  uint32_t users_tick() const { return users_tick_.load(); }
  uint32_t groups_tick() const { return groups_tick_.load(); }

 private:
  using UserList = std::list<USER_INFO_RECORD>;
  using GroupList = std::list<GROUP_INFO_RECORD>;

  // Database steps, one transaction each. REQUIRES: mutex_ held, except
  // during Initialize.
  bool DbInsertUser(const USER_INFO_RECORD& record);
  bool DbUpdateUser(const USER_INFO_RECORD& record);
  bool DbDeleteUser(int32_t user_id);
  bool DbInsertGroup(const GROUP_INFO_RECORD& record);
  bool DbUpdateGroup(const GROUP_INFO_RECORD& record);
  bool DbDeleteGroup(int32_t group_id);
  bool SaveUserCounter();
  bool SaveGroupCounter();

  // REQUIRES: mutex_ held.
  int32_t AddUserLocked(const USER_INFO_RECORD& record);
  int32_t AddGroupLocked(const GROUP_INFO_RECORD& record);
  bool SetMembershipLocked(int32_t group_id, int32_t user_id, int32_t role);
  // True when `user_id` is the only enabled super administrator: removing,
  // disabling or demoting that account would leave nobody who can make
  // administrators, and no command could undo it.
  bool IsLastEnabledSuperAdminLocked(int32_t user_id);
  USER_INFO_RECORD* FindUser(int32_t user_id);
  // REQUIRES: mutex_ held.
  uint64_t AccessGenerationLocked(int32_t user_id) const;
  GROUP_INFO_RECORD* FindGroup(int32_t group_id);
  void FillLoginInfo(std::vector<CSimpleUserInfo>* rows);
  // The list row of `user`. REQUIRES: mutex_ held.
  CSimpleUserInfo UserRowLocked(const USER_INFO_RECORD& user);

  CSystemDatabase* const database_;
  PasswordDigest initial_admin_digest_;

  std::mutex mutex_;
  UserList users_;    // load order
  GroupList groups_;  // load order
  int32_t last_user_id_ = 0;
  int32_t last_group_id_ = 0;
  std::map<int32_t, UserList::iterator> users_by_id_;
  std::map<int32_t, GroupList::iterator> groups_by_id_;
  std::map<std::u16string, UserList::iterator, std::less<>> users_by_name_;
  std::map<std::u16string, GroupList::iterator, std::less<>> groups_by_name_;
  CUserListIndex list_index_;                            // users_ by position and by name fragment
  std::map<int32_t, std::set<int32_t>> groups_of_user_;  // user -> group ids
  // User -> access generation, for the accounts changed in this run.
  std::map<int32_t, uint64_t> access_generations_;
  GROUP_INFO_RECORD* admin_group_ = nullptr;
  CGroupEndings endings_;  // since the start

  std::atomic<uint32_t> users_tick_{0};
  std::atomic<uint32_t> groups_tick_{0};
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_USER_STORE_H_
