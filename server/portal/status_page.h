// The page a person in a browser gets instead of a bare status line: a
// refused page (400) says why the login ended or is missing (one text per
// reason, session_end.h), that two session cookies came and what to do, that
// a login typed into the address is not taken, or that the page cannot be
// shown to this account; an address nothing answers (404) says so. Each
// links to the portal's start, and the login's page back to the page asked
// for. The status itself stays what it was: programs, the portal's own
// scripts and the translation clients never ask for HTML pages and keep
// getting the status line alone.

#ifndef VORN_SERVER_PORTAL_STATUS_PAGE_H_
#define VORN_SERVER_PORTAL_STATUS_PAGE_H_

#include <string>

#include "server/web/http_request.h"
#include "server/web/request_target.h"
#include "server/web/session/session_end.h"

namespace vorn {

// Whether the request is a browser's own navigation (an address typed or
// bookmarked, a link, a frame): it accepts "text/html" and carries no
// script header. jQuery's requests for HTML accept it too, but carry the
// header.
bool IsBrowserNavigation(const CHttpRequest& request);

// What the page of a refusal says.
struct StatusPageFacts {
  bool logged_in = false;  // a live session came with the request
  SessionEnd end;          // otherwise why none did
  std::string host;        // the request's host name (RequestHostName)
  RequestTarget target;    // what was asked for
  // The words the handler gave the refusal of a logged-in caller
  // (CHttpContext::refusal_text), which go in as text.
  std::string refusal_text;
};

// The page for `code` (400 or 404); empty for other codes. Account names
// and the asked path reach it escaped; the query only as the link back,
// and never for "/login", whose query may hold a password.
std::string StatusPageHtml(int code, const StatusPageFacts& facts);
// The page without anything known of the session.
std::string StatusPageHtml(int code, bool logged_in);

// The shell's address that opens `target` in its frame ("/#/forum/23?page=4"),
// as the shell writes it; empty for targets that are no page of the frame
// (the login, the logout, the hand-over).
std::string ShellAddressOf(const RequestTarget& target);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_STATUS_PAGE_H_
