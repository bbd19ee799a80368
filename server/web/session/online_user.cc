#include "server/web/session/online_user.h"

#include "platform/tick.h"
#include "platform/utf.h"

namespace vorn {

COnlineUser* COnlineUserTable::Login(const std::string& name, const char* password,
                                     uint64_t* access_generation) {
  Purge();
  LoginAccount account;
  // Every refusal costs one password check, or its time would tell an
  // unknown name or a disabled account from a wrong password.
  if (!accounts_->CopyUserByName(Utf8ToUtf16(name), &account) || account.IsDisabled()) {
    accounts_->CheckDecoyPassword(password);
    return nullptr;
  }
  uint64_t generation = 0;
  if (!accounts_->CheckPassword(account.id, password, &generation)) return nullptr;
  if (access_generation != nullptr) *access_generation = generation;

  COnlineUser* user;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, inserted] = users_.try_emplace(account.id);
    user = &it->second;
    if (inserted) {
      user->note_ = std::move(account.note);
      account.note.clear();
      user->account_ = account;
      user->name_ = Utf16ToUtf8(account.name);
    }
    // A login that finds the entry of an earlier session judges it afresh:
    // the rights may have changed since that session began.
    LoadRights(user);
    user->AddRef();
  }
  PackedTime now = GetPackedTime();
  user->login_time_.store(now, std::memory_order_release);
  user->last_time_.store(now, std::memory_order_release);
  return user;
}

void COnlineUserTable::Refresh(int32_t user_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = users_.find(user_id);
  if (it == users_.end()) return;
  LoadRights(&it->second);
  std::u16string note;
  if (accounts_->GetUserNote(user_id, &note)) {
    std::lock_guard<std::mutex> note_lock(it->second.note_mu_);
    it->second.note_ = std::move(note);
  }
}

void COnlineUserTable::LoadRights(COnlineUser* user) {
  int32_t id = user->account_.id;
  user->admin_role_.store(accounts_->GetAdminRole(id), std::memory_order_release);
  user->leader_.store(accounts_->IsLeaderOfAnyGroup(id), std::memory_order_release);
}

void COnlineUserTable::Purge() {
  uint32_t now = GetTickCount();
  std::lock_guard<std::mutex> lock(mu_);
  if (TickElapsed(last_purge_tick_, now) <= kPurgeIntervalMs) return;
  for (auto it = users_.begin(); it != users_.end();) {
    if (it->second.ref_count() == 0) {
      it = users_.erase(it);
    } else {
      ++it;
    }
  }
  last_purge_tick_ = now;
}

size_t COnlineUserTable::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return users_.size();
}

}  // namespace vorn
