// Sessions: the "SESSIONID" cookie names a session that ties a browser to
// one logged-in user (a reference on the user's COnlineUser), to the IPv4
// address the login came from, and to the images uploaded during it.
//
// A session ends at logout, after 30 minutes without a lookup
// (kSessionIdleMs), when its user logs in from another address, when the
// user is removed or disabled, when the user's password changes (the
// changer's own goes on under a new id), or when the server stops. A login
// that checked the account before such a change opens none after it.
// Sessions live in memory only. A user has at most one session.
//
// Why each session ended is kept beside them, under its id, for
// kEndedMemoryMs and at most kMaxEndedSessions ends, the oldest going first
// (SessionEnd, session_end.h): a browser whose session ended elsewhere
// still sends that id and learns why. An id that is neither live nor
// recorded is from before the server's start while the record has let
// nothing go since; after that it may also be an end that was let go.
//
// Session id: 64 bits from the kernel's secure random source, written as
// lower-case hex without leading zeros ("1f03a9c2e5b7d480"); a value already
// in use is drawn again.
//
// Ownership: a member of the server object. Threads: every operation may be
// called from any thread; mu_ guards the map and the purge ticks. Removing
// sessions collects their online users and images under mu_, and only
// after mu_ is released does the store purge the online-user table and hand
// the images to the release callback, so mu_ is never held while another
// store's lock is taken.

#ifndef VORN_SERVER_WEB_SESSION_SESSION_STORE_H_
#define VORN_SERVER_WEB_SESSION_SESSION_STORE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "server/web/session/online_user.h"
#include "server/web/session/session_end.h"

namespace vorn {

// One session. Handlers receive copies, and each copy holds a reference of
// its own on the online user: a handler may still be reading the user when
// a logout, a newer login or an administrator ends the session, and the
// entry must not be purged under it.
struct CSessionInfo {
  COnlineUserRef online_user;
  uint32_t last_access = 0;  // tick of the last lookup, milliseconds
  uint32_t client_ipv4 = 0;  // as in the socket address: first octet lowest
  std::set<int32_t> images;  // uploaded in the session, not yet attached
};

class CSessionStore {
 public:
  // A session idle for this long (30 minutes, in milliseconds) is gone.
  static constexpr uint32_t kSessionIdleMs = 1800000;
  // Expired sessions are looked for at most this often, in milliseconds.
  static constexpr uint32_t kPurgeIntervalMs = 1000;
  // Ended sessions whose reason is kept, at most (entries; about 100 bytes
  // each), and for how long, in milliseconds (a working day and the night
  // after it, below the tick's wrap of 49 days).
  static constexpr size_t kMaxEndedSessions = 4096;
  static constexpr uint32_t kEndedMemoryMs = 24 * 3600 * 1000;

  // Receives the image ids of removed sessions, after the store's lock is
  // released; it deletes the images that nothing has adopted.
  using ImageRelease = std::function<void(const std::set<int32_t>&)>;

  CSessionStore() = default;
  ~CSessionStore();  // RemoveAll
  CSessionStore(const CSessionStore&) = delete;
  CSessionStore& operator=(const CSessionStore&) = delete;

  // Set before the server starts.
  void Link(COnlineUserTable* online_users, ImageRelease release_images) {
    online_users_ = online_users;
    release_images_ = std::move(release_images);
  }

