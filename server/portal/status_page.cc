#include "server/portal/status_page.h"

#include "server/web/html/html_entities.h"
#include "server/web/session/login_dispatch.h"

namespace vorn {

bool IsBrowserNavigation(const CHttpRequest& request) {
  const std::string* accept = request.GetHeader("Accept");
  return accept != nullptr && accept->find("text/html") != std::string::npos &&
         !HasScriptHeader(request);
}

std::string StatusPageHtml(int code, bool logged_in, const std::string& refusal_text) {
  const char* title;
  std::string reason;
  const char* link;
  if (code == 404) {
    title = "找不到这个页面";
    reason = "这个地址没有页面：地址可能输错了，或者页面已经不存在。";
    link = "回到首页";
  } else if (code == 400 && !logged_in) {
    title = "需要登录";
    reason =
        "您还没有登录，或者登录已经结束（超过 30 分钟没有操作、帐户被停用、服务器重新启动或在其他"
        "窗口中退出）。请回到首页登录，再打开这个页面。";
    link = "回到首页登录";
  } else if (code == 400) {
    title = "无法打开这个页面";
    reason = refusal_text.empty() ? "无法打开这个页面：它不存在，或者当前帐户无权查看。"
                                  : HtmlEscape(refusal_text);
    link = "回到首页";
  } else {
    return std::string();
  }
  // The page may open in the portal's content frame or on its own: the
  // start page replaces the whole window either way.
  return std::string("<!DOCTYPE html>\n<html lang=\"zh\">\n<head><meta charset=\"utf-8\"><title>") +
         title +
         "</title><link rel=\"icon\" href=\"data:,\"><link rel=\"stylesheet\" "
         "href=\"/css/base.css\"></head>\n<body class=\"page status_page\" data-status=\"" +
         std::to_string(code) + "\">\n<h2>" + title + "</h2>\n<p id=\"reason\">" + reason +
         "</p>\n<p><a id=\"start\" href=\"/\" target=\"_top\">" + link +
         "</a></p>\n</body>\n</html>\n";
}

}  // namespace vorn
