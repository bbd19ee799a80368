/*
 * Serves the entry pages: a fixed start page, the version banner, the hand-over of a session by
 * address, and the home page with its recent lists. The two file pages need a page_path_ and the
 * home page its templates, which LoadFiles reads, before requests arrive. CHomepageDispatch
 * decodes the "sid" parameter, finds that session and, for a script's request, stores it in the
 * browser's cookies. CHomeDispatch chooses template and lists by whether the caller has a session.
 */
#include "server/portal/start_page_dispatch.h"

#include <set>

#include "server/portal/portal_request.h"
#include "server/portal/text_limits.h"
#include "server/web/html/html_entities.h"
#include "server/web/http_context.h"
#include "server/web/session/login_dispatch.h"
#include "server/web/web_server.h"

namespace vorn {

CDefaultPageDispatch g_default_page_dispatch;
CVersionDispatch g_version_dispatch;
CHomepageDispatch g_homepage_dispatch;
CHomeDispatch g_home_dispatch;

namespace {

constexpr const char* kNewMailMarker = "<!--#include new_mail-->";
constexpr const char* kNewArticlesMarker = "<!--#include new_articles-->";
constexpr const char* kNewTopicsMarker = "<!--#include new_topics-->";

// Items of each list on the start page.
constexpr int32_t kRecentItems = 5;

}  // namespace

// Takes the context directly instead of calling Prepare, so the page is served even when the
// server is no portal server.
bool CDefaultPageDispatch::Handle(CPortalRequest& request) {
  CHttpContext* context = CWebServer::GetContext(request.connection());
  if (context == nullptr) return false;
  if (context->request().method() != "GET") return context->Refuse("method is not GET", 0);
  if (page_path_.empty()) return context->Refuse("no start page", 0);
  return request.server()->SendFile(request.connection(), page_path_, "text/html");
}

// Needs neither a portal server nor a session, and answers whatever the method is.
bool CVersionDispatch::Handle(CPortalRequest& request) {
  CHttpContext* context = CWebServer::GetContext(request.connection());
  if (context == nullptr) return false;
  context->response().AddHeader("Content-Type", "text/plain");
  context->response().SetBody(kVersionBanner);
  request.server()->SendResponse(request.connection());
  return true;
}

// Reads pairs of lower-case hex digits as bytes and XORs each byte with the one before it; the
// first byte only starts the chain. "0a6b" gives 0x0a ^ 0x6b = 0x61, the id "a". Fewer than four
// digits give an empty id, and an odd last digit is ignored.
std::string DecodeSessionParameter(const std::string& sid) {
  std::string id;
  uint8_t accumulator = 0;
  uint8_t previous = 0;
  for (size_t i = 0; i < sid.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sid[i]);
    int value = (c >= '0' && c <= '9') ? c - 48 : c - 87;
    // The cast to 8 bits pushes out the digits of the pair before, so the accumulator needs no
    // reset.
    accumulator = static_cast<uint8_t>(accumulator * 16 + value);
    if (i % 2 == 1) {
      if (i >= 3) id.push_back(static_cast<char>(previous ^ accumulator));
      previous = accumulator;
    }
  }
  return id;
}

bool CHomepageDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  if (page_path_.empty()) return request.Refuse("no home page");
  if (request.argument() == nullptr || request.ReadQuery(request.argument()) == 0)
    return request.Refuse("no query");
  const std::string* sid = request.Value("sid");
  if (sid == nullptr) return request.Refuse("missing parameter: sid");
  std::string id = DecodeSessionParameter(*sid);
  CSessionInfo session;
  // An empty id is refused before the lookup. Find also gets the peer's address, so the id alone
  // is not enough.
  if (id.empty() || request.portal().sessions().Find(id, request.context()->request().peer_ipv4(),
                                                     &session) == nullptr) {
    return request.Refuse("no such session from this address");
  }
  CHttpRequest& http = request.context()->request();
  // The same address is asked for twice: first without the script header, which gives the page,
  // then by the page's script, which gets the cookies.
  if (!HasScriptHeader(http))
    return request.server()->SendFile(request.connection(), page_path_, "text/html");
  // The hand-over page's script: the browser's own cookies are here. A
  // page that opened the address must not swap the session the browser is
  // using for somebody else's (every later action would be done as that
  // user).
  std::string held_id;
  CSessionInfo held;
  // Refuses only when the held cookie names another session that is still found from this address
  // and has an online user who is not the new session's user. A stale cookie, or another session
  // of the same user, does not stop the hand-over. A new session without an online user counts as
  // a different user.
  if (http.GetCookie(kSessionCookie, &held_id) && held_id != id &&
      request.portal().sessions().Find(held_id, http.peer_ipv4(), &held) != nullptr &&
      held.online_user != nullptr &&
      (session.online_user == nullptr ||
       held.online_user->user_id() != session.online_user->user_id())) {
    return request.Refuse("the browser holds another user's session");
  }
  request.context()->response().SetCookie(kSessionCookie, id, 0);
  request.context()->response().SetCookie(kBrowserCookie, "1", 0);
  return request.Answer(">OK", kTextPlain);
}

