// The portal page's navigation column and user box: "/navigator?id=N"
// answers menu block N (1 administration and personal settings, 2 the
// caller's projects, 3 documents and his document tags, 4 forums, 5 mail
// and chat, 6 help) as an HTML fragment; "/user_panel" answers the login
// link or the caller's name with the logout link.
//
// Captions are HTML-ready: fixed texts as they are, names and tag texts
// HTML-escaped. Links are fixed or built from numeric ids only.
//
// Both are GET handlers, one process-wide object each, stateless.

#ifndef VORN_SERVER_PORTAL_NAVIGATOR_DISPATCH_H_
#define VORN_SERVER_PORTAL_NAVIGATOR_DISPATCH_H_

#include <string>
#include <vector>

#include "server/portal/portal_request.h"

namespace vorn {

// One menu entry: HTML-ready caption, the link's id attribute (or none) and
// its address (or none: the page's script handles the id).
struct NavMenuItem {
  NavMenuItem(std::string caption, const char* command_id, std::string url)
      : caption(std::move(caption)), command_id(command_id), url(std::move(url)) {}
  std::string caption;
  const char* command_id;  // null: none
  std::string url;         // empty: none
};

// Appends one panel: a header and its entries.
void AppendPanelHtml(std::string* out, const char* header, const NavMenuItem* entries,
                     size_t count);
void AppendPanelListHtml(std::string* out, const char* header,
                         const std::vector<NavMenuItem>& entries);

VORN_DECLARE_PORTAL_DISPATCH(CNavigatorDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CUserPanelDispatch);

extern CNavigatorDispatch g_navigator_dispatch;
extern CUserPanelDispatch g_user_panel_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_NAVIGATOR_DISPATCH_H_
