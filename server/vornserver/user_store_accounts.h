// The login's view of the user store: the operations of CUserStore that the
// online-user table and "/login" use, behind the session code's interface.
//
// Threads: as CUserStore (thread-safe; the calling thread must be attached
// to the object database).

#ifndef VORN_SERVER_VORNSERVER_USER_STORE_ACCOUNTS_H_
#define VORN_SERVER_VORNSERVER_USER_STORE_ACCOUNTS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/secure_random.h"
#include "server/store/password_hash.h"
#include "server/store/user_store.h"
#include "server/web/session/account_directory.h"

namespace vorn {

class CUserStoreAccounts : public CAccountDirectoryInterface {
 public:
  explicit CUserStoreAccounts(CUserStore* store) : store_(store) {}

  bool CopyUserByName(const std::u16string& name, LoginAccount* account) override {
    USER_INFO_RECORD record;
    if (!store_->CopyUserByName(name, &record)) return false;
    account->id = record.id;
    account->state = record.state;
    account->name = std::move(record.name);
    account->note = std::move(record.note);
    return true;
  }
  bool CheckPassword(int32_t user_id, const char* password, uint64_t* generation) override {
    // Nothing matches an account without a password, but saying so at once
    // would tell which accounts have none.
    USER_INFO_RECORD record;
    if (!store_->CopyUserById(user_id, &record) || IsNoPasswordField(record.password)) {
      return CheckDecoyPassword(password);
    }
    return store_->CheckUserPassword(user_id, password, generation);
  }
  bool CheckDecoyPassword(const char* password) override {
    // Made at the first use, so that it has the cost new hashes have (tests
    // lower it before the server starts).
    std::call_once(decoy_once_, [this] {
      uint64_t secret[2] = {0, 0};
      GetSecureRandom64(&secret[0]);
      GetSecureRandom64(&secret[1]);
      decoy_field_ = MakePasswordField(std::to_string(secret[0]) + ":" + std::to_string(secret[1]));
    });
    CheckPasswordField(decoy_field_,
                       password == nullptr ? std::string_view() : std::string_view(password));
    decoy_checks_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // The decoy checks run so far: what tells that a refusal cost a check.
  long decoy_checks() const { return decoy_checks_.load(std::memory_order_relaxed); }
  int32_t GetAdminRole(int32_t user_id) override { return store_->GetAdminRole(user_id); }
  bool IsLeaderOfAnyGroup(int32_t user_id) override { return store_->IsLeaderOfAnyGroup(user_id); }
  bool GetUserNote(int32_t user_id, std::u16string* note) override {
    return store_->GetUserNote(user_id, note);
  }
  int32_t SetLoginInfo(int32_t user_id, PackedTime time, uint32_t ipv4) override {
    return static_cast<int32_t>(store_->SetLoginInfo(user_id, time, ipv4));
  }

 private:
  CUserStore* store_;
  std::once_flag decoy_once_;
  // A salted hash of a random secret nobody knows: checked, never matched.
  std::string decoy_field_;  // written once under decoy_once_
  std::atomic<long> decoy_checks_{0};
};

}  // namespace vorn

#endif  // VORN_SERVER_VORNSERVER_USER_STORE_ACCOUNTS_H_
