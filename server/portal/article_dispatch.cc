/*
 * Serves the portal's articles and their comments: the list and document pages, built from two
 * templates, and the commands that create, change and remove them. A handler first checks the
 * request, then asks the store for the document's owner and state, decides the caller's right from
 * those, and only then reads or changes anything more. Malformed or forbidden commands end in
 * Refuse, while failures the user should read are answered as text; a successful change answers a
 * text starting with ">". Titles and names are escaped when a page is built, but contents are
 * written as stored, so posted HTML has to pass CheckPostedHtml before it is saved.
 */
#include "server/portal/article_dispatch.h"

#include <algorithm>
#include <set>

#include "platform/utf.h"
#include "server/portal/portal_pages.h"
#include "server/portal/portal_rights.h"
#include "server/portal/post_info_manager.h"
#include "server/portal/text_limits.h"
#include "server/store/tag_dictionary.h"
#include "server/web/html/html_entities.h"
#include "server/web/html/posted_html.h"
#include "server/web/util/request_helpers.h"

namespace vorn {

// LoadFiles fills the two templates of this object and has to run before its Handle renders a
// page.
CArticlesDispatch g_articles_dispatch;
CGetCommentInfoDispatch g_get_comment_info_dispatch;
CNewArticleDispatch g_new_article_dispatch;
CUpdateArticleDispatch g_update_article_dispatch;
CSetArticleAttrDispatch g_set_article_attr_dispatch;
CRemoveArticleDispatch g_remove_article_dispatch;
CNewCommentDispatch g_new_comment_dispatch;
CUpdateCommentDispatch g_update_comment_dispatch;
CRemoveCommentDispatch g_remove_comment_dispatch;

namespace {

// Markers of the two templates.
constexpr const char* kArticleListMarker = "<!--#include article_list-->";
constexpr const char* kInitDefaultTagMarker = "<!--#include init_default_tag-->";
constexpr const char* kInitEditorMarker = "<!--#include init_editor-->";
constexpr const char* kEditorMarker = "<!--#include editor-->";
// The list page alone registers this marker and the default-tag one; the article, reply and
// reply_info markers belong to the document page.
constexpr const char* kArticleTypeMarker = "<!--#include article_type-->";
constexpr const char* kArticleMarker = "<!--#include article-->";
constexpr const char* kReplyInfoMarker = "<!--#include reply_info-->";
constexpr const char* kReplyMarker = "<!--#include reply-->";

// What a locked document answers a change of one of its comments.
constexpr const char* kLockedCommentUpdate = "文档已锁定，评论不能修改。";
constexpr const char* kLockedCommentRemove = "文档已锁定，评论不能删除。";

std::string TimeText(PackedTime stamp) {
  char buffer[kPackedTimeTextSize];
  // The result is copied into the returned string, so nothing refers to the stack buffer after the
  // return.
  return FormatPackedTimeA(buffer, stamp);
}

// The account's name escaped; empty when there is no such account.
std::string EscapedUserName(CUserStore& users, int32_t id, bool* found = nullptr) {
  std::u16string name;
  // Id 0 is not looked up. `found` lets a caller tell a missing account from an empty name and
  // show something else, such as "UID12".
  bool known = id != 0 && users.GetUserName(id, &name);
  if (found != nullptr) *found = known;
  return known ? HtmlEscapeWide(name) : std::string();
}

// A text for a single-quoted JavaScript string that the page's own markup
// also holds: quotes and backslashes escaped, and "<", ">", "&" and line
// breaks as \x / \u escapes, so that no tag or entity can end the script.
std::string ScriptString(std::string_view text) {
  // Works byte by byte; UTF-8 text other than the two separators below passes unchanged. The input
  // a'b<c becomes a\'b\x3cc.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '<') {
      out += "\\x3c";
    } else if (c == '>') {
      out += "\\x3e";
    } else if (c == '&') {
      out += "\\x26";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // These are U+2028 and U+2029, the bytes E2 80 A8 and E2 80 A9. Older JavaScript engines end
      // a line at them, which would break a quoted string.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the character; the loop's own step passes the first.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Appends one table row per document with five cells: tag, title, owner, last update and commands.
// The owner gets all three commands, an administrator only the removal of public documents, and
// other viewers an empty cell. The buttons are merely an offer: the command handlers check the
// caller's right again.
void AppendArticleRowsHtml(std::string* rows, CPortalRequest& request,
                           const std::vector<CDocumentInfo>& documents, int32_t viewer,
                           bool viewer_is_admin) {
  CTagDictionary& tags = request.portal().tags();
  // Remembers the last owner looked up, so a run of rows by one user costs a single name lookup.
  // It starts at -1 so that a first row with user 0 still goes through the lookup.
  int32_t named_owner = -1;
  std::string owner_name;
  for (const CDocumentInfo& doc : documents) {
    const std::string id = Decimal(doc.id);
    *rows += "<tr><td>";
    // A document without a tag, or with one the dictionary no longer names, gets a cell without a
    // link.
    if (doc.tag != 0) {
      std::string tag = tags.GetTagName(doc.tag);
      if (!tag.empty())
        *rows +=
            "<a href='/articles/tag/" + Decimal(doc.tag) + "/list'>" + HtmlEscape(tag) + "</a>";
    }
    *rows += "&nbsp;</td><td>";
    if (doc.user_id != named_owner) {
      owner_name = EscapedUserName(request.users(), doc.user_id);
      named_owner = doc.user_id;
    }
    *rows += "<a href='/articles/" + id + "'>" + HtmlEscape(ClipForList(doc.title)) +
             "</a></td><td><a href='/articles/user/" + Decimal(doc.user_id) + "/list'>" +
             owner_name + "</a></td><td>";
    *rows += TimeText(doc.last_update) + "</td><td>";
    // The test for 0 keeps a visitor without a session from counting as the owner of a document
    // whose user id is 0.
    bool own = viewer != 0 && doc.user_id == viewer;
    if (own || ((doc.state & kDocumentPublic) != 0 && viewer_is_admin)) {
      *rows += "<a href='#' title='删除文档' onclick='remove_article($(this)," + id +
               ");'><span class='ui-icon-red ui-icon-closethick' "
               "style='float:left;margin:0.5px;'>&nbsp;</span></a>";
    }
    // Icon and title show the present state, not what a click would bring about. The script gets
    // just the element and the id, unlike the links of the document page, which pass the wanted
    // value.
    if (own) {
      if ((doc.state & kDocumentPublic) != 0) {
        *rows += "<a href='#' title='公共文档' onclick='set_public($(this)," + id +
                 ");'><span class='ui-icon-blue ui-icon-mail-open' "
                 "style='float:left;margin:0.5px;'>&nbsp;</span></a>";
      } else {
        *rows += "<a href='#' title='私有文档' onclick='set_public($(this)," + id +
                 ");'><span class='ui-icon-blue ui-icon-mail-closed' "
                 "style='float:left;margin:0.5px;'>&nbsp;</span></a>";
      }
      if ((doc.state & kDocumentLocked) != 0) {
        *rows += "<a href='#' title='文档锁定' onclick='lock_article($(this)," + id +
                 ");'><span class='ui-icon ui-icon-locked' "
                 "style='float:left;margin:0.5px;'>&nbsp;</span></a>";
      } else {
        *rows += "<a href='#' title='文档解锁' onclick='lock_article($(this)," + id +
                 ");'><span class='ui-icon ui-icon-unlocked' "
                 "style='float:left;margin:0.5px;'>&nbsp;</span></a>";
      }
    }
    *rows += "&nbsp;</td></tr>";
  }
}

// The list page asks for the form and the script together. The document page passes false and
// supplies its own text area, which must have the id "input" because the script binds to that.
void AppendArticleEditorHtml(TemplateValues* values, bool with_form) {
  (*values)[kInitEditorMarker] = EditorInitScript();
  if (!with_form) return;
  (*values)[kEditorMarker] =
      "<h1>发表文章</h1><div class='ui-widget'><table cellpadding='0' cellspacing='0' border='0' "
      "width='100%' "
      "style='margin:0 0 5px 0;'><tr><td width='62px'>文档分类:</td><td width='20%'><input "
      "id='article_tag' "
      "type='text' style='width:90%'/></td><td width='62px'>文档标题:</td><td width='*'><input "
      "id='article_title' "
      "type='text' style='width:98%'/></td></tr></table></div><textarea id='input' "
      "name='input'></textarea><div "
      "class='button_panel'><button id='new_article'>发表文章</button></div>";
}

// A locked document's comments carry no commands: the server refuses them.
void AppendCommentListHtml(std::string* out, CPortalRequest& request, int32_t viewer,
                           int32_t document_id, int32_t owner_id, bool locked,
                           const std::vector<CCommentInfo>& comments) {
  const std::string doc = Decimal(document_id);
  bool first = true;
  for (const CCommentInfo& comment : comments) {
    if (!first) *out += "<div class='spacer2'></div>";
    first = false;
    *out += "<div class='reply'><div class='info'>";
    const std::string cid = Decimal(comment.id);
    // Follows the rights of the two comment commands: the author may change and remove a comment,
    // the document's owner may only remove it. Viewer 5 on a document of user 5 sees one link on a
    // comment by user 9 and both on a comment of their own.
    if (!locked && viewer != 0 && (viewer == owner_id || viewer == comment.user_id)) {
      if (viewer == comment.user_id) {
        *out += "<span class='op'><a href='#' onclick='edit_comment($(this)," + doc + "," + cid +
                ");'>[修改]</a></span>";
      }
      *out += "<span class='op'><a href='#' onclick='remove_comment(" + doc + "," + cid +
              ");'>[删除]</a></span>";
    }
    bool known = false;
    std::string name = EscapedUserName(request.users(), comment.user_id, &known);
    *out += "<span><a href='/articles/user/" + Decimal(comment.user_id) + "/list'>" +
            (known ? name : "UID" + Decimal(comment.user_id)) + "</a>";
    // Equal times mean the comment was not changed since it was posted; otherwise the line says
    // "updated" and shows the later time.
    if (comment.date == comment.last_update) {
      *out += " 发表于 " + TimeText(comment.date);
    } else {
      *out += " 更新于 " + TimeText(comment.last_update);
    }
    *out += "</span></div><div class='text'>" + comment.content + "</div></div>";
  }
  *out += "<div class='spacer'></div>";
}

// The viewer of a request that needs no session: 0 without one.
struct Viewer {
  int32_t id = 0;
  bool admin = false;
};

Viewer FindViewer(CPortalRequest& request) {
  Viewer viewer;
  // The caller's id and rights are read only once a session is found; without one the defaults
  // stand, no id and no administrator.
  if (request.FindSession()) {
    viewer.id = request.caller_id();
    viewer.admin = request.caller_is_admin();
  }
  return viewer;
}

// The first steps of the POST commands: the method, a logged-in viewer and
// the posted form.
bool BeginPost(CPortalRequest& request, QueryParamList* form) {
  // The steps run in this order and the first that fails ends the request, so the form is not read
  // for a caller without a session.
  if (!request.Prepare() || !request.RequireMethod("POST") || !request.FindSession()) return false;
  // Relies on Refuse returning false: a true here would let the handler go on with a form that was
  // not read.
  return ReadPostedForm(request.context()->request(), form) || request.Refuse("bad posted form");
}

// Null means that the field was not posted, which the handlers treat differently from a field that
// is there but empty.
const std::string* FormValue(const QueryParamList& form, std::string_view name) {
  return GetQueryValue(form, name);
}

// A missing field reads as 0, just like a posted 0. A handler that must tell them apart asks
// FormValue first, as CUpdateCommentDispatch does.
int32_t FormNumber(const QueryParamList& form, std::string_view name) {
  const std::string* value = GetQueryValue(form, name);
  return value == nullptr ? 0 : ParsePortalNumber(*value);
}

// A missing tag and one of blanks alone both come out empty, so the handlers treat the two alike.
std::string FormTag(const QueryParamList& form) {
  const std::string* tag = GetQueryValue(form, "tag");
  return tag == nullptr ? std::string() : TrimText(*tag);
}

}  // namespace

std::string EditorInitScript() {
  // The pieces are joined without anything between them, so the blank at the end of a piece is
  // needed: without it "highlight" and "removeformat" would run into one unknown control name. The
  // script expects an element with the id "input" on the page.
  return "$('#input').cleditor({\n"
         "width:'100%',\n"
         "height:300,\n"
         "controls:'bold italic underline strikethrough subscript superscript | font size style | "
         "color highlight "
         "removeformat | bullets numbering | alignleft center alignright justify | rule icon image "
         "upload link unlink "
         "| source',\n"
         "colors:'FFF FCC FC9 FF9 FFC 9F9 9FF CFF CCF FCF CCC F66 F96 FF6 FF3 6F9 3FF 6FF 99F F9F "
         "BBB F00 F90 FC6 FF0 "
         "3F3 6CC 3CF 66C C6C 999 C00 F60 FC3 FC0 3C0 0CC 36F 63F C3C 666 900 C60 C93 990 090 399 "
         "33F 60C 939 333 600 "
         "930 963 660 060 366 009 339 636 000 300 630 633 330 030 033 006 309 303',\n"
         "fonts:'宋体,楷体,黑体,幼圆,隶书,Arial,Arial Black,Comic Sans MS,Courier "
         "New,Narrow,Garamond,Georgia,Impact,"
         "Sans Serif,Serif,Tahoma,Trebuchet MS,Verdana',\n"
         "sizes:'1,2,3,4,5,6,7',\n"
         "styles:[['Paragraph','<p>'],['Header 1','<h1>'],['Header 2','<h2>'],['Header "
         "3','<h3>'],['Header 4','<h4>'],"
         "['Header 5','<h5>'],['Header 6','<h6>']],\n"
         "useCSS:false,\n"
         "bodyStyle:'margin:4px; font:10pt Arial,Verdana; cursor:text'\n"
         "});";
}

// The folder must end in '/', since the template paths are appended directly. The templates load
// independently: one that fails does not keep the other from being loaded, and markers are
// registered only after a successful load.
void CArticlesDispatch::LoadFiles(const std::string& program_folder) {
  if (list_template_.Load(program_folder + "templates/article_list.htm")) {
    list_template_.RegisterPlaceholders({kArticleListMarker, kPageNavMarker, kInitDefaultTagMarker,
                                         kInitEditorMarker, kEditorMarker, kArticleTypeMarker});
  }
  if (document_template_.Load(program_folder + "templates/show_article.htm")) {
    document_template_.RegisterPlaceholders(
        {kArticleMarker, kInitEditorMarker, kPageNavMarker, kReplyInfoMarker, kReplyMarker});
  }
}

bool CArticlesDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  // "<id>", "public/list", "all/list", "user/<id>/list" or "tag/<id>/list".
  const std::span<const std::string> rest = request.rest();
  if (rest.empty()) return request.Refuse("no article path");
  // The result is not tested because the query is optional: it can carry the page number of a
  // list.
  request.ReadQuery(request.argument());
  Viewer viewer = FindViewer(request);
  // The number of path parts picks the page: one is a document, three a list by user or tag, two
  // the public or the full list. So "12" shows document 12, "user/12/list" the documents of user
  // 12, and "user/list" is refused.
  if (rest.size() == 1) {
    const std::string& id_text = rest[0];
    // Looks at the first character only, which turns away a sign or a word before the number is
    // parsed.
    if (id_text.empty() || id_text[0] < '0' || id_text[0] > '9')
      return request.Refuse("bad article path");
    int32_t id = ParsePortalNumber(id_text);
    if (id <= 0) return request.Refuse("bad article id");
    return DocumentPage(request, id, viewer.id);
  }
  const std::string& kind = rest[0];
  if (rest.size() == 3) {
    if (rest[2] != "list" || (kind != "user" && kind != "tag")) {
      return request.Refuse("bad article list path");
    }
    return ListPage(request, kind, rest[1], viewer.id, viewer.admin);
  }
  if (rest.size() != 2 || rest[1] != "list" || (kind != "public" && kind != "all")) {
    return request.Refuse("bad article list path");
  }
  return ListPage(request, kind, std::string(), viewer.id, viewer.admin);
}

// Each kind of list sets its own filter for ListArticles, its heading and the path its page links
// use; what it does not set stays 0. For "user/12/list" the owner is 12, with value and mask 0
// when user 12 looks and 1 and 1 when someone else does. The tag and full lists pass a logged-in
// viewer as owner with value -1, and the public list leaves the whole filter at 0.
bool CArticlesDispatch::ListPage(CPortalRequest& request, const std::string& kind,
                                 const std::string& number, int32_t viewer, bool viewer_is_admin) {
  int32_t owner = 0;
  int32_t tag = 0;
  int32_t value = 0;
  int32_t mask = 0;
  std::string type_text;
  std::string list_path;
  TemplateValues values;
  if (kind == "user") {
    int32_t uid = ParsePortalNumber(number);
    owner = uid;
    list_path = "/articles/user/" + Decimal(uid) + "/list";
    // Without the test for 0, a visitor opening "user/0/list" would be taken for its owner.
    if (viewer != 0 && viewer == uid) {
      type_text = "我的文档";
    } else {
      value = 1;
      mask = 1;
      bool known = false;
      std::string name = EscapedUserName(request.users(), uid, &known);
      // The name is already escaped, so it goes into the heading as it is; escaping it again would
      // show the entities as text.
      type_text = known ? name + "的文档" : "个人文档";
    }
  } else if (kind == "tag") {
    tag = ParsePortalNumber(number);
    list_path = "/articles/tag/" + Decimal(tag) + "/list";
    if (viewer != 0) {
      owner = viewer;
      value = -1;
    }
    std::string tag_text = tag != 0 ? request.portal().tags().GetTagName(tag) : std::string();
    type_text = tag_text.empty() ? "文档分类 - 未知分类" : "文档分类 - " + HtmlEscape(tag_text);
    // The same tag is written in two places with different rules: HTML escaping for the heading
    // above, script escaping here. The script presets the tag field of the new-article form, with
    // an empty text when the tag is unknown.
    values[kInitDefaultTagMarker] = "$('#article_tag').val('" + ScriptString(tag_text) + "');";
  } else if (kind == "public") {
    list_path = "/articles/public/list";
    type_text = "公共文档";
  } else {
    list_path = "/articles/all/list";
    type_text = "文档中心";
    if (viewer != 0) {
      owner = viewer;
      value = -1;
    }
  }
  int32_t page = ReadPageNumber(request.Value("page"));
  std::vector<CDocumentInfo> documents;
  // Pages count from 1, so page 3 skips 2 * kArticlesPerPage documents. The returned total, not
  // the size of `documents`, feeds the page links.
  int32_t total = request.portal().documents().ListArticles(
      &documents, owner, tag, (page - 1) * kArticlesPerPage, kArticlesPerPage, value, mask);
  if (total > 0) {
    std::string rows;
    AppendArticleRowsHtml(&rows, request, documents, viewer, viewer_is_admin);
    values[kArticleListMarker] = rows;
  }
  values[kPageNavMarker] = PageNavScript(page, total, kArticlesPerPage, list_path);
  values[kArticleTypeMarker] = type_text;
  // A visitor gets neither the form nor the editor script; posting needs a session anyway.
  if (viewer != 0) AppendArticleEditorHtml(&values, true);
  std::string page_text;
  return request.Answer(list_template_.Render(&page_text, values), kTextHtml);
}

// Checks existence and access from owner and state first and reads the text afterwards, so an
// unreadable document's content is never fetched. Then it builds the article block, the first page
// of comments and, where commenting is allowed, the reply box.
bool CArticlesDispatch::DocumentPage(CPortalRequest& request, int32_t id, int32_t viewer) {
  CDocumentStore& store = request.portal().documents();
  TemplateValues values;
  std::string page_text;
  // Errors are shown inside the normal document template, with the message in the article's place,
  // instead of refusing the request.
  auto answer_error = [&](const char* message) {
    values[kArticleMarker] = PageErrorBox(message);
    return request.Answer(document_template_.Render(&page_text, values), kTextHtml);
  };
  int32_t state = 0;
  int32_t owner = store.GetArticleOwner(id, &state);
  // Counts as missing only when both are 0; an owner of 0 with a state that is not 0 goes on to
  // the access check.
  if (owner == 0 && state == 0) return answer_error("文档不存在或者已经删除。");
  if (!Readable(state, owner, viewer)) return answer_error("没有访问权限。");
  CDocumentInfo head;
  std::string content;
  int32_t comment_count = 0;
  // This is a second call to the store and can fail although the first found the document, so it
  // has its own message.
  if (!store.GetArticle(id, &head, &content, &comment_count)) return answer_error("无法读取文档。");

  const std::string doc = Decimal(id);
  bool known = false;
  std::string name = EscapedUserName(request.users(), head.user_id, &known);
  std::string block = "<div class='title'>" + HtmlEscape(head.title) +
                      "</div><div class='author'><span><a " + "href='/articles/user/" +
                      Decimal(head.user_id) + "/list'>" +
                      (known ? name : "UID" + Decimal(head.user_id)) + "</a>" +
                      ((head.state & kDocumentEdited) != 0 ? " 更新于 " : " 发表于 ") +
                      TimeText(head.date) + "</span>";
  if (head.tag != 0) {
    std::string tag = request.portal().tags().GetTagName(head.tag);
    if (!tag.empty()) {
      block += "<span class='tag'>分类: <a href='/articles/tag/" + Decimal(head.tag) + "/list'>" +
               HtmlEscape(tag) + "</a></span>";
    }
  }
  block += "</div>\n<div class='text'>" + content + "</div>";
  // Only the owner gets these links, an administrator does not. The lock is not asked, because it
  // concerns the comments: the owner may still edit a locked article.
  if (viewer != 0 && viewer == head.user_id) {
    block +=
        "<div class='op'><span><a href='#' onclick='edit_article(" + doc + ");'>[编辑]</a></span>";
    // The second argument is the wanted value, so a public document offers 0 (hide) and a hidden
    // one 1 (publish). The lock link below works the same way.
    block += (head.state & kDocumentPublic) != 0
                 ? "<span><a href='#' onclick='set_public(" + doc + ",0);'>[隐藏]</a></span>"
                 : "<span><a href='#' onclick='set_public(" + doc + ",1);'>[发布]</a></span>";
    block += (head.state & kDocumentLocked) != 0
                 ? "<span><a href='#' onclick='lock_article(" + doc + ",0);'>[解锁]</a></span>"
                 : "<span><a href='#' onclick='lock_article(" + doc + ",1);'>[锁定]</a></span>";
    block += "</div>";
  }
  values[kArticleMarker] = block;
  if (comment_count > 0) {
    std::vector<CCommentInfo> comments;
    // Only the first page is put into the document; CGetCommentInfoDispatch delivers the others.
    // Both use AppendCommentListHtml, so a comment looks the same whichever way it arrives.
    if (store.DbListComments(id, &comments, 0, kCommentsPerPage) > 0) {
      std::string list;
      AppendCommentListHtml(&list, request, viewer, id, head.user_id,
                            (head.state & kDocumentLocked) != 0, comments);
      values[kReplyInfoMarker] = "<h1 class='header'>评论</h1><div class='block'>" + list +
                                 "</div><div id='page'><div id='pageNav'></div></div>";
      // The links start at page 1, which is already in the markup; the callback hands a chosen
      // page to set_current_page with the document's id.
      values[kPageNavMarker] = "pageNav.go(1," +
                               Decimal(PageCount(comment_count, kCommentsPerPage)) +
                               "); pageNav.fn=function(p,pn){set_current_page(" + doc + ",p);};";
    }
  }
  // The same conditions CNewCommentDispatch enforces, a session and no lock, so the box is not
  // offered where the post would be refused.
  if (viewer != 0 && (head.state & kDocumentLocked) == 0) {
    AppendArticleEditorHtml(&values, false);
    values[kReplyMarker] =
        "<h1 class='header'>发表评论</h1><textarea id='input' name='input'></textarea><div "
        "class='button_panel'><button onclick='new_comment(" +
        doc + ");'>发表</button></div>";
  }
  return request.Answer(document_template_.Render(&page_text, values), kTextHtml);
}

// Answers one page of a document's comments as a fragment of HTML, sent as plain text. No session
// is needed, but the document must be readable for the viewer, just as for its page.
bool CGetCommentInfoDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  // The argument can be null, so this is tested before the query is read from it.
  if (request.argument() == nullptr || request.argument()->empty())
    return request.Refuse("no query");
  if (request.ReadQuery(request.argument()) == 0)
    return request.Refuse("no parameter in the query");
  int32_t page = request.Number("page");
  const std::string* document = request.Value("document_id");
  if (page <= 0 || document == nullptr)
    return request.Refuse("missing parameter: page or document_id");
  int32_t id = ParsePortalNumber(*document);
  CDocumentStore& store = request.portal().documents();
  int32_t count = store.DbCountComments(id);
  // With three pages, page 4 is refused. This also bounds the offset computed further down, which
  // would otherwise multiply whatever page number the request names.
  if (count <= 0 || PageCount(count, kCommentsPerPage) < page)
    return request.Refuse("no such comment page");
  int32_t state = 0;
  int32_t owner = store.GetArticleOwner(id, &state);
  Viewer viewer = FindViewer(request);
  if (owner == 0 || !Readable(state, owner, viewer.id))
    return request.Refuse("no such article, or not readable");
  std::vector<CCommentInfo> comments;
  // Tested again although the count was positive: it is a separate read, and the comments may have
  // gone in between.
  if (store.DbListComments(id, &comments, (page - 1) * kCommentsPerPage, kCommentsPerPage) <= 0) {
    return request.Refuse("no comments on the page");
  }
  std::string block;
  AppendCommentListHtml(&block, request, viewer.id, id, owner, (state & kDocumentLocked) != 0,
                        comments);
  return request.Answer(block, kTextPlain);
}

