/*
 * Helpers for list pages, posted forms and user names. A list handler reads its page with
 * ReadPageNumber and later passes it with the store's total to PageNavScript, which lowers it to
 * the last page. User names are escaped when they enter CUserNameCache, while UserNameText returns
 * them unescaped.
 */
#include "server/portal/portal_pages.h"

#include <algorithm>

#include "server/portal/portal_request.h"
#include "server/portal/post_info_manager.h"
#include "server/web/html/html_entities.h"

namespace vorn {

int32_t ReadPageNumber(const std::string* value) {
  if (value == nullptr) return 1;
  int32_t page = ParsePortalNumber(*value);
  // Page 0 or a negative one becomes 1, and 2000000 becomes 1000000.
  return std::clamp(page, 1, kMaxPageNumber);
}

int32_t PageCount(int64_t total, int32_t page_size) {
  // Rounds up: 51 rows at 25 a page give (51 + 24) / 25 = 3, and 50 give 2. page_size must not be
  // 0.
  return static_cast<int32_t>((total + page_size - 1) / page_size);
}

std::string Decimal(int64_t value) { return std::to_string(value); }

std::string PageNavScript(int32_t page, int32_t total, int32_t page_size,
                          const std::string& list_path) {
  if (total <= 0) return "pageNav.go(1,1);";
  int32_t pages = PageCount(total, page_size);
  // Page 9 of 51 rows at 25 a page is shown as 3 of 3.
  page = std::min(page, pages);
  return "pageNav.go(" + std::to_string(page) + "," + std::to_string(pages) +
         "); pageNav.fn=function(p,pn){location.href='" + list_path + "?page='+p;};";
}

std::string PageErrorBox(const std::string& message) {
  return "<div class='ui-widget'><div class='ui-state-error ui-corner-all' style='padding: 0 "
         ".7em;'> <p><span "
         "class='ui-icon ui-icon-alert' style='float: left; margin-right: .3em;'></span> "
         "<strong>错误:</strong> " +
         message + "</p></div></div>";
}

bool BeginPostedForm(CPortalRequest& request, QueryParamList* params) {
  if (!request.Prepare() || !request.RequireMethod("POST") || !request.FindSession()) return false;
  return ReadPostedForm(request.context()->request(), params) || request.Refuse("bad posted form");
}

std::string CUserNameCache::NameHtml(int32_t user_id) {
  auto found = names_.find(user_id);
  if (found != names_.end()) return found->second;
  std::u16string name;
  std::string html = users_->GetUserName(user_id, &name)
                         ? HtmlEscapeWide(name)
                         : "UID" + std::to_string(static_cast<uint32_t>(user_id));
  // The "UID" fallback is cached too, so a missing account is not looked up again.
  names_.emplace(user_id, html);
  return html;
}

void CUserNameCache::AppendUserNameHtml(std::string* out, int32_t user_id) {
  *out += NameHtml(user_id);
}

std::string UserNameText(CUserStore& users, int32_t user_id) {
  std::u16string name;
  if (!users.GetUserName(user_id, &name))
    return "UID" + std::to_string(static_cast<uint32_t>(user_id));
  return WideToUtf8(name);
}

}  // namespace vorn
