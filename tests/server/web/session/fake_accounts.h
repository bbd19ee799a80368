// An account directory for the session tests: accounts by name, the
// password of each is its name reversed until a test changes it. It counts
// the password checks, and a test can hold every check (HoldChecks), after
// it has read the password it compares with, to see what the server does
// meanwhile. Like the real store, each change of a password or of whether
// an account may log in moves the account's access generation.
//
// Threads: every call may run on any thread.

#ifndef VORN_TESTS_SERVER_WEB_SESSION_FAKE_ACCOUNTS_H_
#define VORN_TESTS_SERVER_WEB_SESSION_FAKE_ACCOUNTS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "server/web/session/account_directory.h"

namespace vorn::test {

class CFakeAccounts : public CAccountDirectoryInterface {
 public:
  CFakeAccounts() {
    Add(1, u"admin", 0);
    Add(2, u"alice", 0);
    Add(3, u"bob", kUserStateDisabled);
  }
  void Add(int32_t id, const std::u16string& name, int32_t state) {
    std::lock_guard<std::mutex> lock(mu_);
    LoginAccount account;
    account.id = id;
    account.name = name;
    account.state = state;
    accounts_[name] = account;
  }
  bool CopyUserByName(const std::u16string& name, LoginAccount* account) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = accounts_.find(name);
    if (it == accounts_.end() || removed_.count(it->second.id) != 0) return false;
    *account = it->second;
    if (disabled_.count(account->id) != 0) account->state |= kUserStateDisabled;
    return true;
  }
  bool CheckPassword(int32_t user_id, const char* password, uint64_t* generation) override {
    std::string expected;
    const bool known = ReadPassword(user_id, &expected, generation);
    // Held after the password is read, as a real check compares a copy
    // read before it: a change meanwhile does not reach it.
    Enter();
    ++checks;
    return known && password != nullptr && expected == password;
  }
  // From now on the user's password is `password`; the new generation.
  uint64_t ChangePassword(int32_t user_id, const std::string& password) {
    std::lock_guard<std::mutex> lock(mu_);
    changed_passwords_[user_id] = password;
    return ++generations_[user_id];
  }
  // From now on the user may not log in (or may again); the new generation.
  uint64_t SetDisabled(int32_t user_id, bool disabled) {
    std::lock_guard<std::mutex> lock(mu_);
    if (disabled) {
      disabled_.insert(user_id);
    } else {
      disabled_.erase(user_id);
    }
    return ++generations_[user_id];
  }
  // From now on the user is gone; the generation after the removal.
  uint64_t Remove(int32_t user_id) {
    std::lock_guard<std::mutex> lock(mu_);
    removed_.insert(user_id);
    return ++generations_[user_id];
  }
  bool CheckDecoyPassword(const char*) override {
    Enter();
    ++decoy_checks;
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

  // From now on every check waits at its start until ReleaseChecks.
  void HoldChecks() {
    std::lock_guard<std::mutex> lock(gate_mu_);
    held_ = true;
  }
  void ReleaseChecks() {
    {
      std::lock_guard<std::mutex> lock(gate_mu_);
      held_ = false;
    }
    gate_cv_.notify_all();
  }
  // True once `count` checks have begun (held or not) within `timeout_ms`.
  bool WaitStarted(int count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(gate_mu_);
    return gate_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return started_ >= count; });
  }
  int started() {
    std::lock_guard<std::mutex> lock(gate_mu_);
    return started_;
  }

  std::map<int32_t, int32_t> admin_roles = {{1, 2}};
  std::set<int32_t> leaders = {1};
  std::atomic<int> checks{0};        // CheckPassword calls
  std::atomic<int> decoy_checks{0};  // CheckDecoyPassword calls

 private:
  void Enter() {
    std::unique_lock<std::mutex> lock(gate_mu_);
    ++started_;
    gate_cv_.notify_all();
    gate_cv_.wait(lock, [&] { return !held_; });
  }

  // The user's password (its name reversed until changed) and generation;
  // false for an account that may not log in.
  bool ReadPassword(int32_t user_id, std::string* password, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(mu_);
    *generation = generations_[user_id];
    if (disabled_.count(user_id) != 0 || removed_.count(user_id) != 0) return false;
    auto changed = changed_passwords_.find(user_id);
    if (changed != changed_passwords_.end()) {
      *password = changed->second;
      return true;
    }
    for (const auto& [name, account] : accounts_) {
      if (account.id != user_id) continue;
      password->assign(name.rbegin(), name.rend());
      return true;
    }
    return false;
  }

  std::mutex mu_;
  std::map<std::u16string, LoginAccount> accounts_;   // guarded by mu_
  std::map<int32_t, std::string> changed_passwords_;  // guarded by mu_
  std::map<int32_t, uint64_t> generations_;           // guarded by mu_
  std::set<int32_t> disabled_;                        // guarded by mu_: since the start
  std::set<int32_t> removed_;                         // guarded by mu_
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool held_ = false;  // guarded by gate_mu_
  int started_ = 0;    // guarded by gate_mu_
};

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_WEB_SESSION_FAKE_ACCOUNTS_H_
