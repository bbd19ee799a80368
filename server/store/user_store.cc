/*
 * Keeps the accounts and groups in memory as the working copy of the database tables, answers
 * lookups and list pages from that copy, and writes changes through to SQLite. Initialize must run
 * first: it loads both tables, builds the indexes or creates the first administrator. The maps and
 * the list index point into users_ and groups_, so adding or removing a record has to update all
 * of them together under mutex_, which the methods ending in Locked expect to be held already.
 * Password hashing and login profile reads are done outside that lock. Login times and addresses
 * have no copy in memory and go straight to the database.
 */
#include "server/store/user_store.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>

#include "platform/tick.h"
#include "platform/utf.h"
#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "server/store/system_database.h"
#include "server/store/system_database_format.h"

namespace vorn {
namespace {

using Result = CSqliteStatement::Result;

// Profile keys of USER_PROFILE_RECORD.
constexpr int32_t kProfileLoginTime = 1;
constexpr int32_t kProfileLoginAddress = 2;

// Column numbers follow the order of the SELECT list in LoadAll, not the table definition. A
// change to one needs the same change to the other, or values land in the wrong fields.
USER_INFO_RECORD ReadUserRow(const CSqliteStatement& row) {
  USER_INFO_RECORD record;
  record.id = row.ColumnInt(0);
  record.state = row.ColumnInt(1);
  record.name = Utf8ToUtf16(row.ColumnBytes(2));
  record.note = Utf8ToUtf16(row.ColumnBytes(3));
  record.password = row.ColumnBytes(4);
  record.dt_register = row.ColumnUnsigned(5);
  return record;
}

// Tied to the group SELECT in LoadAll by column position. The member list is one encoded column,
// decoded here and written back whole by DbInsertGroup and DbUpdateGroup.
GROUP_INFO_RECORD ReadGroupRow(const CSqliteStatement& row) {
  GROUP_INFO_RECORD record;
  record.id = row.ColumnInt(0);
  record.state = row.ColumnInt(1);
  record.rights = row.ColumnInt(2);
  record.group_type = row.ColumnInt(3);
  record.name = Utf8ToUtf16(row.ColumnBytes(4));
  record.note = Utf8ToUtf16(row.ColumnBytes(5));
  record.members = DecodeMemberPairs(row.ColumnBytes(6));
  record.dt_create = row.ColumnUnsigned(7);
  return record;
}

// Reads one profile value; false when the user has no row for the key.
bool ReadProfile(CSqliteConnection* connection, int32_t user_id, int32_t key, uint32_t* value) {
  // With LIMIT 1 the row with the lowest oid wins if a key has several. On false the output is
  // left untouched, so callers set it to 0 beforehand and read that as "none".
  CSqliteStatement read = connection->Prepare(
      "SELECT value FROM USER_PROFILE_RECORD WHERE user_id = ?1 AND key = ?2"
      " ORDER BY user_id, oid LIMIT 1");
  read.BindInt(1, user_id).BindInt(2, key);
  if (read.Step() != Result::kRow) return false;
  *value = read.ColumnUnsigned(0);
  return true;
}

// Updates the user's row for the key, or inserts one when there is none.
bool WriteProfile(CSqliteConnection* connection, int32_t user_id, int32_t key, uint32_t value) {
  {
    // The statement has its own scope so that it is finished before the insert path prepares
    // others on the same connection.
    CSqliteStatement update = connection->Prepare(
        "UPDATE USER_PROFILE_RECORD SET value = ?3"
        " WHERE user_id = ?1 AND key = ?2");
    update.BindInt(1, user_id).BindInt(2, key).BindUnsigned(3, value);
    if (!update.Run()) return false;
  }
  // SQLite counts the rows an UPDATE matched even when the new value equals the old one, so
  // writing the same login time twice does not add a second row. The count has to be read before
  // another statement on this connection changes it.
  if (connection->Changes() > 0) return true;
  // Only reached when the user has no row for this key. An object id of 0 means none could be
  // allocated, and the write fails.
  int32_t oid = NextObjectId(connection);
  if (oid == 0) return false;
  CSqliteStatement insert = connection->Prepare(
      "INSERT INTO USER_PROFILE_RECORD (oid, user_id, key, value)"
      " VALUES (?1, ?2, ?3, ?4)");
  insert.BindInt(1, oid).BindInt(2, user_id).BindInt(3, key).BindUnsigned(4, value);
  return insert.Run();
}

}  // namespace

// Sets only the default digest and touches no tables. The store stays empty until Initialize loads
// it.
CUserStore::CUserStore(CSystemDatabase* database) : database_(database) {
  ParseDigestHex(kDefaultInitialAdminDigestHex, &initial_admin_digest_);
}

// Has an effect only before Initialize, and only on a database without accounts: the digest is
// read there once, to build the first administrator's password field.
void CUserStore::SetInitialAdminDigest(const PasswordDigest& digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  initial_admin_digest_ = digest;
}

// ---- Start-up. --------------------------------------------------------------

bool CUserStore::Initialize() {
  // A database that cannot be read must not look empty: that would create
  // a second administrator over real accounts.
  if (!LoadAll()) return false;
  // Taken after LoadAll, which locks mutex_ itself: std::mutex is not recursive, so holding it
  // across that call would deadlock. For the same reason the code below calls the Locked variants.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!users_.empty()) {
    // Turns the member lists around into a map from user to group ids. A group 5 with members (2,
    // 1) and (9, 2) puts 5 into the sets of users 2 and 9. Later membership changes have to update
    // both sides.
    groups_of_user_.clear();
    for (const GROUP_INFO_RECORD& group : groups_)
      for (const MemberPair& member : group.members) groups_of_user_[member.first].insert(group.id);
    return true;
  }
  // First start: the built-in administrator.
  USER_INFO_RECORD admin;
  admin.name = u"admin";
  admin.password = DigestField(initial_admin_digest_);
  // The account goes first because the membership below needs its id. The three steps are separate
  // transactions, so a failure in a later one leaves the earlier ones stored.
  int32_t admin_id = AddUserLocked(admin);
  if (admin_id == 0) return false;
  GROUP_INFO_RECORD group;
  group.name = u"admin";
  group.group_type = kGroupTypeAdmin;
  // Group ids are counted up from last_group_id_, so the first group gets id 1 only when that
  // counter is still 0. Any other id would leave the administrators' checks, which compare with
  // kAdminGroupId, without their group, so start-up fails instead.
  if (AddGroupLocked(group) != kAdminGroupId) return false;
  admin_group_ = FindGroup(kAdminGroupId);
  return SetMembershipLocked(kAdminGroupId, admin_id, kRoleSuperAdministrator);
}

