// Documents and comments over HTTP against the real server: the list pages
// and their paging, the document page, the rights of each command, comments
// on locked and hidden documents, and rich text that carries script.
//
// The server reads small templates written here that show each marker's
// value between brackets, so that the tests see exactly what the handlers
// fill in.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

// The capital names and square brackets are the tests' own frame: Section() cuts a marker's value
// out by them. Each name used here or in kDocumentTemplate must also stand in Section()'s kNames,
// and the closing bracket must be directly followed by the next name, or the values read from the
// page come out wrong.
constexpr const char* kListTemplate =
    "TYPE[<!--#include article_type-->]ROWS[<!--#include article_list-->]NAV[<!--#include "
    "page_nav-->]"
    "TAG[<!--#include init_default_tag-->]FORM[<!--#include editor-->]INIT[<!--#include "
    "init_editor-->]";
// REPLY stands last here, as INIT does in kListTemplate. The last section has no following name to
// end it, so Section() ends it at its first "]".
constexpr const char* kDocumentTemplate =
    "ART[<!--#include article-->]INIT[<!--#include init_editor-->]NAV[<!--#include page_nav-->]"
    "INFO[<!--#include reply_info-->]REPLY[<!--#include reply-->]";

// The text between "NAME[" and the next "]" that closes it (the values
// here hold no "]").
std::string Section(const std::string& page, const std::string& name) {
  // A page without the section, such as the body of a refused request, gives "(missing)". That
  // keeps it apart from a marker that was filled with nothing, which gives "".
  size_t at = page.find(name + "[");
  if (at == std::string::npos) return "(missing)";
  at += name.size() + 1;
  size_t end = page.find("]", at);
  // A marker value may hold "]" itself (the editor's options); take the
  // text up to the next section's start instead.
  static const char* const kNames[] = {"TYPE[", "ROWS[", "NAV[",  "TAG[",  "FORM[",
                                       "INIT[", "ART[",  "INFO[", "REPLY["};
  // The nearest section name after the value decides where it ends, whatever the order of kNames.
  // For "TYPE[abc]ROWS[", TYPE's value starts at 5 and "ROWS[" is found at 9, so end becomes 8,
  // the closing bracket, and substr(5, 3) returns "abc". With no later name, the first "]" found
  // above stays the end.
  size_t next = std::string::npos;
  for (const char* n : kNames) {
    size_t found = page.find(n, at);
    if (found != std::string::npos && found < next) next = found;
  }
  if (next != std::string::npos) end = next - 1;
  return page.substr(at, end - at);
}

// Counts matches that do not overlap, since the search goes on behind each hit. The text looked
// for must not be empty: the position would then never advance.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The helpers share one convention: the first argument is a session id, and an empty one means a
// caller who is not logged in. Those that create something return its id or 0, so a test can go on
// with the id or check for a refusal without reading the reply itself.
class ArticleTest : public PortalTest {
 protected:
  // The templates are written before the base class's set-up runs, so that they are already in
  // place for anything it does with the server.
  void SetUp() override {
    server_.temp().WriteFile("templates/article_list.htm", kListTemplate);
    server_.temp().WriteFile("templates/show_article.htm", kDocumentTemplate);
    PortalTest::SetUp();
  }

