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

bool BeginPostedForm(CPortalRequest& request, QueryParamList* params) {
  if (!request.Prepare() || !request.RequireMethod("POST") || !request.FindSession()) return false;
  return ReadPostedForm(request.context()->request(), params) || request.Refuse("bad posted form");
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
