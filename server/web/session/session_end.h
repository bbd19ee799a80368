// Why a browser's request has no session, in one wording per reason.
//
// The session store records why each session ended, under its id, and the
// browser keeps sending that id until it logs in again: so the server can
// tell the page that asks what happened instead of a list of guesses. The
// scripts learn it from the answer's headers (kSessionEndHeader and
// kSessionEndTextHeader), a page opened by navigation from its status page
// (server/portal/status_page.h); both say SessionEndText.
//
// Example headers of a script's answer:
//   X-Session-End: password
//   X-Session-End-Text: %E6%82%A8%E7%9A%84...   (the text, UTF-8, %-escaped)
//   X-Session-End-Account: sofia                (only for a recorded end)

#ifndef VORN_SERVER_WEB_SESSION_SESSION_END_H_
#define VORN_SERVER_WEB_SESSION_SESSION_END_H_

#include <cstdint>
#include <string>
#include <utility>

namespace vorn {

struct SessionEnd {
  enum Reason {
    kNone,          // a live session, or nothing to say
    kNoCookie,      // the request carries no session cookie
    kTwoCookies,    // it carries two (a page of another port set one)
    kOtherAddress,  // the session was opened from another address
    // Neither live nor recorded, and the record has forgotten nothing since
    // the start: the id is older than the server's run (or was made up).
    kUnknown,
    // Neither live nor recorded, and the record has let ends go (its cap or
    // its age): a restart, or an end that long ago.
    kForgotten,
    // The recorded ends.
    kIdle,
    kLoggedOut,
    kPasswordChanged,
    kLoginElsewhere,
    kDisabled,
    kRemoved,
  };
  Reason reason = kNone;
  std::string account;      // the session's user, UTF-8 (recorded ends)
  std::string by;           // the administrator who did it; empty: the user
  uint32_t other_ipv4 = 0;  // kLoginElsewhere: the address of the newer login

  bool Recorded() const { return reason >= kIdle; }

  static SessionEnd Of(Reason reason, std::string by = std::string()) {
    SessionEnd end;
    end.reason = reason;
    end.by = std::move(by);
    return end;
  }
  static SessionEnd LoginFrom(uint32_t other_ipv4) {
    SessionEnd end = Of(kLoginElsewhere);
    end.other_ipv4 = other_ipv4;
    return end;
  }
};

constexpr const char* kSessionEndHeader = "X-Session-End";
constexpr const char* kSessionEndTextHeader = "X-Session-End-Text";
constexpr const char* kSessionEndAccountHeader = "X-Session-End-Account";

// The reason's word for the scripts ("idle", "password", ...); empty for
// kNone.
const char* SessionEndCode(SessionEnd::Reason reason);

// What happened and what to do, in Chinese, as plain text (account names
// in it are users' text: a page escapes it). Empty for kNone.
std::string SessionEndText(const SessionEnd& end);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_SESSION_SESSION_END_H_