// Replaces the whole in-memory state with the database contents. The records are read completely
// before the indexes are built over them. groups_of_user_ is only cleared here; Initialize fills
// it. On false the records may be partly loaded and the indexes are empty, so the store must not
// be used.
bool CUserStore::LoadAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  users_.clear();
  groups_.clear();
  users_by_id_.clear();
  groups_by_id_.clear();
  users_by_name_.clear();
  groups_by_name_.clear();
  list_index_.Clear();
  admin_group_ = nullptr;
  groups_of_user_.clear();
  last_user_id_ = 0;
  last_group_id_ = 0;
  CSqliteConnection* connection = database_->ThreadConnection();
  // One read transaction covers both tables and the two counters, so they come from the same state
  // of the database and a counter cannot lag behind the rows read with it.
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "loading the accounts");
    return false;
  }
  {
    CSqliteStatement rows = connection->Prepare(
        "SELECT id, state, name, note, password, dt_register"
        " FROM USER_INFO_RECORD ORDER BY oid");
    Result result;
    while ((result = rows.Step()) == Result::kRow) users_.push_back(ReadUserRow(rows));
    // The loop ends both at the last row and on an error. Without this test a read that broke off
    // halfway would pass for a shorter but complete list of accounts.
    if (result == Result::kError) {
      database_->ReportFailure(connection, "loading the accounts");
      return false;
    }
  }
  {
    CSqliteStatement rows = connection->Prepare(
        "SELECT id, state, rights, group_type, name, note, _member, dt_create"
        " FROM GROUP_INFO_RECORD ORDER BY oid");
    Result result;
    while ((result = rows.Step()) == Result::kRow) groups_.push_back(ReadGroupRow(rows));
    if (result == Result::kError) {
      database_->ReportFailure(connection, "loading the groups");
      return false;
    }
  }
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    // The maps keep iterators and the list index keeps a pointer to the record itself. Both must
    // stay valid while other records come and go, so users_ has to be a container that does not
    // move its elements.
    users_by_id_[it->id] = it;
    users_by_name_[it->name] = it;
    list_index_.Append(&*it);
  }
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    groups_by_id_[it->id] = it;
    groups_by_name_[it->name] = it;
  }
  admin_group_ = FindGroup(kAdminGroupId);
  // The counters are stored apart from the rows, so the id of a deleted newest account is not
  // handed out again after a restart.
  GetConstVariable(connection, kUserCounterId, &last_user_id_);
  GetConstVariable(connection, kGroupCounterId, &last_group_id_);
  transaction.Commit();
  return true;
}

// ---- Database steps. --------------------------------------------------------

