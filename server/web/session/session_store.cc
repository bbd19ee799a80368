/*
 * Keeps the live sessions, the record of ended ones and a per-user floor on access generations,
 * all under mu_. Sessions enter through InsertLocked and leave through EraseLocked, apart from a
 * renewed session in EndUserSessions and the bulk clear in RemoveAll. A removal gathers image ids
 * while locked and calls FinishRemoval once the lock is gone. Find, CreateSession and
 * OpenLoginSession run PurgeExpired first, so idle sessions end on such calls and not by a timer.
 * EndOf can then explain an id that Find turned down.
 */
#include "server/web/session/session_store.h"

#include <vector>

#include "platform/secure_random.h"
#include "platform/tick.h"

namespace vorn {

// Digits come out lowest first and are then read back in reverse: 0x1f yields 'f', '1' and becomes
// "1f". The do-while gives zero its one digit "0", and 16 characters hold the 64 bits at four per
// digit.
std::string FormatSessionId(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  char text[16];
  int n = 0;
  do {
    text[n++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  std::string id;
  while (n > 0) id.push_back(text[--n]);
  return id;
}

CSessionStore::~CSessionStore() { RemoveAll(); }

// Ends are appended in the order they happen, so the front is the oldest and the first one still
// under kEndedMemoryMs stops the loop. ended_ and ended_order_ must shrink together, and
// forgot_ends_ stays set from then on, which turns EndOf's kUnknown into kForgotten.
void CSessionStore::ForgetOldEndsLocked(uint32_t now) {
  while (!ended_order_.empty()) {
    auto it = ended_.find(ended_order_.front());
    if (it != ended_.end() && TickElapsed(it->second.tick, now) < kEndedMemoryMs) return;
    if (it != ended_.end()) ended_.erase(it);
    ended_order_.pop_front();
    forgot_ends_ = true;
  }
}

void CSessionStore::RecordEndLocked(const std::string& id, const CSessionInfo& session,
                                    SessionEnd end, uint32_t now) {
  ForgetOldEndsLocked(now);
  // The name has to be copied now: the caller drops or moves the session's user reference right
  // after.
  if (session.online_user != nullptr) end.account = session.online_user->name();
  // Ids are drawn unused among the live and the recorded, so an id ends once.
  if (!ended_.emplace(id, Ended{std::move(end), session.client_ipv4, now}).second) return;
  ended_order_.push_back(id);
  if (ended_order_.size() > kMaxEndedSessions) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
    forgot_ends_ = true;
  }
}

void CSessionStore::EraseLocked(std::map<std::string, CSessionInfo>::iterator it,
                                std::set<int32_t>* images, const SessionEnd& end) {
  // Recording comes first because it reads the id and the user out of the node that erase
  // destroys; `it` is invalid afterwards, so loops fetch the next iterator beforehand.
  RecordEndLocked(it->first, it->second, end, GetTickCount());
  images->insert(it->second.images.begin(), it->second.images.end());
  sessions_.erase(it);
}

// Must run without mu_, and after the sessions have given back their user references, so that
// Purge can drop entries nobody holds.
void CSessionStore::FinishRemoval(const std::set<int32_t>& images) {
  if (online_users_ != nullptr) online_users_->Purge();
  if (!images.empty() && release_images_) release_images_(images);
}

void CSessionStore::PurgeExpired() {
  uint32_t now = GetTickCount();
  std::set<int32_t> images;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (TickElapsed(last_purge_tick_, now) < kPurgeIntervalMs) return;
    // oldest_access_tick_ is not moved by lookups, so it may lag behind them and cause a scan that
    // ends nothing. With one session last used at 1000000, scans wait until 2800000; if a lookup
    // came at 2000000, that scan keeps the session and the next waits until 3800000.
    if (TickElapsed(oldest_access_tick_, now) < kSessionIdleMs) return;
    oldest_access_tick_ = now;
    uint32_t longest_idle = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      uint32_t idle = TickElapsed(it->second.last_access, now);
      if (idle > kSessionIdleMs - 1) {
        auto next = std::next(it);
        EraseLocked(it, &images, SessionEnd::Of(SessionEnd::kIdle));
        removed = true;
        it = next;
        continue;
      }
      if (idle >= longest_idle) {
        longest_idle = idle;
        oldest_access_tick_ = it->second.last_access;
      }
      ++it;
    }
    last_purge_tick_ = now;
  }
  if (removed) FinishRemoval(images);
}

