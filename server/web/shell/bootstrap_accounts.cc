/*
 * Answers account questions for the single user id kAdminId; other ids and names get a false or
 * zero answer. digest_ is read without mu_, so Initialize must finish before other threads call
 * in.
 */
#include "server/web/shell/bootstrap_accounts.h"

#include <cstring>

#include "server/web/md5.h"

namespace vorn {

bool DigestsEqual(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b) {
  // Differing bits gather here without an early exit: 0x0f against 0x0e leaves 0x01.
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

bool CBootstrapAccounts::CopyUserByName(const std::u16string& name, LoginAccount* account) {
  if (name != u"admin") return false;
  *account = LoginAccount();
  account->id = kAdminId;
  account->name = name;
  return true;
}

bool CBootstrapAccounts::CheckPassword(int32_t user_id, const char* password) {
  if (user_id != kAdminId) return false;
  std::array<uint8_t, 16> digest{};
  // A null password takes the empty one's path, so strlen never sees null.
  if (password != nullptr && password[0] != '\0') Md5Digest(password, std::strlen(password), digest.data());
  return DigestsEqual(digest, digest_);
}

bool CBootstrapAccounts::GetUserNote(int32_t user_id, std::u16string* note) {
  if (user_id != kAdminId) return false;
  note->clear();
  return true;
}

int32_t CBootstrapAccounts::SetLoginInfo(int32_t user_id, PackedTime time, uint32_t ipv4) {
  if (user_id != kAdminId) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  // The time handed back is that of the login before this one, 0 on the first.
  PackedTime previous = last_login_;
  last_login_ = time;
  last_address_ = ipv4;
  return static_cast<int32_t>(previous);
}

}  // namespace vorn