bool CUserStore::DbInsertUser(const USER_INFO_RECORD& record) {
  // The oid is the row's own key from the database-wide allocator, while id is the account number
  // counted by this store. An oid of 0 makes the step report failure without running the insert.
  return RunWriteTransaction(database_, "inserting an account", [&](CSqliteConnection* c) {
    int32_t oid = NextObjectId(c);
    CSqliteStatement insert = c->Prepare(
        "INSERT INTO USER_INFO_RECORD"
        " (oid, id, state, name, note, password, dt_register)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.BindInt(1, oid).BindInt(2, record.id).BindInt(3, record.state);
    insert.BindText(4, Utf16ToUtf8(record.name));
    insert.BindText(5, Utf16ToUtf8(record.note));
    insert.BindBytes(6, record.password).BindUnsigned(7, record.dt_register);
    return oid != 0 && insert.Run();
  });
}

// Writes every column except id and oid from the record, not just the changed one. Callers hold
// mutex_ from the change in memory to the end of this write, so two changes to one account cannot
// overwrite each other with older values.
bool CUserStore::DbUpdateUser(const USER_INFO_RECORD& record) {
  return RunWriteTransaction(database_, "updating an account", [&](CSqliteConnection* c) {
    CSqliteStatement update = c->Prepare(
        "UPDATE USER_INFO_RECORD SET state = ?2, name = ?3, note = ?4,"
        " password = ?5, dt_register = ?6 WHERE id = ?1");
    update.BindInt(1, record.id).BindInt(2, record.state);
    update.BindText(3, Utf16ToUtf8(record.name));
    update.BindText(4, Utf16ToUtf8(record.note));
    update.BindBytes(5, record.password).BindUnsigned(6, record.dt_register);
    return update.Run();
  });
}

bool CUserStore::DbDeleteUser(int32_t user_id) {
  // Account row and login profile go in one transaction, so a failure in the second statement is
  // reported as failure of the whole step. Memberships are not handled here: RemoveUser rewrites
  // the affected groups one by one.
  return RunWriteTransaction(database_, "removing an account", [&](CSqliteConnection* c) {
    for (const char* sql : {"DELETE FROM USER_INFO_RECORD WHERE id = ?1",
                            "DELETE FROM USER_PROFILE_RECORD WHERE user_id = ?1"}) {
      CSqliteStatement remove = c->Prepare(sql);
      remove.BindInt(1, user_id);
      if (!remove.Run()) return false;
    }
    return true;
  });
}

bool CUserStore::DbInsertGroup(const GROUP_INFO_RECORD& record) {
  return RunWriteTransaction(database_, "inserting a group", [&](CSqliteConnection* c) {
    int32_t oid = NextObjectId(c);
    CSqliteStatement insert = c->Prepare(
        "INSERT INTO GROUP_INFO_RECORD (oid, id, state, rights, group_type,"
        " name, note, _member, dt_create)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.BindInt(1, oid).BindInt(2, record.id).BindInt(3, record.state);
    insert.BindInt(4, record.rights).BindInt(5, record.group_type);
    insert.BindText(6, Utf16ToUtf8(record.name));
    insert.BindText(7, Utf16ToUtf8(record.note));
    insert.BindBytes(8, EncodeMemberPairs(record.members));
    insert.BindUnsigned(9, record.dt_create);
    return oid != 0 && insert.Run();
  });
}

// Rewrites the member list as a whole along with the other columns. It serves both renames and
// membership changes, so the record passed in must be the complete current one.
bool CUserStore::DbUpdateGroup(const GROUP_INFO_RECORD& record) {
  return RunWriteTransaction(database_, "updating a group", [&](CSqliteConnection* c) {
    // The group type is fixed at creation and never rewritten.
    CSqliteStatement update = c->Prepare(
        "UPDATE GROUP_INFO_RECORD SET state = ?2, rights = ?3, name = ?4,"
        " note = ?5, dt_create = ?6, _member = ?7 WHERE id = ?1");
    update.BindInt(1, record.id).BindInt(2, record.state);
    update.BindInt(3, record.rights);
    update.BindText(4, Utf16ToUtf8(record.name));
    update.BindText(5, Utf16ToUtf8(record.note));
    update.BindUnsigned(6, record.dt_create);
    update.BindBytes(7, EncodeMemberPairs(record.members));
    return update.Run();
  });
}

bool CUserStore::DbDeleteGroup(int32_t group_id) {
  return RunWriteTransaction(database_, "removing a group", [&](CSqliteConnection* c) {
    CSqliteStatement remove = c->Prepare("DELETE FROM GROUP_INFO_RECORD WHERE id = ?1");
    remove.BindInt(1, group_id);
    return remove.Run();
  });
}

// Stores the counter in a step of its own, ahead of the insert that uses the new id. If the insert
// then fails the number is lost, but it cannot be given to a second account.
bool CUserStore::SaveUserCounter() {
  return SetConstVariable(database_, kUserCounterId, last_user_id_);
}

bool CUserStore::SaveGroupCounter() {
  return SetConstVariable(database_, kGroupCounterId, last_group_id_);
}

// ---- Accounts. --------------------------------------------------------------

USER_INFO_RECORD* CUserStore::FindUser(int32_t user_id) {
  auto it = users_by_id_.find(user_id);
  return it == users_by_id_.end() ? nullptr : &*it->second;
}

GROUP_INFO_RECORD* CUserStore::FindGroup(int32_t group_id) {
  auto it = groups_by_id_.find(group_id);
  return it == groups_by_id_.end() ? nullptr : &*it->second;
}

int32_t CUserStore::AddUser(const USER_INFO_RECORD& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddUserLocked(record);
}

// Returns the new id, or 0 when the name is taken, the ids are used up or a write fails. Id and
// state of the given record are ignored: the store assigns the id and every new account starts
// enabled. The password field is stored as given, so it must already be in its stored form.
int32_t CUserStore::AddUserLocked(const USER_INFO_RECORD& record) {
  if (users_by_name_.count(record.name) != 0) return 0;
  // Ids are signed everywhere they travel: refuse rather than wrap.
  if (last_user_id_ < 0 || last_user_id_ >= INT32_MAX) return 0;
  USER_INFO_RECORD added = record;
  // The counter moves on before anything is saved and is not moved back on failure. With
  // last_user_id_ at 7, a failed insert uses up 8 and the next account gets 9.
  added.id = ++last_user_id_;
  added.state = 0;
  if (!SaveUserCounter() || !DbInsertUser(added)) return 0;
  // Memory is changed only after both writes succeeded, so a failed add needs no undoing.
  users_.push_back(std::move(added));
  auto it = std::prev(users_.end());
  users_by_id_[it->id] = it;
  users_by_name_[it->name] = it;
  list_index_.Append(&*it);
  TouchUsers();
  return it->id;
}

// Copies the stored form under the lock, hashes unlocked, then locks again to store the result.
// Setting the password the account already has succeeds without a write and leaves the generation
// as it was, unless the stored form is a legacy digest, which is replaced by a salted one. The
// generation returned is the one in force after the call.
bool CUserStore::SetPassword(int32_t user_id, const char* password, uint64_t* generation) {
  // A string_view must not be built from a null pointer, so null is turned into the empty password
  // here.
  std::string_view text = password == nullptr ? std::string_view() : password;
  std::string old_field;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    USER_INFO_RECORD* user = FindUser(user_id);
    if (user == nullptr) return false;
    old_field = user->password;
    if (generation != nullptr) *generation = AccessGenerationLocked(user_id);
  }
  // The slow parts run unlocked: the check of the old form and the hash.
  if (!IsLegacyPasswordDigest(old_field) && CheckPasswordField(old_field, text)) return true;
  std::string new_field = MakePasswordField(text);
  if (new_field.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up again because the account may have been removed while the hash was being made. The
  // pointer from the first lookup must not be reused.
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  // After the swap new_field holds the old value, so swapping once more restores the record when
  // the save fails.
  std::swap(user->password, new_field);
  if (!DbUpdateUser(*user)) {
    std::swap(user->password, new_field);
    return false;
  }
  // With the field, under the lock: a check that read the old field reads
  // the old generation.
  const uint64_t changed = ++access_generations_[user_id];
  if (generation != nullptr) *generation = changed;
  TouchUsers();
  return true;
}

// Returns true only for a matching password on an enabled account. The generation is filled in
// whenever the account exists, even if the check then fails, and is read together with the
// password field. If it was 3 and a password change makes it 4 during the slow check, the caller
// still holds 3 and can tell that its result is outdated.
bool CUserStore::CheckUserPassword(int32_t user_id, const char* password, uint64_t* generation) {
  std::string_view text = password == nullptr ? std::string_view() : password;
  std::string field;
  bool disabled = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    USER_INFO_RECORD* user = FindUser(user_id);
    if (user == nullptr) return false;
    field = user->password;
    disabled = user->IsDisabled();
    if (generation != nullptr) *generation = AccessGenerationLocked(user_id);
  }
  // A disabled account is checked all the same: its refusal takes the time
  // of any other.
  if (!CheckPasswordField(field, text) || disabled) return false;
  if (!IsLegacyPasswordDigest(field)) return true;
  // An unsalted digest served its one login: replace it now.
  std::string salted = MakePasswordField(text);
  // From here on the login has succeeded. Failing to replace the old form is no reason to refuse
  // it, so each path below returns true and the next login tries again.
  if (salted.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  // The field is compared with the copy taken at the start. If SetPassword stored a new one in the
  // meantime, writing this hash would bring the old password back.
  if (user == nullptr || user->password != field) return true;
  // The generation is not raised: the password is the same, only its stored form changes, so
  // earlier checks remain valid.
  std::swap(user->password, salted);
  if (!DbUpdateUser(*user)) std::swap(user->password, salted);
  return true;
}

// An account whose password and enabled state have not changed since start-up has no entry and
// counts as 0; its first change makes it 1. The counts live in memory only.
uint64_t CUserStore::AccessGenerationLocked(int32_t user_id) const {
  auto found = access_generations_.find(user_id);
  return found == access_generations_.end() ? 0 : found->second;
}

bool CUserStore::SetUserNote(int32_t user_id, std::u16string_view note) {
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  // An unchanged note is a success without a database write or a new change tick.
  if (user->note == note) return true;
  std::u16string old_note = std::move(user->note);
  user->note = std::u16string(note);
  if (!DbUpdateUser(*user)) {
    user->note = std::move(old_note);
    return false;
  }
  TouchUsers();
  return true;
}

// Succeeds without a write when the account already is in the wanted state, reporting the current
// generation. Returns false for an unknown account, a failed save, or an attempt to disable the
// last enabled super administrator, which would leave nobody able to administer the server.
bool CUserStore::SetUserEnabled(int32_t user_id, bool enable, uint64_t* generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  if (generation != nullptr) *generation = AccessGenerationLocked(user_id);
  if (user->IsDisabled() == !enable) return true;
  if (!enable && IsLastEnabledSuperAdminLocked(user_id)) return false;
  // The whole state value is kept for undoing, since SetDisabled changes one bit and the other
  // bits must survive.
  int32_t old_state = user->state;
  user->SetDisabled(!enable);
  if (!DbUpdateUser(*user)) {
    user->state = old_state;
    return false;
  }
  // With the state, under the lock: a check that read the old state reads
  // the old generation.
  const uint64_t changed = ++access_generations_[user_id];
  if (generation != nullptr) *generation = changed;
  return true;
}

// Refuses an unknown account and the last enabled super administrator. The order matters: the
// record is taken out of the name map and the list index, and its groups are updated, while it
// still exists; erasing it from users_ comes last.
bool CUserStore::RemoveUser(int32_t user_id, uint64_t* generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = users_by_id_.find(user_id);
  if (found == users_by_id_.end()) return false;
  if (IsLastEnabledSuperAdminLocked(user_id)) return false;
  auto user = found->second;
  DbDeleteUser(user_id);  // the account goes from memory even if this fails
  users_by_id_.erase(found);
  users_by_name_.erase(user->name);
  list_index_.Remove(&*user);
  auto groups = groups_of_user_.find(user_id);
  if (groups != groups_of_user_.end()) {
    // The set of this user's groups says which member lists to rewrite, so other groups are not
    // searched. The set itself must not change during the loop and is erased after it.
    for (int32_t group_id : groups->second) {
      GROUP_INFO_RECORD* group = FindGroup(group_id);
      if (group != nullptr && group->RemoveMember(user_id)) DbUpdateGroup(*group);
    }
    groups_of_user_.erase(groups);
  }
  users_.erase(user);
  // Ids are never given again, so the count goes with the account: no later
  // check reads it.
  if (generation != nullptr) *generation = AccessGenerationLocked(user_id) + 1;
  // The entry must outlive the read above, as a missing entry counts as 0. An account at 3 is
  // reported as 4, a number no earlier check of it can have returned.
  access_generations_.erase(user_id);
  TouchUsers();
  return true;
}

// Hands out a full copy, including the password field, which the caller may use after the lock is
// gone, for instance for a slow password check.
bool CUserStore::CopyUserById(int32_t user_id, USER_INFO_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  *record = *user;
  return true;
}

bool CUserStore::CopyUserByName(std::u16string_view name, USER_INFO_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_by_name_.find(name);
  if (it == users_by_name_.end()) return false;
  *record = *it->second;
  return true;
}

int32_t CUserStore::FindUserIdByName(std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_by_name_.find(name);
  return it == users_by_name_.end() ? 0 : it->second->id;
}

bool CUserStore::GetUserName(int32_t user_id, std::u16string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  *name = user->name;
  return true;
}

bool CUserStore::GetUserNote(int32_t user_id, std::u16string* note) {
  std::lock_guard<std::mutex> lock(mutex_);
  USER_INFO_RECORD* user = FindUser(user_id);
  if (user == nullptr) return false;
  *note = user->note;
  return true;
}

int32_t CUserStore::GetUserCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(users_.size());
}

// Stores time and address of a login and returns the time of the one before it. The result is 0
// when there was none and also when the write failed. mutex_ is not taken, as no in-memory state
// is involved.
PackedTime CUserStore::SetLoginInfo(int32_t user_id, PackedTime time, uint32_t address) {
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "writing the login profile");
    return 0;
  }
  // The old time must be read before it is overwritten. Doing both in one write transaction keeps
  // two logins of the same user from both reporting the same previous time.
  uint32_t previous = 0;
  ReadProfile(connection, user_id, kProfileLoginTime, &previous);
  if (!WriteProfile(connection, user_id, kProfileLoginTime, time) ||
      !WriteProfile(connection, user_id, kProfileLoginAddress, address) || !transaction.Commit()) {
    database_->ReportFailure(connection, "writing the login profile");
    return 0;
  }
  return previous;
}

