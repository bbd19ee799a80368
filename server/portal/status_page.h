// The page a person in a browser gets instead of a bare status line: a
// refused page (400) says whether the login ended or is missing, or that
// the page cannot be shown to this account; an address nothing answers
// (404) says so. Each links to the portal's start. The status itself stays
// what it was: programs, the portal's own scripts and the translation
// clients never ask for HTML pages and keep getting the status line alone.

#ifndef VORN_SERVER_PORTAL_STATUS_PAGE_H_
#define VORN_SERVER_PORTAL_STATUS_PAGE_H_

#include <string>

#include "server/web/http_request.h"

namespace vorn {

// Whether the request is a browser's own navigation (an address typed or
// bookmarked, a link, a frame): it accepts "text/html" and carries no
// script header. jQuery's requests for HTML accept it too, but carry the
// header.
bool IsBrowserNavigation(const CHttpRequest& request);

// The page for `code` (400 or 404) when the caller has a live session
// (`logged_in`) or not; empty for other codes. Fixed texts only: nothing
// of the request reaches the page, apart from `refusal_text`, the words
// the handler gave the refusal of a logged-in caller
// (CHttpContext::refusal_text), which go in as text.
std::string StatusPageHtml(int code, bool logged_in, const std::string& refusal_text = {});

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_STATUS_PAGE_H_