std::string CSessionStore::InsertLocked(CSessionInfo* record) {
  // A collision of 64-bit random values is practically impossible; the
  // bound only keeps a broken random source from looping forever.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t value = 0;
    if (!GetSecureRandom64(&value)) break;
    std::string id = FormatSessionId(value);
    if (sessions_.count(id) != 0 || ended_.count(id) != 0) continue;
    sessions_.emplace(id, std::move(*record));
    return id;
  }
  return std::string();
}

CSessionInfo* CSessionStore::Find(const std::string& id, uint32_t client_ipv4,
                                  CSessionInfo* record) {
  // Purging first ends a session past its limit before the lookup below could refresh it; within
  // kPurgeIntervalMs of the last scan that check is skipped.
  PurgeExpired();
  uint32_t now = GetTickCount();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || it->second.client_ipv4 != client_ipv4) return nullptr;
  it->second.last_access = now;
  *record = it->second;
  return record;
}

std::string CSessionStore::CreateSession(CSessionInfo record, uint32_t client_ipv4) {
  PurgeExpired();
  CSessionInfo stored = std::move(record);
  stored.client_ipv4 = client_ipv4;
  stored.last_access = GetTickCount();
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::string id = InsertLocked(&stored);
    if (!id.empty()) return id;
  }
  stored.online_user = nullptr;  // gives the reference back before the purge
  if (online_users_ != nullptr) online_users_->Purge();
  return std::string();
}

bool CSessionStore::FindUserSession(std::string* id, int32_t user_id, uint32_t client_ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  auto own = FindUserSessionLocked(user_id);
  if (own == sessions_.end() || own->second.client_ipv4 != client_ipv4) return false;
  *id = own->first;
  return true;
}

void CSessionStore::RemoveUserSession(int32_t user_id, const SessionEnd& end,
                                      uint64_t access_generation) {
  std::set<int32_t> images;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Raised even when the user has no session, since a login that checked the old account state
    // may be about to open one.
    RaiseFloorLocked(user_id, access_generation, end.reason);
    auto own = FindUserSessionLocked(user_id);
    if (own != sessions_.end()) {
      EraseLocked(own, &images, end);
      removed = true;
    }
  }
  if (removed) FinishRemoval(images);
}

std::map<std::string, CSessionInfo>::iterator CSessionStore::FindUserSessionLocked(
    int32_t user_id) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.online_user != nullptr && it->second.online_user->user_id() == user_id)
      return it;
  }
  return sessions_.end();
}

void CSessionStore::RaiseFloorLocked(int32_t user_id, uint64_t access_generation,
                                     SessionEnd::Reason why) {
  if (access_generation == 0) return;  // nothing checked before is older
  AccessFloor& floor = access_floors_[user_id];
  // An equal generation keeps the first reason. A floor of 5 ignores a late 4, so changes that
  // arrive out of order never lower it.
  if (access_generation <= floor.generation) return;
  floor.generation = access_generation;
  floor.why = why;
}

std::string CSessionStore::OpenLoginSession(CSessionInfo record, uint32_t client_ipv4,
                                            uint64_t access_generation,
                                            SessionEnd::Reason* refused) {
  *refused = SessionEnd::kNone;
  PurgeExpired();
  // Needs a non-null online_user. The id is read here because InsertLocked may move the record
  // away.
  const int32_t user_id = record.online_user->user_id();
  record.client_ipv4 = client_ipv4;
  record.last_access = GetTickCount();
  std::set<int32_t> images;
  bool removed = false;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto floor = access_floors_.find(user_id);
    // Strictly older is refused: with a floor of 5, a login that checked 4 gets nothing and one
    // that checked 5 goes on.
    if (floor != access_floors_.end() && access_generation < floor->second.generation) {
      *refused = floor->second.why;
    } else {
      auto own = FindUserSessionLocked(user_id);
      if (own != sessions_.end() && own->second.client_ipv4 == client_ipv4) {
        id = own->first;
      } else {
        if (own != sessions_.end()) {
          EraseLocked(own, &images, SessionEnd::LoginFrom(client_ipv4));
          removed = true;
        }
        id = InsertLocked(&record);
      }
    }
  }
  record.online_user = nullptr;  // when not stored: given back before the purge
  if (removed) FinishRemoval(images);
  return id;
}