// Gives 0 for both values when the user has no profile rows or the database cannot be read. Both
// reads share a transaction, so time and address belong to the same login.
PackedTime CUserStore::GetLoginInfo(int32_t user_id, uint32_t* address) {
  uint32_t time = 0, where = 0;
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (transaction.IsActive()) {
    ReadProfile(connection, user_id, kProfileLoginTime, &time);
    ReadProfile(connection, user_id, kProfileLoginAddress, &where);
    transaction.Commit();
  }
  if (address != nullptr) *address = where;
  return time;
}

// ---- Groups. ----------------------------------------------------------------

int32_t CUserStore::AddGroup(const GROUP_INFO_RECORD& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddGroupLocked(record);
}

// Works like AddUserLocked, with its own counter and names. The record may already carry members:
// they are saved with the group and entered in groups_of_user_, but not reported to endings_ as
// begun memberships.
int32_t CUserStore::AddGroupLocked(const GROUP_INFO_RECORD& record) {
  if (groups_by_name_.count(record.name) != 0) return 0;
  if (last_group_id_ < 0 || last_group_id_ >= INT32_MAX) return 0;
  GROUP_INFO_RECORD added = record;
  added.id = ++last_group_id_;
  added.state = 0;
  if (!SaveGroupCounter() || !DbInsertGroup(added)) return 0;
  groups_.push_back(std::move(added));
  auto it = std::prev(groups_.end());
  groups_by_id_[it->id] = it;
  groups_by_name_[it->name] = it;
  for (const MemberPair& member : it->members) groups_of_user_[member.first].insert(it->id);
  TouchGroups();
  return it->id;
}