  // The form goes out as it is, so callers must escape values that may hold "&", "=" or markup.
  // Extra headers are pasted between the cookie and the content type, and each has to bring its
  // own "\r\n". Content-Length counts bytes, which also holds for Chinese text in UTF-8.
  RawReply Post(const std::string& session, const std::string& url, const std::string& form,
                const std::string& headers = "") {
    // Without a session the Cookie header is left out altogether, not sent with an empty value.
    std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return Send("POST " + url + " HTTP/1.0\r\n" + cookie + headers +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n\r\n" + form);
  }
  // A new hidden document's id; 0 when refused.
  int NewArticle(const std::string& session, const std::string& title,
                 const std::string& content = "<p>text</p>", const std::string& tag = "") {
    RawReply reply =
        Post(session, "/new_article",
             "title=" + Escape(title) + "&content=" + Escape(content) + "&tag=" + Escape(tag));
    // Success is ">" followed by the new id, so ">17" gives 17. A message, an error page or an
    // empty body does not start with ">" and gives 0.
    return reply.Body().substr(0, 1) == ">" ? std::atoi(reply.Body().c_str() + 1) : 0;
  }
  // Folds both outcomes into one string: the body when the status is OK, otherwise the status
  // line. A test can therefore compare the result with ">OK" or with kBad directly.
  std::string SetAttr(const std::string& session, int id, const char* attr, int val) {
    RawReply reply = Call(session, "/set_article_attr?id=" + std::to_string(id) + "&attr=" + attr +
                                       "&val=" + std::to_string(val));
    return reply.StatusLine() == kOk ? reply.Body() : reply.StatusLine();
  }
  // Reads the reply as NewArticle() does: the comment's id after ">", or 0 for a refusal.
  int Comment(const std::string& session, int id, const std::string& content) {
    RawReply reply =
        Post(session, "/new_comment", "id=" + std::to_string(id) + "&content=" + Escape(content));
    return reply.Body().substr(0, 1) == ">" ? std::atoi(reply.Body().c_str() + 1) : 0;
  }
  std::string Page(const std::string& session, const std::string& url) {
    return Call(session, url).Body();
  }
};

TEST_F(ArticleTest, PublicListPagesTwelveRowsAndHoldsThePageInRange) {
  // Thirteen documents are one more than a page holds. Newest first, page 1 has doc 12 down to doc
  // 1 and page 2 has doc 0 alone. In the opposite order doc 12 would fall on page 2, which is why
  // finding it on the first page below shows the order.
  for (int i = 0; i < 13; ++i) {
    int id = NewArticle(admin_, "doc " + std::to_string(i));
    ASSERT_NE(id, 0);
    ASSERT_EQ(SetAttr(admin_, id, "public", 1), ">OK");
  }
  // Were this one counted, page 2 would have two rows instead of the one expected in the table.
  NewArticle(admin_, "hidden one");  // never on the public list
  const std::string nav =
      "; pageNav.fn=function(p,pn){location.href='/articles/public/list?page='+p;};";
  struct Case {
    const char* query;
    size_t rows;
    std::string nav;
  };
  // A page that is missing, zero, negative or no number becomes page 1. One beyond the end gives
  // no rows, yet the pager is held at the last page, 2 of 2. The eleven-digit number does not fit
  // in 32 bits and must count as too large, not wrap round to some other page.
  const std::vector<Case> cases = {
      {"", 12, "pageNav.go(1,2)" + nav},          {"?page=0", 12, "pageNav.go(1,2)" + nav},
      {"?page=-5", 12, "pageNav.go(1,2)" + nav},  {"?page=2", 1, "pageNav.go(2,2)" + nav},
      {"?page=99", 0, "pageNav.go(2,2)" + nav},   {"?page=99999999999", 0, "pageNav.go(2,2)" + nav},
      {"?page=abc", 12, "pageNav.go(1,2)" + nav},
  };
  for (const Case& c : cases) {
    RawReply reply = Call("", std::string("/articles/public/list") + c.query);
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    std::string page = reply.Body();
    EXPECT_EQ(Count(Section(page, "ROWS"), "<tr>"), c.rows) << c.query;
    EXPECT_EQ(Section(page, "NAV"), c.nav) << c.query;
    EXPECT_EQ(Section(page, "TYPE"), "公共文档");
    EXPECT_EQ(Section(page, "FORM"), "");  // no editor without a session
  }
  // Newest first: the last one created heads the list.
  EXPECT_NE(Section(Page("", "/articles/public/list"), "ROWS").find("doc 12"), std::string::npos);
  // It was created last, so newest-first order would put it at the top of this very page if the
  // public list let it through.
  EXPECT_EQ(Page("", "/articles/public/list").find("hidden one"), std::string::npos);
  // The all list adds the viewer's own hidden documents.
  EXPECT_NE(Page(admin_, "/articles/all/list").find("hidden one"), std::string::npos);
  // For the administrator the hidden document counts too: fourteen rows, still two pages. The
  // pager's callback names this list's own address, so paging stays within the same list.
  EXPECT_EQ(Section(Page(admin_, "/articles/all/list"), "TYPE"), "文档中心");
  EXPECT_EQ(
      Section(Page(admin_, "/articles/all/list?page=2"), "NAV"),
      "pageNav.go(2,2); pageNav.fn=function(p,pn){location.href='/articles/all/list?page='+p;};");
}

TEST_F(ArticleTest, UserAndTagListsShowWhatTheViewerMayRead) {
  int u = AddUser("writer");
  AddUser("reader");
  std::string writer = Login("writer", kFirstPassword);
  std::string reader = Login("reader", kFirstPassword);
  // The title carries markup to show that rows escape it. The blanks around the tag are there for
  // the tag list below: it finds both documents under one tag only if the blanks are removed
  // before tags are compared.
  int pub = NewArticle(writer, "open <b>doc</b>", "<p>x</p>", " 术语 ");
  ASSERT_EQ(SetAttr(writer, pub, "public", 1), ">OK");
  NewArticle(writer, "secret doc", "<p>y</p>", "术语");
  std::string list = "/articles/user/" + std::to_string(u) + "/list";

  std::string own = Page(writer, list);
  EXPECT_EQ(Section(own, "TYPE"), "我的文档");
  EXPECT_EQ(Count(Section(own, "ROWS"), "<tr>"), 2u);
  EXPECT_NE(Section(own, "ROWS").find("open &lt;b&gt;doc&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(Section(own, "FORM").find("<button id='new_article'>发表文章</button>"),
            std::string::npos);
  EXPECT_NE(Section(own, "INIT").find("$('#input').cleditor({"), std::string::npos);
  // A logged-in stranger and a visitor without a session get the same view: the writer's name in
  // the heading and just the published document.
  for (const std::string& session : {reader, std::string()}) {
    std::string other = Page(session, list);
    EXPECT_EQ(Section(other, "TYPE"), "writer的文档");
    EXPECT_EQ(Count(Section(other, "ROWS"), "<tr>"), 1u);
    EXPECT_EQ(other.find("secret doc"), std::string::npos);
  }
  // An unknown user is no error: the page comes with a general heading and an empty pager, 1 of 1,
  // without the callback that a list with rows gets.
  EXPECT_EQ(Section(Page(reader, "/articles/user/999/list"), "TYPE"), "个人文档");
  EXPECT_EQ(Section(Page(reader, "/articles/user/999/list"), "NAV"), "pageNav.go(1,1);");

  // The tag was trimmed; find its id from the row's link.
  std::string rows = Section(own, "ROWS");
  size_t at = rows.find("/articles/tag/");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "/articles/tag/", so atoi starts at the id's first digit and stops at the
  // slash or quote behind it.
  int tag = std::atoi(rows.c_str() + at + 14);
  std::string tag_list = "/articles/tag/" + std::to_string(tag) + "/list";
  EXPECT_EQ(Section(Page(writer, tag_list), "TYPE"), "文档分类 - 术语");
  // The tag page fills the editor's tag field in advance, so a document written from here gets the
  // same tag. For an unknown tag the field is set to an empty text.
  EXPECT_EQ(Section(Page(writer, tag_list), "TAG"), "$('#article_tag').val('术语');");
  // The three counts apply the reading rights within one tag: the writer sees the hidden document
  // as well, the others the public one alone.
  EXPECT_EQ(Count(Section(Page(writer, tag_list), "ROWS"), "<tr>"), 2u);
  EXPECT_EQ(Count(Section(Page(reader, tag_list), "ROWS"), "<tr>"), 1u);
  EXPECT_EQ(Count(Section(Page("", tag_list), "ROWS"), "<tr>"), 1u);
  std::string unknown = Page(writer, "/articles/tag/4242/list");
  EXPECT_EQ(Section(unknown, "TYPE"), "文档分类 - 未知分类");
  EXPECT_EQ(Section(unknown, "TAG"), "$('#article_tag').val('');");
  EXPECT_EQ(Section(unknown, "NAV"), "pageNav.go(1,1);");
  EXPECT_EQ(Section(unknown, "ROWS"), "");

  // Row icons: the owner gets remove, publish and lock; an administrator
  // only remove on public documents; others nothing.
  EXPECT_EQ(Count(Section(own, "ROWS"), "remove_article("), 2u);
  EXPECT_EQ(Count(Section(own, "ROWS"), "title='公共文档'"), 1u);
  EXPECT_EQ(Count(Section(own, "ROWS"), "title='私有文档'"), 1u);
  EXPECT_EQ(Count(Section(own, "ROWS"), "title='文档解锁'"), 2u);
  std::string as_admin = Section(Page(admin_, list), "ROWS");
  EXPECT_EQ(Count(as_admin, "remove_article("), 1u);
  EXPECT_EQ(Count(as_admin, "set_public("), 0u);
  // Looking for any onclick covers all the row commands at once, whatever their names.
  EXPECT_EQ(Count(Section(Page(reader, list), "ROWS"), "onclick"), 0u);
}

TEST_F(ArticleTest, PathsOfAnotherShapeAnswer400) {
  int id = NewArticle(admin_, "a");
  ASSERT_NE(id, 0);
  // Each address misses a valid one by a single point: an unknown word, id 0 or a negative id,
  // letters for a number, a letter too many, a wrong ending, or an id that is absent or out of
  // place.
  for (const char* url :
       {"/articles/x", "/articles/0", "/articles/abc/list", "/articles/public/lists",
        "/articles/user/1/show", "/articles/group/1/list", "/articles/public/1/list",
        "/articles/user/list", "/articles/-1"}) {
    EXPECT_EQ(Call(admin_, url).StatusLine(), kBad) << url;
  }
  // Slashes behind the "?" belong to the query and must not be counted as parts of the path.
  EXPECT_EQ(Call(admin_, "/articles/" + std::to_string(id) + "?x=a/b").StatusLine(), kOk);
  EXPECT_EQ(Call(admin_, "/articles/public/list?x=a/b").StatusLine(), kOk);
  RawReply post = Post(admin_, "/articles/public/list", "a=b");
  EXPECT_EQ(post.StatusLine(), kBad);
}

TEST_F(ArticleTest, DocumentPageAnswersErrorBoxesForWhatMayNotBeRead) {
  AddUser("other");
  std::string other = Login("other", kFirstPassword);
  int id = NewArticle(admin_, "hidden");
  std::string url = "/articles/" + std::to_string(id);
  struct Case {
    std::string session;
    std::string url;
    const char* message;
  };
  // The first two cases are a document that exists but is hidden, the last two an id that does not
  // exist, and each kind has its own message whoever asks. All four come with status OK and the
  // message in the page, unlike the commands, which answer kBad.
  const std::vector<Case> cases = {
      {other, url, "没有访问权限。"},
      {"", url, "没有访问权限。"},
      {admin_, "/articles/99999", "文档不存在或者已经删除。"},
      {"", "/articles/99999", "文档不存在或者已经删除。"},
  };
  for (const Case& c : cases) {
    RawReply reply = Call(c.session, c.url);
    EXPECT_EQ(reply.StatusLine(), kOk);
    EXPECT_NE(Section(reply.Body(), "ART").find(std::string("<strong>错误:</strong> ") + c.message),
              std::string::npos)
        << c.url << reply.Body();
  }
  std::string own = Page(admin_, url);
  EXPECT_NE(own.find("<div class='title'>hidden</div>"), std::string::npos);
  EXPECT_NE(own.find("onclick='edit_article(" + std::to_string(id) + ");'>[编辑]"),
            std::string::npos);
  // The second argument is the value the click will set, so 1 here means that the document is now
  // hidden, and in the next check that it is unlocked.
  EXPECT_NE(own.find("set_public(" + std::to_string(id) + ",1);'>[发布]"), std::string::npos);
  EXPECT_NE(own.find("lock_article(" + std::to_string(id) + ",1);'>[锁定]"), std::string::npos);
  EXPECT_NE(own.find(" 发表于 "), std::string::npos);
  EXPECT_NE(Section(own, "REPLY").find("new_comment(" + std::to_string(id) + ");"),
            std::string::npos);
  // Published, the others read it; an edit marks it updated.
  ASSERT_EQ(SetAttr(admin_, id, "public", 1), ">OK");
  EXPECT_EQ(Page("", url).find("错误"), std::string::npos);
  EXPECT_EQ(Section(Page("", url), "REPLY"), "");  // no comment form without a session
  EXPECT_NE(Section(Page(other, url), "REPLY").find("new_comment("), std::string::npos);
  EXPECT_EQ(Page(other, url).find("[编辑]"), std::string::npos);
  // An update may leave out the content; the title alone is enough. A new document needs both, as
  // the refusal of "title=only" in the rights test shows.
  EXPECT_EQ(Post(admin_, "/update_article", "id=" + std::to_string(id) + "&title=renamed").Body(),
            ">OK");
  EXPECT_NE(Page("", url).find(" 更新于 "), std::string::npos);
  EXPECT_NE(Page("", url).find("renamed"), std::string::npos);
}

// Each command against a fresh document of `owner`, by each caller.
TEST_F(ArticleTest, RightsTableForEditLockPublishAndRemove) {
  AddUser("owner");
  AddUser("other");
  AddUser("viceadmin", "&admin=1");
  // The order here is shared by kCallers and by Case::allowed: 0 owner, 1 other, 2 administrator,
  // 3 no session. A caller added or moved in one must be added or moved in all three.
  std::string sessions[] = {Login("owner", kFirstPassword), Login("other", kFirstPassword), admin_,
                            ""};
  const char* const kCallers[] = {"owner", "other", "admin", "none"};
  struct Case {
    const char* what;
    bool public_doc;
    bool allowed[4];  // owner, other, admin, no session
  };
  // An administrator's extra right is removal, and it covers hidden documents too. Editing,
  // locking, publishing and hiding stay with the owner.
  const std::vector<Case> cases = {
      {"edit", false, {true, false, false, false}}, {"edit", true, {true, false, false, false}},
      {"lock", true, {true, false, false, false}},  {"publish", false, {true, false, false, false}},
      {"hide", true, {true, false, false, false}},  {"remove", false, {true, false, true, false}},
      {"remove", true, {true, false, true, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      // Every pair of command and caller gets its own document, 7 rows by 4 callers making 28,
      // because a permitted command removes or changes it and would spoil the next caller's check.
      int id = NewArticle(sessions[0], "doc");
      ASSERT_NE(id, 0);
      // New documents start hidden, so rows about public ones publish theirs first, always as the
      // owner.
      if (c.public_doc) {
        ASSERT_EQ(SetAttr(sessions[0], id, "public", 1), ">OK");
      }
      std::string sid = std::to_string(id);
      RawReply reply;
      std::string what = c.what;
      if (what == "edit") {
        reply = Post(sessions[i], "/update_article",
                     "id=" + sid + "&title=new&content=" + Escape("<b>new</b>"));
      } else if (what == "lock") {
        reply = Call(sessions[i], "/set_article_attr?id=" + sid + "&attr=lock&val=1");
      } else if (what == "publish") {
        reply = Call(sessions[i], "/set_article_attr?id=" + sid + "&attr=public&val=1");
      } else if (what == "hide") {
        reply = Call(sessions[i], "/set_article_attr?id=" + sid + "&attr=public&val=0");
      } else {
        // Removal is the fallback branch: a new command name in the table needs a branch of its
        // own above, or it would be run as a removal.
        reply = Call(sessions[i], "/remove_article?id=" + sid);
      }
      EXPECT_EQ(reply.StatusLine(), c.allowed[i] ? kOk : kBad) << c.what << " by " << kCallers[i];
      if (c.allowed[i]) {
        EXPECT_EQ(reply.Body(), ">OK") << c.what << " by " << kCallers[i];
      }
      // The owner asks, since he may read the document in either state; the message can then only
      // mean that it is really gone. The check works both ways: a refused removal leaves the
      // document in place, and no other command deletes it.
      bool gone = Page(sessions[0], "/articles/" + sid).find("文档不存在或者已经删除。") !=
                  std::string::npos;
      EXPECT_EQ(gone, what == "remove" && c.allowed[i]) << c.what << " by " << kCallers[i];
    }
  }
  // The attribute commands' own refusals.
  int id = NewArticle(sessions[0], "doc");
  std::string sid = std::to_string(id);
  EXPECT_EQ(SetAttr(sessions[0], id, "public", 0), ">OK");  // already hidden: no write
  // Only certain attributes can be set through this command; "edited" is not one of them, even for
  // the owner.
  EXPECT_EQ(SetAttr(sessions[0], id, "edited", 1), kBad);
  EXPECT_EQ(Call(sessions[0], "/set_article_attr?id=" + sid + "&attr=lock").StatusLine(), kBad);
  EXPECT_EQ(Call(sessions[0], "/remove_article?id=99999").StatusLine(), kBad);
  EXPECT_EQ(Post(sessions[0], "/update_article", "id=99999&title=x").StatusLine(), kBad);
  EXPECT_EQ(Post(sessions[0], "/new_article", "title=only").StatusLine(), kBad);
  EXPECT_EQ(Post("", "/new_article", "title=a&content=b").StatusLine(), kBad);
  EXPECT_EQ(Call(sessions[0], "/new_article?title=a&content=b").StatusLine(), kBad);  // GET
  // The session and the form are valid, so the refusal comes from the Origin header naming another
  // site.
  EXPECT_EQ(
      Post(sessions[0], "/new_article", "title=a&content=b", "Origin: http://evil.example\r\n")
          .StatusLine(),
      kBad);
}

TEST_F(ArticleTest, CommentsOnHiddenAndLockedDocumentsAndTheirPages) {
  AddUser("owner");
  AddUser("guest");
  std::string owner = Login("owner", kFirstPassword);
  std::string guest = Login("guest", kFirstPassword);
  int id = NewArticle(owner, "doc");
  std::string sid = std::to_string(id);
  // Hidden: only the owner comments.
  EXPECT_EQ(Post(guest, "/new_comment", "id=" + sid + "&content=x").StatusLine(), kBad);
  // The order matters: the owner comments while the document is hidden, then publishes it, and
  // only then can the guest comment. This leaves one comment by each, on which all the counts
  // below rest.
  int own_comment = Comment(owner, id, "<p>by owner</p>");
  EXPECT_NE(own_comment, 0);
  ASSERT_EQ(SetAttr(owner, id, "public", 1), ">OK");
  int guest_comment = Comment(guest, id, "<p>by guest</p>");
  EXPECT_NE(guest_comment, 0);
  EXPECT_EQ(Post("", "/new_comment", "id=" + sid + "&content=x").StatusLine(), kBad);
  EXPECT_EQ(Post(guest, "/new_comment", "id=99999&content=x").StatusLine(), kBad);

  // Links: the owner removes every comment and edits his own; the guest
  // edits and removes his own; a third reader gets none.
  std::string as_owner = Section(Page(owner, "/articles/" + sid), "INFO");
  EXPECT_EQ(Count(as_owner, "remove_comment("), 2u);
  EXPECT_EQ(Count(as_owner, "edit_comment("), 1u);
  // The link carries the document's id first and the comment's id second. It also shows that the
  // single edit link counted above belongs to the owner's own comment.
  EXPECT_NE(as_owner.find("edit_comment($(this)," + sid + "," + std::to_string(own_comment) + ")"),
            std::string::npos);
  std::string as_guest = Section(Page(guest, "/articles/" + sid), "INFO");
  EXPECT_EQ(Count(as_guest, "remove_comment("), 1u);
  EXPECT_EQ(Count(as_guest, "edit_comment("), 1u);
  // The administrator plays the third reader: the right to remove documents does not extend to
  // comments on them. Two comments give one spacer2 block.
  std::string as_admin = Section(Page(admin_, "/articles/" + sid), "INFO");
  EXPECT_EQ(Count(as_admin, "onclick"), 0u);
  EXPECT_EQ(Count(as_admin, "<div class='spacer2'></div>"), 1u);
  EXPECT_NE(as_admin.find("<p>by guest</p>"), std::string::npos);

  // Unlocked, the author edits his comment.
  std::string edit = "document_id=" + sid + "&id=" + std::to_string(guest_comment) + "&content=";
  EXPECT_EQ(Post(guest, "/update_comment", edit + Escape("<p>by guest</p>")).Body(),
            ">OK");  // unchanged
  EXPECT_NE(Page(guest, "/articles/" + sid).find(" 发表于 "), std::string::npos);
  EXPECT_EQ(Post(guest, "/update_comment", edit + Escape("<p>changed</p>")).Body(), ">OK");
  EXPECT_NE(Page(guest, "/articles/" + sid).find("<p>changed</p>"), std::string::npos);
  // The document's owner may remove the guest's comment but not rewrite it; changing the words is
  // left to their author.
  EXPECT_EQ(Post(owner, "/update_comment", edit + "x").StatusLine(), kBad);  // not the author
  EXPECT_EQ(Post(guest, "/update_comment",
                 "document_id=99999&id=" + std::to_string(guest_comment) + "&content=x")
                .StatusLine(),
            kBad);

  // Locked: no form, no new comment, and the comments are frozen: no
  // commands on the page or its further comment pages, and the server
  // refuses a change or a removal in words; the document itself may still
  // be edited.
  ASSERT_EQ(SetAttr(owner, id, "lock", 1), ">OK");
  // With the comment form gone, the script that sets up its editor must be gone too.
  EXPECT_EQ(Section(Page(guest, "/articles/" + sid), "REPLY"), "");
  EXPECT_EQ(Section(Page(guest, "/articles/" + sid), "INIT"), "");
  EXPECT_EQ(Post(guest, "/new_comment", "id=" + sid + "&content=x").StatusLine(), kBad);
  EXPECT_EQ(Post(owner, "/update_article", "id=" + sid + "&title=t&content=" + Escape("<p>new</p>"))
                .Body(),
            ">OK");
  for (const std::string& who : {owner, guest}) {
    // Both callers had command links before the lock. The next check repeats this for the separate
    // request that fetches comment pages, which has to follow the same rule.
    EXPECT_EQ(Count(Section(Page(who, "/articles/" + sid), "INFO"), "onclick"), 0u);
    EXPECT_EQ(
        Count(Call(who, "/get_comment_info?document_id=" + sid + "&page=1").Body(), "onclick"), 0u);
  }
  EXPECT_EQ(Post(guest, "/update_comment", edit + Escape("<p>（锁定后修改）</p>")).Body(),
            "文档已锁定，评论不能修改。");
  // This is the text already stored. Unlocked, sending unchanged text was answered with ">OK"; now
  // it is refused, so the lock counts even when nothing would change.
  EXPECT_EQ(Post(guest, "/update_comment", edit + Escape("<p>changed</p>")).Body(),
            "文档已锁定，评论不能修改。");
  std::string locked_remove = "/remove_comment?document_id=" + sid + "&id=";
  // These are the three removals that would be allowed without the lock: the author's own, the
  // owner's of a guest's comment, and the owner's own. The first pair is spelled out because the
  // list's element type is deduced from it; the plain braces after it are converted to that type.
  for (const auto& [who, comment] :
       {std::pair{guest, guest_comment}, {owner, guest_comment}, {owner, own_comment}}) {
    EXPECT_EQ(Call(who, locked_remove + std::to_string(comment)).Body(),
              "文档已锁定，评论不能删除。");
  }
  EXPECT_NE(Page(owner, "/articles/" + sid).find("<p>changed</p>"), std::string::npos);
  EXPECT_EQ(Page(owner, "/articles/" + sid).find("锁定后修改"), std::string::npos);
  // Unlocked again, so that the refusals below come from the caller's rights and not from the
  // lock.
  ASSERT_EQ(SetAttr(owner, id, "lock", 0), ">OK");

  // Removal: the author or the document's owner.
  AddUser("third");
  std::string third = Login("third", kFirstPassword);
  std::string remove = "/remove_comment?document_id=" + sid + "&id=";
  EXPECT_EQ(Call(third, remove + std::to_string(guest_comment)).StatusLine(), kBad);
  // The owner removes a comment he did not write. Repeating the request is refused, as the comment
  // no longer exists.
  EXPECT_EQ(Call(owner, remove + std::to_string(guest_comment)).Body(), ">OK");
  EXPECT_EQ(Call(owner, remove + std::to_string(guest_comment)).StatusLine(), kBad);  // gone
  EXPECT_EQ(Call(owner, remove + std::to_string(own_comment)).Body(), ">OK");
  EXPECT_EQ(Section(Page(owner, "/articles/" + sid), "INFO"), "");
}

TEST_F(ArticleTest, CommentPagesOfTen) {
  int id = NewArticle(admin_, "doc");
  std::string sid = std::to_string(id);
  ASSERT_EQ(SetAttr(admin_, id, "public", 1), ">OK");
  // Unlike the document lists, this pager does not load a new address: its callback hands the
  // document's id and the page to set_current_page.
  const std::string callback = "; pageNav.fn=function(p,pn){set_current_page(" + sid + ",p);};";
  // The pager is checked at both sides of the limit: 1 and 10 comments make one page, the 11th
  // makes two. Stopping at 20 fills page 2 exactly, so page 3 must not exist.
  for (int i = 1; i <= 20; ++i) {
    ASSERT_NE(Comment(admin_, id, "<p>c" + std::to_string(i) + "</p>"), 0);
    if (i == 1 || i == 10) {
      EXPECT_EQ(Section(Page("", "/articles/" + sid), "NAV"), "pageNav.go(1,1)" + callback);
    }
    if (i == 11) {
      EXPECT_EQ(Section(Page("", "/articles/" + sid), "NAV"), "pageNav.go(1,2)" + callback);
    }
  }
  std::string first = Section(Page("", "/articles/" + sid), "INFO");
  EXPECT_EQ(Count(first, "<div class='reply'>"), 10u);
  // Comments run oldest first, the reverse of the document lists, so page 1 holds c1 to c10. The
  // tags are part of the search text because a bare "c1" would also match c10.
  EXPECT_NE(first.find("<p>c1</p>"), std::string::npos);  // date order
  RawReply second = Call("", "/get_comment_info?document_id=" + sid + "&page=2");
  EXPECT_EQ(second.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Count(second.Body(), "<div class='reply'>"), 10u);
  EXPECT_NE(second.Body().find("<p>c11</p>"), std::string::npos);
  EXPECT_EQ(second.Body().find("<p>c10</p>"), std::string::npos);
  // 26 is the length of the closing spacer block, so this compares the very end of the body.
  EXPECT_EQ(second.Body().substr(second.Body().size() - 26), "<div class='spacer'></div>");
  // Here a page out of range is refused, not moved into range as on the document lists, and a
  // missing parameter is refused as well.
  for (const std::string& bad :
       std::vector<std::string>{"document_id=" + sid + "&page=3", "document_id=" + sid + "&page=0",
                                "document_id=" + sid, "page=1", "document_id=99999&page=1"}) {
    EXPECT_EQ(Call("", "/get_comment_info?" + bad).StatusLine(), kBad) << bad;
  }
  // Hidden again: the comments are the owner's to read only.
  ASSERT_EQ(SetAttr(admin_, id, "public", 0), ">OK");
  // The comment request checks the right to read the document itself; otherwise hiding it would
  // leave its comments open.
  EXPECT_EQ(Call("", "/get_comment_info?document_id=" + sid + "&page=1").StatusLine(), kBad);
  EXPECT_EQ(Call(admin_, "/get_comment_info?document_id=" + sid + "&page=1").StatusLine(), kOk);
}

// Rich text with script is refused with the checker's message and nothing
// is stored; texts that are no rich text are escaped wherever they show.
TEST_F(ArticleTest, StoredScriptTableThroughRawPosts) {
  int id = NewArticle(admin_, "doc");
  ASSERT_EQ(SetAttr(admin_, id, "public", 1), ">OK");
  // Each refusal says what it refused.
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {"<script>alert(1)</script>", "文档中不能含有脚本（script 元素）。"},
      {"<img src=x onerror=alert(1)>", "文档中不能含有事件处理属性（如 onclick、onerror）。"},
      {"<IMG SRC=\"javascript:alert(1)\">", "文档中的图片和媒体只能来自 http 或 https 地址。"},
      {"<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
       "文档中的链接只能指向 http、https 或 mailto 地址。"},
      {"<a href=\" javascript:alert(1)\">x</a>",
       "文档中的链接只能指向 http、https 或 mailto 地址。"},
      {"<p style=\"background:url(javascript:alert(1))\">x</p>",
       "文档中的样式不能加载地址或运行代码（url()、expression()、@import 等）。"},
      {"<iframe src=\"http://evil.example\"></iframe>",
       "文档中不能嵌入其他页面或插件（iframe、frame、object、embed 等元素）。"},
      {"<svg><script>alert(1)</script></svg>",
       "文档中不能含有 "
       "SVG、MathML、模板或原样文本元素（svg、math、template、title、textarea、noscript 等）。"},
      {"<body onload=alert(1)>", "文档中不能含有事件处理属性（如 onclick、onerror）。"},
      {"<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
       "文档中的链接只能指向 http、https 或 mailto 地址。"},
      {"<div style=\"width:expression(alert(1))\">x</div>",
       "文档中的样式不能加载地址或运行代码（url()、expression()、@import 等）。"},
      {"<form action=\"http://evil.example\"><input></form>",
       "文档中不能含有表单或提交按钮（form、button、input 等元素，form 开头的属性）。"},
      {"<a href=\"/project/2\" rel=\"noreferrer\">x</a>",
       "文档中的链接和图片不能隐去来源页（referrerpolicy 属性、rel=\"noreferrer\"）。"},
  };
  // The attempts include disguises: capital letters, a tab written as a character reference inside
  // "javascript", a blank before it. Where several rules apply, the message shows which one spoke:
  // the script inside the svg element is reported as svg, and the one inside a data link as a bad
  // link.
  for (const auto& [html, message] : attempts) {
    for (const char* url : {"/new_article", "/new_comment", "/update_article"}) {
      // A comment takes an id and content, while the two document commands share one form;
      // /new_article gets along without the id, as NewArticle() shows. The title "t" would replace
      // "doc" if a refused update were stored after all, which the title check below would notice.
      std::string form = std::string(url) == "/new_comment"
                             ? "id=" + std::to_string(id) + "&content=" + Escape(html)
                             : "id=" + std::to_string(id) + "&title=t&content=" + Escape(html);
      RawReply reply = Post(admin_, url, form);
      EXPECT_EQ(reply.Body(), message) << url << " " << html;
      EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
    }
  }
  // Elements left open are no reason for refusal: the check is about what the markup can do, not
  // whether it is complete.
  EXPECT_EQ(Post(admin_, "/new_article", "title=t&content=" + Escape("<p><b>unclosed"))
                .Body()
                .substr(0, 1),
            ">");
  std::string all = Page(admin_, "/articles/all/list");
  // The 13 refused posts to /new_article added no rows.
  EXPECT_EQ(Count(Section(all, "ROWS"), "<tr>"), 2u);  // "doc" and the accepted one
  std::string page = Page("", "/articles/" + std::to_string(id));
  EXPECT_EQ(page.find("alert"), std::string::npos);
  EXPECT_EQ(page.find("<div class='title'>doc</div>"), page.find("<div class='title'>"));

  // Titles and tag texts are text, never markup or script.
  int evil =
      NewArticle(admin_, "<script>alert(1)</script>", "<p>x</p>", "x'); alert(1); ('</script>");
  ASSERT_NE(evil, 0);
  ASSERT_EQ(SetAttr(admin_, evil, "public", 1), ">OK");
  std::string list = Page("", "/articles/public/list");
  EXPECT_EQ(list.find("<script>"), std::string::npos);
  EXPECT_NE(list.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  std::string doc = Page("", "/articles/" + std::to_string(evil));
  EXPECT_EQ(doc.find("<script>"), std::string::npos);
  size_t at = list.find("/articles/tag/");
  ASSERT_NE(at, std::string::npos);
  std::string tag_page =
      Page(admin_, "/articles/tag/" + std::to_string(std::atoi(list.c_str() + at + 14)) + "/list");
  // The quotes come out with a backslash and the angle brackets as \x3c and \x3e. The script still
  // yields the original tag text, but neither the string nor the script element can end early. The
  // entities used in the list would not do here, since HTML does not decode them inside a script.
  EXPECT_EQ(Section(tag_page, "TAG"),
            "$('#article_tag').val('x\\'); alert(1); (\\'\\x3c/script\\x3e');");
  // The template has no "</script>" of its own, so the whole page can be searched.
  EXPECT_EQ(tag_page.find("</script>"), std::string::npos);
}

TEST_F(ArticleTest, PicturesNamedInTheTextStayAfterTheSessionEnds) {
  // The eight-byte PNG signature followed by plain text, 22 bytes in all. It is no complete
  // picture, yet the download below must return exactly these bytes.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body-bytes";
  // The boundary "B" must match the one in the request's Content-Type. The line break before the
  // closing boundary belongs to the boundary, not to the file, so the stored bytes are exactly
  // png.
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.png\"\r\nContent-Type: "
      "image/png\r\n\r\n" +
      png + "\r\n--B--\r\n";
  auto upload = [&](const std::string& session) {
    RawReply reply = Send("POST /upload/image/ HTTP/1.0\r\nCookie: SESSIONID=" + session +
                          "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    // The reply starts with this fixed text and the picture's number follows it directly, so the
    // text's length is the offset at which atoi begins.
    return std::atoi(reply.Body().c_str() + std::string("<div id='image'>/upload/image/").size());
  };
  AddUser("painter");
  std::string painter = Login("painter", kFirstPassword);
  int kept = upload(painter);
  // The same bytes are uploaded twice. The one difference between the two pictures is that the
  // document names the first, so that alone must decide which outlives the session.
  int dropped = upload(painter);
  ASSERT_NE(kept, 0);
  ASSERT_NE(dropped, 0);
  int doc =
      NewArticle(painter, "pic", "<p><img src=\"/upload/image/" + std::to_string(kept) + "\"></p>");
  ASSERT_NE(doc, 0);
  EXPECT_EQ(Call(painter, "/logout?x=1").StatusLine(), kOk);
  // No session is needed to fetch the picture, and the document naming it is still hidden at this
  // point.
  EXPECT_EQ(Call("", "/upload/image/" + std::to_string(kept)).Body(), png);
  EXPECT_EQ(Call("", "/upload/image/" + std::to_string(dropped)).StatusLine(), kBad);
  // The picture goes with the document it belongs to.
  painter = Login("painter", kFirstPassword);
  EXPECT_EQ(SetAttr(painter, doc, "public", 1), ">OK");
  EXPECT_NE(Comment(painter, doc, "<p>c</p>"), 0);
  EXPECT_EQ(SetAttr(painter, doc, "lock", 1), ">OK");
  // The document is public, commented and locked by now: none of that stops its owner from
  // removing it, and the picture must go with it.
  EXPECT_EQ(Call(painter, "/remove_article?id=" + std::to_string(doc)).Body(), ">OK");
  EXPECT_EQ(Call("", "/upload/image/" + std::to_string(kept)).StatusLine(), kBad);
}

}  // namespace
}  // namespace vorn::test
