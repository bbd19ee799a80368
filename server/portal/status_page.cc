#include "server/portal/status_page.h"

#include "server/web/html/html_entities.h"
#include "server/web/session/login_dispatch.h"
#include "shared/query_string.h"

namespace vorn {

namespace {

// As the script's encodeURI: what it leaves, but the quote, which an
// attribute must not meet; '%' becomes "%25", so the shell's decodeURI
// gives the path back as the browser sent it.
std::string EncodeUri(const std::string& text) { return PercentEncode(text, "!*();/?:@&=+$,"); }

// The asked page's path and query, as the page's own links write them.
std::string EncodedPage(const RequestTarget& target) {
  return EncodeUri(target.path + (target.has_query ? "?" + target.query : ""));
}

struct Link {
  const char* id;
  std::string href;  // escaped already
  const char* text;
  bool top;  // replaces the whole window, also from the portal's frame
};

std::string PageHtml(int code, const char* title, const std::string& reason_html,
                     const std::vector<Link>& links) {
  std::string html =
      std::string("<!DOCTYPE html>\n<html lang=\"zh\">\n<head><meta charset=\"utf-8\"><title>") +
      title +
      "</title><link rel=\"icon\" href=\"data:,\"><link rel=\"stylesheet\" "
      "href=\"/css/base.css\"></head>\n<body class=\"page status_page\" data-status=\"" +
      std::to_string(code) + "\">\n<h2>" + title + "</h2>\n<p id=\"reason\">" + reason_html +
      "</p>\n";
  for (const Link& link : links) {
    html += std::string("<p><a id=\"") + link.id + "\" href=\"" + link.href + "\"" +
            (link.top ? " target=\"_top\"" : "") + ">" + link.text + "</a></p>\n";
  }
  return html + "</body>\n</html>\n";
}

// A login typed into the address bar: the guard takes only the login
// panel's, so that no page can log its visitors in or block their address.
std::string TypedLoginPage() {
  return PageHtml(400, "请在首页登录",
                  "在地址栏中输入的登录（/login?username=…&amp;password=…）不会被接受，"
                  "密码也不应该写进地址：它会留在浏览器的历史记录里。请打开首页，"
                  "在左侧的“用户登录”窗口中输入用户名和密码。",
                  {{"start", "/", "打开首页登录", true}});
}

// Two session cookies: the refusal has expired the second one wherever it
// can be (ExpirePlantedSessionCookies), so the page opened again finds the
// portal's own alone. The cookie named is the one to delete when the
// browser kept it (one set over HTTPS, which plain HTTP cannot replace).
std::string TwoCookiesPage(const StatusPageFacts& facts) {
  const std::string site = facts.host.empty() ? std::string("本站") : "站点“" + facts.host + "”";
  std::string page = EncodedPage(facts.target);
  // "//host/..." would be another site's address.
  if (page.compare(0, 2, "//") == 0) page = "/";
  return PageHtml(
      400, "无法确定是谁的登录",
      HtmlEscape(SessionEndText(SessionEnd::Of(SessionEnd::kTwoCookies))) +
          "服务器已请浏览器删除多出的那个（您登录时的那个会保留），请点击“重新打开这个页面”。"
          "如果仍然看到这一页，请在浏览器的设置中删除" +
          HtmlEscape(site) + "的名为 SESSIONID、路径为 " + HtmlEscape(facts.target.path) +
          " 或其上级路径的 Cookie，然后重新登录。",
      {{"again", HtmlEscape(page), "重新打开这个页面", false}, {"start", "/", "回到首页", true}});
}

}  // namespace

bool IsBrowserNavigation(const CHttpRequest& request) {
  const std::string* accept = request.GetHeader("Accept");
  return accept != nullptr && accept->find("text/html") != std::string::npos &&
         !HasScriptHeader(request);
}

std::string ShellAddressOf(const RequestTarget& target) {
  if (target.path.empty() || target.path == "/" || target.path == "/login" ||
      target.path == "/logout" || target.path == "/homepage")
    return std::string();
  return "/#" + EncodedPage(target);
}

std::string StatusPageHtml(int code, const StatusPageFacts& facts) {
  if (code == 404) {
    return PageHtml(404, "找不到这个页面", "这个地址没有页面：地址可能输错了，或者页面已经不存在。",
                    {{"start", "/", "回到首页", true}});
  }
  if (code != 400) return std::string();
  if (facts.target.path == "/login") return TypedLoginPage();
  if (facts.end.reason == SessionEnd::kTwoCookies) return TwoCookiesPage(facts);
  if (facts.logged_in) {
    return PageHtml(400, "无法打开这个页面",
                    facts.refusal_text.empty()
                        ? "无法打开这个页面：它不存在，或者当前帐户无权查看。"
                        : HtmlEscape(facts.refusal_text),
                    {{"start", "/", "回到首页", true}});
  }
  SessionEnd end = facts.end;
  if (end.reason == SessionEnd::kNone) end.reason = SessionEnd::kNoCookie;
  std::vector<Link> links;
  const std::string back = ShellAddressOf(facts.target);
  // The shell opens the page its address names, and the login keeps it.
  if (!back.empty()) links.push_back({"back", HtmlEscape(back), "登录后回到这个页面", true});
  links.push_back({"start", "/", "回到首页登录", true});
  return PageHtml(400, "需要登录", HtmlEscape(SessionEndText(end)), links);
}

std::string StatusPageHtml(int code, bool logged_in) {
  StatusPageFacts facts;
  facts.logged_in = logged_in;
  return StatusPageHtml(code, facts);
}

}  // namespace vorn