bool CUserStore::RemoveGroup(int32_t group_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The administrators' group can't be removed: the super administrator checks and the role column
  // of user pages depend on it.
  if (group_id == kAdminGroupId) return false;
  auto found = groups_by_id_.find(group_id);
  if (found == groups_by_id_.end()) return false;
  auto group = found->second;
  DbDeleteGroup(group_id);  // the group goes from memory even if this fails
  std::vector<int32_t> members;
  for (const MemberPair& member : group->members) members.push_back(member.first);
  // Name and member ids are handed over before the record is erased, so that FindGroupEnding and
  // FindGroupEndingByName can still answer for a group that is gone.
  endings_.GroupRemoved(group_id, group->name, std::move(members));
  for (const MemberPair& member : group->members) {
    auto set = groups_of_user_.find(member.first);
    if (set != groups_of_user_.end()) set->second.erase(group_id);
  }
  groups_by_name_.erase(group->name);
  groups_by_id_.erase(found);
  groups_.erase(group);
  TouchGroups();
  return true;
}

// Returns 1 when the group has the given name and note, also if nothing changed, 0 when another
// group has the name, and -1 when the group is unknown or the save failed.
int32_t CUserStore::UpdateGroupInfo(int32_t group_id, std::u16string_view name,
                                    std::u16string_view note) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = groups_by_id_.find(group_id);
  if (found == groups_by_id_.end()) return -1;
  auto group = found->second;
  auto named = groups_by_name_.find(name);
  // Finding the group itself under the name is no conflict. That lets a caller change the note
  // alone while passing the current name.
  if (named != groups_by_name_.end() && named->second != group) return 0;
  if (group->name != name || group->note != note) {
    std::u16string old_name = group->name;
    std::u16string old_note = group->note;
    group->name = std::u16string(name);
    group->note = std::u16string(note);
    if (!DbUpdateGroup(*group)) {
      group->name = std::move(old_name);
      group->note = std::move(old_note);
      return -1;
    }
    // The name map is keyed by the old name, so a rename has to move the entry. This waits until
    // the save has succeeded, as the failure path restores only the two fields.
    if (old_name != group->name) {
      groups_by_name_.erase(old_name);
      groups_by_name_[group->name] = group;
    }
  }
  TouchGroups();
  return 1;
}