bool CNewArticleDispatch::Handle(CPortalRequest& request) {
  QueryParamList form;
  if (!BeginPost(request, &form)) return false;
  const std::string* title = FormValue(form, "title");
  const std::string* content = FormValue(form, "content");
  if (title == nullptr || content == nullptr)
    return request.Refuse("missing parameter: title or content");
  // Runs the cheap length and header rules before the HTML check. A refusal is a text for the
  // user, null when the input is acceptable, and is therefore answered rather than refused.
  if (const char* refusal = RefusePostedHeader(*title, FormTag(form)))
    return request.Answer(refusal, kTextHtml);
  if (const char* refusal = RefusePostedText(PostedText::kArticle, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  // Gets the address of the pointer and may aim it at another text, so whatever is saved must be
  // read through `content` after this call. It also collects the images, which go to the store
  // with the text.
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int32_t id = request.portal().documents().CreateDocument(request.caller_id(), 0, *title, *content,
                                                           FormTag(form), 0, std::move(images),
                                                           kDocumentKindArticle);
  if (id == 0) return request.Answer("无法新建文档。", kTextHtml);
  // The new article's id follows the success mark: article 42 answers ">42".
  return request.Answer(">" + Decimal(static_cast<uint32_t>(id)), kTextHtml);
}

bool CUpdateArticleDispatch::Handle(CPortalRequest& request) {
  QueryParamList form;
  if (!BeginPost(request, &form)) return false;
  const std::string* id_text = FormValue(form, "id");
  const std::string* title = FormValue(form, "title");
  if (id_text == nullptr || title == nullptr)
    return request.Refuse("missing parameter: id or title");
  int32_t id = ParsePortalNumber(*id_text);
  CDocumentStore& store = request.portal().documents();
  int32_t state = 0;
  // Only the owner may change an article; an administrator gets no exception here, unlike in
  // CRemoveArticleDispatch.
  if (id == 0 || store.GetArticleOwner(id, &state) != request.caller_id()) {
    return request.Refuse("no such article of the caller");
  }
  std::string tag = FormTag(form);
  if (const char* refusal = RefusePostedHeader(*title, tag))
    return request.Answer(refusal, kTextHtml);
  bool done = false;
  // The content is optional. Without it only the title and tag are saved and the stored text
  // stays, so the script can change a header alone; an empty content that was posted still goes
  // through the text check.
  if (const std::string* content = FormValue(form, "content")) {
    if (const char* refusal = RefusePostedText(PostedText::kArticle, *content)) {
      return request.Answer(refusal, kTextHtml);
    }
    std::set<int> images;
    if (const char* refusal = request.CheckPostedHtml(&images, &content))
      return request.Answer(refusal, kTextHtml);
    done = store.UpdateArticle(id, *title, *content, tag, std::move(images));
  } else {
    done = store.UpdateArticleHeader(id, *title, tag);
  }
  return request.Answer(done ? ">OK" : "无法更新文档。", kTextHtml);
}

bool CSetArticleAttrDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t id = request.Number("id");
  CDocumentStore& store = request.portal().documents();
  int32_t state = 0;
  if (id == 0 || store.GetArticleOwner(id, &state) != request.caller_id()) {
    return request.Refuse("no such article of the caller");
  }
  const std::string* attr = request.Value("attr");
  const std::string* val = request.Value("val");
  if (attr == nullptr || val == nullptr) return request.Refuse("missing parameter: attr or val");
  int32_t bit = 0;
  if (*attr == "public") {
    bit = kDocumentPublic;
  } else if (*attr == "lock") {
    bit = kDocumentLocked;
  } else {
    return request.Refuse("bad parameter: attr");
  }
  // Any number other than 0 sets the attribute.
  bool set = ParsePortalNumber(*val) != 0;
  // Already as wanted: the answer is success without a write, so repeating a command does no harm.
  if (((state & bit) != 0) == set) return request.Answer(">OK", kTextPlain);
  // Changes the one bit and keeps the rest of the state. With a state of 1 and a bit of 2, setting
  // gives 3 and clearing gives 1 again.
  int32_t new_state = set ? (state | bit) : (state & ~bit);
  if (!store.SetArticleState(id, new_state, std::nullopt)) {
    return request.Refuse("the store did not change the article");
  }
  return request.Answer(">OK", kTextPlain);
}

bool CRemoveArticleDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t id = request.Number("id");
  CDocumentStore& store = request.portal().documents();
  int32_t state = 0;
  // Id 0 is treated as a missing article without asking the store.
  int32_t owner = id == 0 ? 0 : store.GetArticleOwner(id, &state);
  if (owner == 0) return request.Refuse("no such article");
  // Ownership or administration is enough, and the article's lock or visibility plays no part.
  if (owner != request.caller_id() && !request.caller_is_admin()) {
    return request.Refuse("missing right: owner or administrator");
  }
  if (!store.RemoveArticle(id)) return request.Refuse("the store did not remove the article");
  return request.Answer(">OK", kTextPlain);
}

