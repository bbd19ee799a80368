// The online users: one reference-counted COnlineUser per logged-in user,
// shared by that user's sessions, kept by COnlineUserTable.
//
// Ownership: the table owns the entries; a session holds one reference,
// and so does every copy of a session a handler works with (COnlineUserRef),
// so an entry outlives the session's end for as long as a handler still
// reads it. An entry is erased only by Purge, under the table's lock, and
// only when its count is 0, so a pointer stays valid while a reference is
// held. A new reference is taken only by the table (under its lock) or by a
// holder of a reference, so Purge never erases an entry that is being
// referenced afresh.
//
// Threads: every operation may be called from any thread. Lock order: the
// table's lock before the account store's lock; the session store calls
// the table only after releasing its own lock. Reference counts change
// without any lock.

#ifndef VORN_SERVER_WEB_SESSION_ONLINE_USER_H_
#define VORN_SERVER_WEB_SESSION_ONLINE_USER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "server/web/session/account_directory.h"
#include "shared/packed_time.h"

namespace vorn {

class COnlineUser {
 public:
  COnlineUser() = default;
  COnlineUser(const COnlineUser&) = delete;
  COnlineUser& operator=(const COnlineUser&) = delete;

  // Interlocked; nothing is freed at 0 (the table's purge erases later).
  int AddRef() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int Release() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int ref_count() const { return refs_.load(std::memory_order_acquire); }

  int32_t user_id() const { return account_.id; }
  // The account as it was when the entry was made (its note is kept apart,
  // since Refresh may change it at any time). Read these only while holding
  // a reference.
  const LoginAccount& account() const { return account_; }
  std::u16string note() const {
    std::lock_guard<std::mutex> lock(note_mu_);
    return note_;
  }
  const std::string& name() const { return name_; }  // UTF-8
  int32_t admin_role() const { return admin_role_.load(std::memory_order_acquire); }
  bool HasAdminRole() const {
    int32_t role = admin_role();
    return role == 1 || role == 2;
  }
  bool leader() const { return leader_.load(std::memory_order_acquire); }
  PackedTime login_time() const { return login_time_.load(std::memory_order_acquire); }
  PackedTime last_time() const { return last_time_.load(std::memory_order_acquire); }

 private:
  friend class COnlineUserTable;

  std::atomic<int> refs_{0};
  LoginAccount account_;  // its note field stays empty; see note_
  mutable std::mutex note_mu_;
  std::u16string note_;  // GUARDED_BY(note_mu_)
  std::string name_;
  std::atomic<int32_t> admin_role_{0};
  std::atomic<PackedTime> login_time_{0};
  std::atomic<PackedTime> last_time_{0};
  std::atomic<bool> leader_{false};
};

// One counted reference on an online user, or none. Copying takes another
// reference and destruction gives it back, so a copy of a session keeps its
// user's entry alive on its own. Not thread-safe itself (like any value);
// the count it changes is.
class COnlineUserRef {
 public:
  COnlineUserRef() = default;
  COnlineUserRef(std::nullptr_t) {}  // NOLINT: lets `ref = nullptr` read as for a pointer
  // Takes over a reference the caller already holds (as Login returns it).
  static COnlineUserRef Adopt(COnlineUser* user) {
    COnlineUserRef ref;
    ref.user_ = user;
    return ref;
  }
  COnlineUserRef(const COnlineUserRef& other) : user_(other.user_) {
    if (user_ != nullptr) user_->AddRef();
  }
  COnlineUserRef(COnlineUserRef&& other) noexcept : user_(other.user_) { other.user_ = nullptr; }
  COnlineUserRef& operator=(COnlineUserRef other) noexcept {
    std::swap(user_, other.user_);
    return *this;
  }
  ~COnlineUserRef() {
    if (user_ != nullptr) user_->Release();
  }

  COnlineUser* get() const { return user_; }
  COnlineUser* operator->() const { return user_; }
  COnlineUser& operator*() const { return *user_; }
  explicit operator bool() const { return user_ != nullptr; }
  bool operator==(std::nullptr_t) const { return user_ == nullptr; }

 private:
  COnlineUser* user_ = nullptr;
};

class COnlineUserTable {
 public:
  // Unreferenced entries are dropped at most this often, in milliseconds.
  static constexpr uint32_t kPurgeIntervalMs = 10000;

  explicit COnlineUserTable(CAccountDirectoryInterface* accounts) : accounts_(accounts) {}
  COnlineUserTable(const COnlineUserTable&) = delete;
  COnlineUserTable& operator=(const COnlineUserTable&) = delete;

  // Checks the name and password (UTF-8; null for none) and returns the
  // user's entry with one new reference for the caller, or null for an
  // unknown name, a disabled account, an account without a password or a
  // wrong password, which are not told apart: each runs one password
  // check (all but the last against the decoy hash). Slow (a password check): keep it off the
  // engine threads. *access_generation (when given) gets the generation
  // of the account that was checked (CAccountDirectoryInterface).
  COnlineUser* Login(const std::string& name, const char* password,
                     uint64_t* access_generation = nullptr);

  // Recomputes what the entry keeps of the stores (the administrator role,
  // the leader flag, the note) when the user is online, so that a right
  // given or taken away counts from the user's next request on. Call it
  // after every change of an account's memberships, roles or note.
  void Refresh(int32_t user_id);

  // Erases entries without references, at most once per kPurgeIntervalMs.
  void Purge();

  // Entries currently held (for tests and the administration window).
  size_t size();

 private:
  // The administrator role and the leader flag from the account store.
  // REQUIRES: mu_ held.
  void LoadRights(COnlineUser* user);

  CAccountDirectoryInterface* accounts_;
  std::mutex mu_;
  std::map<int32_t, COnlineUser> users_;  // GUARDED_BY(mu_); nodes never move
  uint32_t last_purge_tick_ = 0;          // GUARDED_BY(mu_)
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_ONLINE_USER_H_