bool CUserStore::SetMembership(int32_t group_id, int32_t user_id, int32_t role) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SetMembershipLocked(group_id, user_id, role);
}

bool CUserStore::SetMembershipLocked(int32_t group_id, int32_t user_id, int32_t role) {
  GROUP_INFO_RECORD* group = FindGroup(group_id);
  if (group == nullptr) return false;
  // Giving the last enabled super administrator any other role in group 1 would demote them, so it
  // is refused just like a removal. Setting role 2 again passes.
  if (group_id == kAdminGroupId && role != kRoleSuperAdministrator &&
      IsLastEnabledSuperAdminLocked(user_id))
    return false;
  bool ok = true;
  // SetMember is false when the user already has this role; then nothing is saved and the call
  // succeeds. A change of role also takes this branch: the set insert has no effect then, while
  // endings_ is told again.
  if (group->SetMember(user_id, role)) {
    groups_of_user_[user_id].insert(group_id);
    endings_.MembershipBegun(group_id, user_id);
    ok = DbUpdateGroup(*group);  // a failed save keeps the change in memory
  }
  if (ok) TouchGroups();
  return ok;
}

// Removing a user who is no member succeeds without a write. Returns false for an unknown group,
// for the last enabled super administrator in group 1, and when the save fails.
bool CUserStore::RemoveMembership(int32_t group_id, int32_t user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  GROUP_INFO_RECORD* group = FindGroup(group_id);
  if (group == nullptr) return false;
  if (group_id == kAdminGroupId && IsLastEnabledSuperAdminLocked(user_id)) return false;
  bool ok = true;
  if (group->RemoveMember(user_id)) {
    auto set = groups_of_user_.find(user_id);
    if (set != groups_of_user_.end()) set->second.erase(group_id);
    endings_.MembershipEnded(group_id, group->name, user_id);
    ok = DbUpdateGroup(*group);
  }
  if (ok) TouchGroups();
  return ok;
}

