// What the online users and the login need of the account store: the
// operations of CUserStore they call, behind an interface so that the
// session code does not depend on how accounts are kept.
//
// Threads: every operation may be called from any thread; an
// implementation guards itself. Lock order: the online-user table's lock is
// held while GetAdminRole, IsLeaderOfAnyGroup and GetUserNote run, so an
// implementation never calls back into the session code.

#ifndef VORN_SERVER_WEB_SESSION_ACCOUNT_DIRECTORY_H_
#define VORN_SERVER_WEB_SESSION_ACCOUNT_DIRECTORY_H_

#include <cstdint>
#include <string>

#include "shared/packed_time.h"

namespace vorn {

// The state bit of a disabled account: it cannot log in.
constexpr int32_t kUserStateDisabled = 0x40000000;

// The part of an account the online-user table keeps. The password digest
// is deliberately not part of it: it never leaves the account store.
struct LoginAccount {
  int32_t id = 0;
  int32_t state = 0;
  std::u16string name;
  std::u16string note;

  bool IsDisabled() const { return (state & kUserStateDisabled) != 0; }
};

class CAccountDirectoryInterface {
 public:
  virtual ~CAccountDirectoryInterface() = default;

  // A copy of the account with exactly this name; false when unknown.
  virtual bool CopyUserByName(const std::u16string& name, LoginAccount* account) = 0;
  // True when `password` (UTF-8; null for none) is the account's password.
  // An account without a password matches nothing, and its refusal costs
  // the time of a check all the same (as CheckDecoyPassword). *generation
  // gets the account's access generation, read with the password that
  // was checked: it grows with every change of the password and of whether
  // the account may log in, so a session is opened only when no change has
  // ended the account's sessions since (CSessionStore::OpenLoginSession).
  // False for an account disabled by then.
  virtual bool CheckPassword(int32_t user_id, const char* password, uint64_t* generation) = 0;
  // The work of one CheckPassword, against a fixed hash that no password
  // matches: a login for an unknown or disabled account spends it, so that
  // the time of the refusal does not tell which names exist. Always false.
  virtual bool CheckDecoyPassword(const char* password) = 0;
  // Role in the administrators' group: 0 none, 1 administrator, 2 super
  // administrator.
  virtual int32_t GetAdminRole(int32_t user_id) = 0;
  // True when the user has role 2 in any group, the administrators' included.
  virtual bool IsLeaderOfAnyGroup(int32_t user_id) = 0;
  // The account's note; false when the user is unknown.
  virtual bool GetUserNote(int32_t user_id, std::u16string* note) = 0;
  // Records the time and address of a login; returns the previous login
  // time (0 when there was none).
  virtual int32_t SetLoginInfo(int32_t user_id, PackedTime time, uint32_t ipv4) = 0;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_ACCOUNT_DIRECTORY_H_