std::string CSessionStore::EndUserSessions(int32_t user_id, const std::string& keep,
                                           uint32_t client_ipv4, uint64_t access_generation,
                                           const std::string& by) {
  const SessionEnd end = SessionEnd::Of(SessionEnd::kPasswordChanged, by);
  std::set<int32_t> images;
  std::string renewed;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    RaiseFloorLocked(user_id, access_generation, end.reason);
    // Must be settled before the loop, which may itself erase `keep` and make it look replaced.
    const bool keep_replaced = !keep.empty() && sessions_.count(keep) == 0;
    CSessionInfo kept;
    bool keeping = false;
    COnlineUserRef ended_user;  // the user's entry, from a session that ends
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const CSessionInfo& session = it->second;
      if (session.online_user == nullptr || session.online_user->user_id() != user_id) {
        ++it;
        continue;
      }
      if (it->first == keep && session.client_ipv4 == client_ipv4) {
        // Whoever else held the old id (a desktop client on the address)
        // learns why it ended.
        RecordEndLocked(it->first, session, end, GetTickCount());
        // Moved after recording, which needs the user's name, and erased directly instead of
        // through EraseLocked so that its images stay out of `images` and go on with it.
        kept = std::move(it->second);
        keeping = true;
        it = sessions_.erase(it);
      } else {
        if (!ended_user) ended_user = session.online_user;
        auto next = std::next(it);
        EraseLocked(it, &images, end);
        it = next;
      }
      removed = true;
    }
    // Replaced, not ended by a logout or an administrator: the session
    // that replaced it is among those that ended here.
    if (keep_replaced && ended_user) {
      // The new session takes over only the user; the images of the ended ones are still released.
      kept.online_user = std::move(ended_user);
      kept.client_ipv4 = client_ipv4;
      keeping = true;
    }
    if (keeping) {
      kept.last_access = GetTickCount();
      renewed = InsertLocked(&kept);
      if (renewed.empty()) images.insert(kept.images.begin(), kept.images.end());
    }
    // A kept session that found no new id gives its user reference back
    // here, before the purge below.
  }
  if (removed) FinishRemoval(images);
  return renewed;
}

bool CSessionStore::RemoveSession(const std::string& id, std::string* user_name) {
  std::set<int32_t> images;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    if (user_name != nullptr && it->second.online_user != nullptr)
      *user_name = it->second.online_user->name();
    EraseLocked(it, &images, SessionEnd::Of(SessionEnd::kLoggedOut));
  }
  FinishRemoval(images);
  return true;
}

// Works on the stored session, because Find hands out copies whose image sets are their own. A
// repeated image id changes nothing.
void CSessionStore::AddSessionImage(const std::string& id, int32_t image_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) it->second.images.insert(image_id);
}

void CSessionStore::RemoveAll() {
  std::set<int32_t> images;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, such as the destructor's after an explicit stop, ends here and touches
    // neither the user table nor the callback.
    if (sessions_.empty()) return;
    // The server stops: nobody is left to ask why.
    for (auto& [id, session] : sessions_)
      images.insert(session.images.begin(), session.images.end());
    sessions_.clear();
  }
  FinishRemoval(images);
}

SessionEnd CSessionStore::EndOf(const std::string& id, uint32_t client_ipv4) {
  std::lock_guard<std::mutex> lock(mu_);
  auto live = sessions_.find(id);
  if (live != sessions_.end()) {
    return SessionEnd::Of(live->second.client_ipv4 == client_ipv4 ? SessionEnd::kNone
                                                                  : SessionEnd::kOtherAddress);
  }
  // Comes before forgot_ends_ is read, as it may set it. An id whose record has just aged out thus
  // answers kForgotten, not kUnknown.
  ForgetOldEndsLocked(GetTickCount());
  auto ended = ended_.find(id);
  if (ended != ended_.end()) {
    // Only the address that held it learns whose session it was.
    if (ended->second.client_ipv4 != client_ipv4) return SessionEnd::Of(SessionEnd::kOtherAddress);
    return ended->second.end;
  }
  return SessionEnd::Of(forgot_ends_ ? SessionEnd::kForgotten : SessionEnd::kUnknown);
}

size_t CSessionStore::ended_size() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_.size();
}

size_t CSessionStore::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_.size();
}

}  // namespace vorn