// Gives a linked list of the documents, or the empty text in a div. Tag names and titles are
// escaped, but link_prefix and empty_text go in as they are, so they must be fixed markup like the
// literals passed below.
std::string RecentListHtml(CTagDictionary& tags, const std::vector<CDocumentInfo>& documents,
                           const char* link_prefix, const char* empty_text) {
  if (documents.empty()) return std::string("<div class='empty'>") + empty_text + "</div>";
  std::string html = "<ul>";
  for (const CDocumentInfo& doc : documents) {
    html += std::string("<li><a href='") + link_prefix + std::to_string(doc.id) + "'>";
    if (doc.tag != 0) {
      std::string tag = tags.GetTagName(doc.tag);
      // Clipped first and escaped after, so that the cut cannot fall inside an entity such as
      // "&amp;". The title below is treated the same way.
      if (!tag.empty()) html += "<span class='tag'>[" + HtmlEscape(ClipForList(tag)) + "]</span>";
    }
    html += HtmlEscape(ClipForList(doc.title)) + "</a></li>";
  }
  return html + "</ul>";
}

// The folder and the relative path are simply joined, so program_folder must end in a separator.
void CHomeDispatch::LoadFiles(const std::string& program_folder) {
  if (home_template_.Load(program_folder + "templates/home.htm")) {
    home_template_.RegisterPlaceholders({kNewMailMarker, kNewArticlesMarker, kNewTopicsMarker});
  }
  if (intro_template_.Load(program_folder + "templates/intro.htm")) {
    intro_template_.RegisterPlaceholders({kNewArticlesMarker, kNewTopicsMarker});
  }
}

bool CHomeDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  // A query has to be present, but its parameters are not read here.
  if (request.argument() == nullptr || request.argument()->empty())
    return request.Refuse("no query");
  CPortalServerInterface& portal = request.portal();
  std::vector<CDocumentInfo> topics;
  std::vector<CDocumentInfo> documents;
  TemplateValues values;
  const CHtmlTemplate* page = &intro_template_;
  // A missing session is no refusal here: the visitor gets the intro page, with lists asked for
  // viewer 0 and no groups.
  if (request.FindSession()) {
    int32_t viewer = request.caller_id();
    int32_t mail = portal.messages().CountNewMail(viewer);
    std::set<int32_t> groups;
    portal.user_store().GetUserGroupIds(&groups, viewer);
    portal.documents().ListRecentTopics(&topics, groups, kRecentItems);
    portal.documents().ListArticles(&documents, viewer, 0, 0, -kRecentItems, -1, 0);
    // With no new mail the marker gets no value at all, rather than a sentence with 0.
    if (mail > 0) {
      values[kNewMailMarker] =
          "您目前有" + std::to_string(mail) + "封<a href='/message.htm'>新邮件</a>。";
    }
    page = &home_template_;
  } else {
    portal.documents().ListRecentTopics(&topics, {}, kRecentItems);
    portal.documents().ListArticles(&documents, 0, 0, 0, -kRecentItems, 0, 0);
  }
  // Both templates register these two markers, so the lists are filled in for members and visitors
  // alike.
  values[kNewArticlesMarker] =
      RecentListHtml(portal.tags(), documents, "/articles/", "暂无最新文章");
  values[kNewTopicsMarker] = RecentListHtml(portal.tags(), topics, "/forum/", "暂无最新帖子");
  std::string text;
  return request.Answer(page->Render(&text, values), kTextHtml);
}

}  // namespace vorn