// True only when this user is an enabled super administrator and no other enabled one exists. With
// members (1, 2), (4, 2) and (7, 1) and account 4 disabled, user 1 is the last: 4 is disabled and
// 7 has role 1. A disabled super administrator gets false and so may be demoted or removed.
bool CUserStore::IsLastEnabledSuperAdminLocked(int32_t user_id) {
  GROUP_INFO_RECORD* admins = FindGroup(kAdminGroupId);
  if (admins == nullptr || admins->GetMemberRole(user_id) != kRoleSuperAdministrator) return false;
  USER_INFO_RECORD* self = FindUser(user_id);
  if (self == nullptr || self->IsDisabled()) return false;
  for (const MemberPair& member : admins->members) {
    if (member.first == user_id || member.second != kRoleSuperAdministrator) continue;
    USER_INFO_RECORD* other = FindUser(member.first);
    // Member ids without an account are passed over, so a leftover entry does not count as a
    // second super administrator.
    if (other != nullptr && !other->IsDisabled()) return false;
  }
  return true;
}

GroupEnding CUserStore::FindGroupEnding(int32_t group_id, int32_t user_id, bool admin) {
  std::lock_guard<std::mutex> lock(mutex_);
  return endings_.Find(group_id, user_id, admin);
}

GroupEnding CUserStore::FindGroupEndingByName(std::u16string_view name, int32_t user_id,
                                              bool admin) {
  std::lock_guard<std::mutex> lock(mutex_);
  return endings_.FindByName(name, user_id, admin);
}

int32_t CUserStore::GetMemberRole(int32_t group_id, int32_t user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  GROUP_INFO_RECORD* group = FindGroup(group_id);
  return group == nullptr ? kRoleNone : group->GetMemberRole(user_id);
}

// The group type is not looked at, so role 2 in the administrators' group counts as well: a super
// administrator gets true here.
bool CUserStore::IsLeaderOfAnyGroup(int32_t user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto set = groups_of_user_.find(user_id);
  if (set == groups_of_user_.end()) return false;
  for (int32_t group_id : set->second) {
    GROUP_INFO_RECORD* group = FindGroup(group_id);
    if (group != nullptr && group->GetMemberRole(user_id) == kRoleLeader) return true;
  }
  return false;
}

bool CUserStore::CopyGroupById(int32_t group_id, GROUP_INFO_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  GROUP_INFO_RECORD* group = FindGroup(group_id);
  if (group == nullptr) return false;
  *record = *group;
  return true;
}

bool CUserStore::CopyGroupByName(std::u16string_view name, GROUP_INFO_RECORD* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = groups_by_name_.find(name);
  if (it == groups_by_name_.end()) return false;
  *record = *it->second;
  return true;
}

int32_t CUserStore::FindGroupIdByName(std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = groups_by_name_.find(name);
  return it == groups_by_name_.end() ? 0 : it->second->id;
}

bool CUserStore::GetGroupName(int32_t group_id, std::u16string* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  GROUP_INFO_RECORD* group = FindGroup(group_id);
  if (group == nullptr) return false;
  *name = group->name;
  return true;
}

// ---- Lists. -----------------------------------------------------------------

int32_t CUserStore::GetUserPage(std::vector<CSimpleUserInfo>* rows, int32_t start, int32_t count,
                                const char* search) {
  std::u16string needle = search == nullptr ? std::u16string() : Utf8ToUtf16(search);
  rows->clear();
  int32_t matches = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Negative values become 0. The 64-bit type keeps first + limit from overflowing when both
    // arguments are near the int32_t maximum.
    const int64_t first = std::max<int64_t>(start, 0);
    const int64_t limit = std::max<int64_t>(count, 0);
    if (needle.empty()) {
      // Every account matches: the page is read by position.
      const int64_t size = static_cast<int64_t>(list_index_.size());
      for (int64_t at = first; at < std::min(size, first + limit); ++at)
        rows->push_back(UserRowLocked(*list_index_.At(static_cast<size_t>(at))));
      matches = static_cast<int32_t>(size);
    } else {
      std::vector<const USER_INFO_RECORD*> page;
      matches = list_index_.FindPage(needle, first, limit, &page);
      for (const USER_INFO_RECORD* user : page) rows->push_back(UserRowLocked(*user));
    }
  }
  // Runs after the lock is released, because it reads the database for each row and would
  // otherwise hold up every other user of the store.
  FillLoginInfo(rows);
  return matches;
}

