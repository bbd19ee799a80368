// The account and group records of the user store and the rows it hands out.
//
// USER_INFO_RECORD and GROUP_INFO_RECORD are both the stored records (their
// columns in system_database_format.h) and the store's in-memory records;
// CSimpleUserInfo and CSimpleGroupInfo are copies made for list pages. All
// are plain values: copyable, owned by whoever holds them, not thread-safe.

#ifndef VORN_SERVER_STORE_USER_RECORDS_H_
#define VORN_SERVER_STORE_USER_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/password_hash.h"
#include "server/store/system_database.h"
#include "shared/packed_time.h"

namespace vorn {

// State bit of a disabled account: it cannot log in and is shown greyed.
constexpr int32_t kUserDisabledBit = 0x40000000;

// Group 1, "admin": its members are the administrators (role 1) and super
// administrators (role 2).
constexpr int32_t kAdminGroupId = 1;
constexpr int32_t kGroupTypeAdmin = 0;
constexpr int32_t kGroupTypeProject = 1;

// MemberRole: in a project group 1 translator, 2 project leader, 3 reviewer;
// in the administrators' group 1 administrator, 2 super administrator; 0 no
// member.
constexpr int32_t kRoleNone = 0;
constexpr int32_t kRoleTranslator = 1;
constexpr int32_t kRoleLeader = 2;
constexpr int32_t kRoleReviewer = 3;
constexpr int32_t kRoleAdministrator = 1;
constexpr int32_t kRoleSuperAdministrator = 2;

struct USER_INFO_RECORD {
  int32_t id = 0;
  int32_t state = 0;
  std::u16string name;  // login name, compared exactly (case-sensitive)
  std::u16string note;
  // The stored password form (password_hash.h); 16 zero bytes: empty.
  std::string password = std::string(kPasswordDigestSize, '\0');
  PackedTime dt_register = 0;

  bool IsDisabled() const { return (state & kUserDisabledBit) != 0; }
  void SetDisabled(bool disabled) {
    state = disabled ? (state | kUserDisabledBit) : (state & ~kUserDisabledBit);
  }
};

// Copies all six fields.
void CopyUserInfo(const USER_INFO_RECORD& source, USER_INFO_RECORD* destination);

// True when `password` (UTF-8; null or empty: the empty password) matches
// the record's stored form. Slow for salted forms (password_hash.h): never
// call it under a store lock.
bool CheckPassword(const USER_INFO_RECORD& record, const char* password);

struct GROUP_INFO_RECORD {
  int32_t id = 0;
  int32_t state = 0;
  int32_t rights = 0;  // kept as the creator set it, not interpreted
  int32_t group_type = 0;
  std::u16string name;  // unique among groups, compared exactly
  std::u16string note;
  std::vector<MemberPair> members;  // (user id, role), ascending user id
  PackedTime dt_create = 0;

  // Adds the member or changes the role; false when the user already has
  // exactly this role.
  bool SetMember(int32_t user_id, int32_t role);
  // False when the user is no member.
  bool RemoveMember(int32_t user_id);
  // The user's role, 0 when no member.
  int32_t GetMemberRole(int32_t user_id) const;
  void Assign(const GROUP_INFO_RECORD& source) { *this = source; }
};

// One row of a user list.
struct CSimpleUserInfo {
  int32_t id = 0;
  int32_t state = 0;
  // In user pages the role in the administrators' group, in member lists
  // the role in that group.
  int32_t role = 0;
  PackedTime dt_register = 0;
  PackedTime last_login_time = 0;   // 0 when none
  uint32_t last_login_address = 0;  // IPv4, first octet lowest; 0: none
  std::u16string name;
  std::u16string note;
  std::vector<std::u16string> group_names;  // user pages only
};

// One row of a group list.
struct CSimpleGroupInfo {
  int32_t id = 0;
  int32_t state = 0;
  int32_t group_type = 0;
  PackedTime dt_create = 0;
  std::u16string name;
  std::u16string note;
  int32_t role = 0;  // the asking user's role in the group
};

// True only for group type 1 and role 1, 2 or 3.
bool IsValidMemberRole(int32_t group_type, int32_t role);
// Role names of a project group ("译员", "组长", "审校"); empty otherwise.
std::string_view GetRoleNameA(int32_t group_type, int32_t role);
// Role names of a project group ("译员", "项目组长", "审核"); empty
// otherwise.
std::u16string_view GetRoleNameW(int32_t group_type, int32_t role);

}  // namespace vorn

#endif  // VORN_SERVER_STORE_USER_RECORDS_H_