bool CNewCommentDispatch::Handle(CPortalRequest& request) {
  QueryParamList form;
  if (!BeginPost(request, &form)) return false;
  int32_t id = FormNumber(form, "id");
  CDocumentStore& store = request.portal().documents();
  int32_t state = 0;
  int32_t owner = id == 0 ? 0 : store.GetArticleOwner(id, &state);
  // Whoever may read an unlocked article may comment on it. The three cases share one refusal, so
  // the reason does not tell a caller that a hidden article exists.
  if (owner == 0 || (state & kDocumentLocked) != 0 ||
      !Readable(state, owner, request.caller_id())) {
    return request.Refuse("no such article, locked, or not readable");
  }
  const std::string* content = FormValue(form, "content");
  if (content == nullptr) return request.Refuse("missing parameter: content");
  if (const char* refusal = RefusePostedText(PostedText::kComment, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int32_t comment = store.AddComment(id, request.caller_id(), *content, std::move(images));
  if (comment == 0) return request.Answer("无法发表评论。", kTextHtml);
  // As for articles, the new id follows the mark, so the script can address the comment at once.
  return request.Answer(">" + Decimal(static_cast<uint32_t>(comment)), kTextHtml);
}

bool CUpdateCommentDispatch::Handle(CPortalRequest& request) {
  QueryParamList form;
  if (!BeginPost(request, &form)) return false;
  // FormNumber would turn a missing field into 0, so presence is tested separately before the
  // numbers are read.
  if (FormValue(form, "document_id") == nullptr || FormValue(form, "id") == nullptr) {
    return request.Refuse("missing parameter: document_id or id");
  }
  int32_t document_id = FormNumber(form, "document_id");
  int32_t comment_id = FormNumber(form, "id");
  CDocumentStore& store = request.portal().documents();
  CCommentInfo comment;
  // The author is compared only after the comment was found, since `comment` is not filled
  // otherwise. The document's owner may remove others' comments but not rewrite them.
  if (!store.DbGetComment(&comment, document_id, comment_id) ||
      comment.user_id != request.caller_id()) {
    return request.Refuse("no such comment of the caller");
  }
  const std::string* content = FormValue(form, "content");
  if (content == nullptr) return request.Refuse("missing parameter: content");
  // A lock freezes the discussion as its owner saw it, not only its length.
  // Forum topics answer no article state here, so their replies follow
  // their own lock rules.
  int32_t state = 0;
  // Only the state is wanted; the owner returned is ignored. Where the store gives no article
  // state, `state` keeps its 0 and the lock test passes.
  store.GetArticleOwner(document_id, &state);
  if ((state & kDocumentLocked) != 0) return request.Answer(kLockedCommentUpdate, kTextHtml);
  // An unchanged text ends here without a store call, so saving without edits does not count as an
  // update. It comes after the lock test, so a locked document gives its message even then.
  if (*content == comment.content) return request.Answer(">OK", kTextHtml);
  if (const char* refusal = RefusePostedText(PostedText::kComment, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  if (store.UpdateComment(document_id, comment_id, *content, std::move(images)) == 0) {
    return request.Answer("无法更新评论。", kTextHtml);
  }
  return request.Answer(">OK", kTextHtml);
}

bool CRemoveCommentDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  if (request.Value("document_id") == nullptr || request.Value("id") == nullptr) {
    return request.Refuse("missing parameter: document_id or id");
  }
  int32_t document_id = request.Number("document_id");
  int32_t comment_id = request.Number("id");
  CDocumentStore& store = request.portal().documents();
  int32_t state = 0;
  // The owner is needed for the right below and the state for the lock, so one call fetches both.
  int32_t owner = store.GetArticleOwner(document_id, &state);
  CCommentInfo comment;
  if (!store.DbGetComment(&comment, document_id, comment_id))
    return request.Refuse("no such comment");
  // Either the comment's author or the document's owner may remove it; being an administrator
  // gives no right here.
  if (comment.user_id != request.caller_id() && owner != request.caller_id()) {
    return request.Refuse("missing right: comment author or article owner");
  }
  // Tested after the right, so the lock message goes only to someone who could otherwise remove
  // the comment. It binds the document's owner too, who has to unlock first.
  if ((state & kDocumentLocked) != 0) return request.Answer(kLockedCommentRemove, kTextPlain);
  if (!store.RemoveComment(document_id, comment_id))
    return request.Answer("无法删除评论。", kTextPlain);
  return request.Answer(">OK", kTextPlain);
}

}  // namespace vorn