CSimpleUserInfo CUserStore::UserRowLocked(const USER_INFO_RECORD& user) {
  CSimpleUserInfo row;
  row.id = user.id;
  row.state = user.state;
  row.dt_register = user.dt_register;
  row.name = user.name;
  row.note = user.note;
  // Group names come in the order of the user's group set and include the administrators' group. A
  // user outside that group keeps role 0.
  auto set = groups_of_user_.find(user.id);
  if (set != groups_of_user_.end()) {
    for (int32_t group_id : set->second) {
      GROUP_INFO_RECORD* group = FindGroup(group_id);
      if (group == nullptr) continue;
      if (group_id == kAdminGroupId) row.role = group->GetMemberRole(user.id);
      row.group_names.push_back(group->name);
    }
  }
  return row;
}

// Leaves out the administrators' group in both modes. With all_groups every other group is listed,
// with role 0 where the user is no member, and led_only has no effect; otherwise only the user's
// own groups are listed, limited to role 2 if led_only is set.
int32_t CUserStore::GetGroupList(std::vector<CSimpleGroupInfo>* rows, int32_t user_id,
                                 bool all_groups, bool led_only) {
  rows->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  auto add_row = [rows](const GROUP_INFO_RECORD& group, int32_t role) {
    CSimpleGroupInfo row;
    row.id = group.id;
    row.state = group.state;
    row.group_type = group.group_type;
    row.dt_create = group.dt_create;
    row.name = group.name;
    row.note = group.note;
    row.role = role;
    rows->push_back(std::move(row));
  };
  if (all_groups) {
    for (const auto& [id, group] : groups_by_id_)
      if (id != kAdminGroupId) add_row(*group, group->GetMemberRole(user_id));
  } else {
    auto set = groups_of_user_.find(user_id);
    if (set != groups_of_user_.end()) {
      for (int32_t group_id : set->second) {
        GROUP_INFO_RECORD* group = FindGroup(group_id);
        if (group == nullptr || group_id == kAdminGroupId) continue;
        int32_t role = group->GetMemberRole(user_id);
        if (led_only && role != kRoleLeader) continue;
        add_row(*group, role);
      }
    }
  }
  return static_cast<int32_t>(rows->size());
}

int32_t CUserStore::GetUserGroupIds(std::set<int32_t>* ids, int32_t user_id) {
  ids->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  auto set = groups_of_user_.find(user_id);
  if (set != groups_of_user_.end())
    for (int32_t group_id : set->second)
      if (group_id != kAdminGroupId) ids->insert(group_id);
  return static_cast<int32_t>(ids->size());
}

// Returns 0 for an unknown group as well as for an empty one. The rows follow the member list, and
// group_names stays empty.
int32_t CUserStore::GetGroupMembers(std::vector<CSimpleUserInfo>* rows, int32_t group_id) {
  rows->clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    GROUP_INFO_RECORD* group = FindGroup(group_id);
    if (group == nullptr) return 0;
    for (const MemberPair& member : group->members) {
      CSimpleUserInfo row;
      row.id = member.first;
      row.role = member.second;
      // A member id without an account still gets a row with its id and role. Its name stays
      // empty, which makes FillLoginInfo skip it.
      if (USER_INFO_RECORD* user = FindUser(member.first)) {
        row.state = user->state;
        row.dt_register = user->dt_register;
        row.name = user->name;
        row.note = user->note;
      }
      rows->push_back(std::move(row));
    }
  }
  FillLoginInfo(rows);
  return static_cast<int32_t>(rows->size());
}

// Must be called without mutex_, as it runs one read transaction per row. An account removed since
// its row was built simply gets 0 for time and address if its profile rows are gone.
void CUserStore::FillLoginInfo(std::vector<CSimpleUserInfo>* rows) {
  for (CSimpleUserInfo& row : *rows)
    if (!row.name.empty()) row.last_login_time = GetLoginInfo(row.id, &row.last_login_address);
}

// Records when accounts or groups last changed, so that a reader can compare ticks instead of
// fetching the lists again.
void CUserStore::TouchUsers() { users_tick_.store(GetTickCount()); }
void CUserStore::TouchGroups() { groups_tick_.store(GetTickCount()); }

}  // namespace vorn
