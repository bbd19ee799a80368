#include "server/portal/portal_pages.h"

#include <algorithm>

#include "server/portal/portal_request.h"
#include "server/portal/post_info_manager.h"
#include "server/web/html/html_entities.h"

namespace vorn {

void SplitPrefixRest(std::string_view rest, std::string* path, QueryParamList* params) {
  params->clear();
  size_t mark = rest.find('?');
  *path = std::string(rest.substr(0, mark));
  if (mark == std::string_view::npos) return;
  std::string query(rest.substr(mark + 1));
  std::replace(query.begin(), query.end(), '+', ' ');
  ParseQueryString(params, query);
}

int32_t ReadPageNumber(const QueryParamList& params) {
  const std::string* value = GetQueryValue(params, "page");
  if (value == nullptr) return kFirstPage;
  return std::clamp(ParsePortalNumber(*value), kFirstPage, kLastPage);
}

bool BeginPostedForm(CPortalRequest& request, QueryParamList* params) {
  if (!request.Prepare() || !request.MethodIs("POST") || !request.FindSession()) return false;
  return ReadPostedForm(request.context()->request(), params);
}

std::string PageNavScript(int32_t page, int64_t total, int32_t page_size, std::string_view list_url) {
  if (total <= 0) return "pageNav.go(1,1);";
  int64_t pages = (total + page_size - 1) / page_size;
  int64_t shown = std::min<int64_t>(page, pages);
  return "pageNav.go(" + std::to_string(shown) + "," + std::to_string(pages) +
         "); pageNav.fn=function(p,pn){location.href='" + std::string(list_url) + "?page='+p;};";
}

std::string CUserNameCache::NameHtml(int32_t user_id) {
  auto found = names_.find(user_id);
  if (found != names_.end()) return found->second;
  std::u16string name;
  std::string html = users_->GetUserName(user_id, &name) ? HtmlEscapeWide(name) : "UID" + std::to_string(static_cast<uint32_t>(user_id));
  names_.emplace(user_id, html);
  return html;
}

void CUserNameCache::AppendUserNameHtml(std::string* out, int32_t user_id) { *out += NameHtml(user_id); }

std::string UserNameText(CUserStore& users, int32_t user_id) {
  std::u16string name;
  if (!users.GetUserName(user_id, &name)) return "UID" + std::to_string(static_cast<uint32_t>(user_id));
  return WideToUtf8(name);
}

}  // namespace vorn