  // Purges, then, when the session exists and was opened from
  // `client_ipv4`, refreshes its last access and copies it out. Null
  // otherwise; a lookup from another address leaves the session as it was,
  // so a cookie replayed from elsewhere does not keep it alive.
  CSessionInfo* Find(const std::string& id, uint32_t client_ipv4, CSessionInfo* record);
  // Purges, then stores `record` (its online-user reference passes to the
  // store) under a new id, which is returned. Empty when no random id can
  // be drawn; the reference is then released.
  std::string CreateSession(CSessionInfo record, uint32_t client_ipv4);
  // The id of the user's session when it was opened from `client_ipv4`;
  // false when the user's first session (in id order) came from elsewhere
  // or there is none.
  bool FindUserSession(std::string* id, int32_t user_id, uint32_t client_ipv4);
  // Removes the user's first session (in id order), recording `end`. When
  // it ends a disabled or removed account, `access_generation` is the
  // account's after that change: from now on no login that checked it
  // before opens a session (as EndUserSessions).
  void RemoveUserSession(int32_t user_id, const SessionEnd& end, uint64_t access_generation = 0);
  // A login's session, in one step under the lock so that no password
  // change comes between its parts: the user's session when it was opened
  // from `client_ipv4` (its id; `record`'s reference is given back, that
  // session holds one), else the user's session from elsewhere ends
  // (recorded as a login from `client_ipv4`) and `record` (holding the
  // user) is stored under a new id. Nothing changes, and the result is
  // empty with *refused set to the change's end reason (else kNone), when
  // the access generation the login checked is older than the one the
  // user's last end for a change named (EndUserSessions, or
  // RemoveUserSession of a disabled or removed account): whoever knew only
  // the old password, or logged in to an account being disabled, gets no
  // session, nor ends the changer's. Empty too when no id can be drawn.
  std::string OpenLoginSession(CSessionInfo record, uint32_t client_ipv4,
                               uint64_t access_generation, SessionEnd::Reason* refused);
  // Ends every session of the user (a changed password; `access_generation`
  // is the account's after the change), and from now on opens none for a
  // login that checked the account before, whose check may still be running.
  // When `keep` names one of them opened from `client_ipv4`, that one goes
  // on, with its images, under a new id, which is returned: a browser or
  // desktop client on the same address shares a user's session, and
  // whoever else holds the old id must log in again. When `keep` is gone
  // because a login elsewhere replaced it (a user has one session) while
  // the change ran, the changer gets a new session from `client_ipv4` all
  // the same: he has just set the password, and the one who logged in with
  // the old one must not be left holding the account. Empty when there is
  // none to keep or no id can be drawn (then it ends too). Each ended id,
  // the renewed one's old id included, is recorded as a changed password,
  // by `by` (empty: the user).
  std::string EndUserSessions(int32_t user_id, const std::string& keep, uint32_t client_ipv4,
                              uint64_t access_generation, const std::string& by = std::string());
  // Removes the session (a logout, recorded so); true when it existed.
  // *user_name (when given) gets its user's UTF-8 name, read while the
  // session still held the user.
  bool RemoveSession(const std::string& id, std::string* user_name = nullptr);
  // Adds an uploaded image to the session; an unknown id does nothing.
  void AddSessionImage(const std::string& id, int32_t image_id);
  // Drops every session (server stop).
  void RemoveAll();

  // Why `id` names no session of `client_ipv4`: kNone when it is live
  // there, kOtherAddress when it is (or was) another address's, the
  // recorded end, or kUnknown / kForgotten.
  SessionEnd EndOf(const std::string& id, uint32_t client_ipv4);

  size_t size();
  size_t ended_size();

 private:
  void PurgeExpired();
  // Under mu_: stores *record under a newly drawn id, which is returned;
  // empty, and *record left as it was, when no id can be drawn.
  std::string InsertLocked(CSessionInfo* record);
  // Under mu_: records why the session ended, collects its images and
  // erases it, which gives back its user reference.
  void EraseLocked(std::map<std::string, CSessionInfo>::iterator it, std::set<int32_t>* images,
                   const SessionEnd& end);
  // Under mu_: records the end of session `id` of `session`.
  void RecordEndLocked(const std::string& id, const CSessionInfo& session, SessionEnd end,
                       uint32_t now);
  // Under mu_: lets go of ends older than kEndedMemoryMs at `now`.
  void ForgetOldEndsLocked(uint32_t now);
  // Under mu_: no login that checked an access generation older than
  // `access_generation` opens a session of the user any more, refused for
  // `why`; an older one (ends that came in another order) changes nothing.
  void RaiseFloorLocked(int32_t user_id, uint64_t access_generation, SessionEnd::Reason why);
  // Under mu_: the user's first session (in id order), or the end.
  std::map<std::string, CSessionInfo>::iterator FindUserSessionLocked(int32_t user_id);
  // After mu_ is released.
  void FinishRemoval(const std::set<int32_t>& images);

  COnlineUserTable* online_users_ = nullptr;
  ImageRelease release_images_;
  std::mutex mu_;
  std::map<std::string, CSessionInfo> sessions_;  // GUARDED_BY(mu_)
  uint32_t last_purge_tick_ = 0;                  // GUARDED_BY(mu_)
  uint32_t oldest_access_tick_ = 0;               // GUARDED_BY(mu_)
  struct Ended {
    SessionEnd end;
    uint32_t client_ipv4 = 0;
    uint32_t tick = 0;  // when it ended
  };
  std::map<std::string, Ended> ended_;   // GUARDED_BY(mu_)
  std::deque<std::string> ended_order_;  // GUARDED_BY(mu_): ids of ended_, oldest first
  bool forgot_ends_ = false;             // GUARDED_BY(mu_): an end was let go
  // User -> the oldest access generation a login may still open a
  // session with, and the change that set it; users whose sessions no
  // change ended have none.
  struct AccessFloor {
    uint64_t generation = 0;
    SessionEnd::Reason why = SessionEnd::kNone;
  };
  std::map<int32_t, AccessFloor> access_floors_;  // GUARDED_BY(mu_)
};

// The session id text of a 64-bit value: lower-case hex, no leading zeros.
std::string FormatSessionId(uint64_t value);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_SESSION_STORE_H_
