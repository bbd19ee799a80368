// The accounts the server logs in against until the account database is
// wired in: only the built-in administrator ("admin", id 1, super
// administrator of the administrators' group), whose password digest is the
// configured initial digest, as on a first start with an empty database.
// Nothing is persisted; the login record is kept in memory.
//
// Threads: every operation may be called from any thread; mu_ guards the
// login record.

#ifndef VORN_SERVER_WEB_SHELL_BOOTSTRAP_ACCOUNTS_H_
#define VORN_SERVER_WEB_SHELL_BOOTSTRAP_ACCOUNTS_H_

#include <array>
#include <cstdint>
#include <mutex>

#include "server/web/session/account_directory.h"

namespace vorn {

class CBootstrapAccounts : public CAccountDirectoryInterface {
 public:
  static constexpr int32_t kAdminId = 1;

  // `digest`: MD5 of the administrator's UTF-8 password (16 zero bytes for
  // the empty password).
  void Initialize(const std::array<uint8_t, 16>& digest) { digest_ = digest; }

  bool CopyUserByName(const std::u16string& name, LoginAccount* account) override;
  bool CheckPassword(int32_t user_id, const char* password) override;
  int32_t GetAdminRole(int32_t user_id) override { return user_id == kAdminId ? 2 : 0; }
  bool IsLeaderOfAnyGroup(int32_t user_id) override { return user_id == kAdminId; }
  bool GetUserNote(int32_t user_id, std::u16string* note) override;
  int32_t SetLoginInfo(int32_t user_id, PackedTime time, uint32_t ipv4) override;

 private:
  std::array<uint8_t, 16> digest_{};
  std::mutex mu_;
  PackedTime last_login_ = 0;  // GUARDED_BY(mu_)
  uint32_t last_address_ = 0;  // GUARDED_BY(mu_)
};

// Compares two digests in a time that does not depend on where they differ.
bool DigestsEqual(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SHELL_BOOTSTRAP_ACCOUNTS_H_
