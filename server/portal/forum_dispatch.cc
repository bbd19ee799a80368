/*
 * Serves the forum: topic lists, the floors of one topic, the rows of recent topics, and the
 * commands that create, change, lock and remove topics and replies. Topics and replies are
 * documents and comments of the document store, so a reply here is a comment there. The page
 * methods gather HTML fragments under marker names and let a template loaded by LoadFiles place
 * them; the recent-topics answer is bare table rows without a template. The commands establish the
 * caller's right first, then check the posted text, and change the store last. The links drawn on
 * a topic page follow the same role, author and lock rules that the commands enforce again, so a
 * changed rule has to be changed in both places.
 */
#include "server/portal/forum_dispatch.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "server/portal/portal_pages.h"
#include "server/portal/portal_rights.h"
#include "server/portal/tag_lists.h"
#include "server/portal/text_limits.h"
#include "server/web/html/html_entities.h"
#include "server/web/html/posted_html.h"
#include "server/web/util/request_helpers.h"

namespace vorn {

// One object per forum path. Only CForumDispatch is given data in this code, its two templates;
// the handlers keep everything about a request in locals.
CForumDispatch g_forum_dispatch;
CNewTopicDispatch g_new_topic_dispatch;
CUpdateTopicDispatch g_update_topic_dispatch;
CSetTopicAttrDispatch g_set_topic_attr_dispatch;
CRemoveTopicDispatch g_remove_topic_dispatch;
CNewReplyDispatch g_new_reply_dispatch;
CRemoveReplyDispatch g_remove_reply_dispatch;
CRecentTopicsDispatch g_recent_topics_dispatch;

namespace {

// A marker has to be registered for its template in LoadFiles as well as filled in here. Markers
// used below but not in this list, such as the one for page navigation, are declared elsewhere.
constexpr const char* kTagListMarker = "<!--#include tag_list-->";
constexpr const char* kPostButtonMarker = "<!--#include post_button-->";
constexpr const char* kTopicContentMarker = "<!--#include topic_content-->";
constexpr const char* kTopicTitleMarker = "<!--#include topic_title-->";
constexpr const char* kTopicStateMarker = "<!--#include topic_state-->";
constexpr const char* kReplyCountMarker = "<!--#include reply_count-->";
constexpr const char* kReplyButtonMarker = "<!--#include reply_button-->";
constexpr const char* kInitContentMarker = "<!--#include init_content-->";

// Replies on page 1, below the topic itself.
constexpr int32_t kFirstPageReplies = kFloorPageSize - 1;

// The escaped text of a tag; empty for no tag or a tag without text.
std::string TagHtml(CTagDictionary& tags, int32_t tag) {
  // Tag 0 stands for "no tag", so the dictionary is not asked for it. Callers test the result for
  // empty to leave out the brackets around it.
  return tag == 0 ? std::string() : HtmlEscape(tags.GetTagName(tag));
}

// "/forum/group/<gid>/list" or "/forum/public/list".
std::string ListUrl(int32_t group_id) {
  // The public forum has a path of its own, without a number. Both forms have to match the
  // segments that CForumDispatch::Handle accepts.
  return group_id == kPublicForum ? "/forum/public/list"
                                  : "/forum/group/" + Decimal(group_id) + "/list";
}

// The script statement that tells the page which forum it shows. A group is a bare number, as in
// "var groupid=7;", while the public forum is the quoted word 'public', the same word
// CNewTopicDispatch accepts as "groupid".
std::string GroupVariable(int32_t group_id) {
  return group_id == kPublicForum ? "var groupid='public';"
                                  : "var groupid=" + Decimal(group_id) + ";";
}

// AppendForumTagBarHtml: the tag bar into the tag-list marker and the
// group variable into init_variables.
void AppendForumTagBarHtml(TemplateValues* values, CTagDictionary& tags, int32_t group_id,
                           int32_t selected) {
  // Both markers are assigned, not appended to, so anything a caller wants to add behind the bar
  // has to be added after this call.
  std::vector<int32_t> ids;
  tags.DbGetTagList(GroupTagKey(group_id), &ids);
  // The first entry, which lists topics of all tags, is highlighted when no tag is selected. A
  // selected id that is not among the forum's tags leaves the bar without a highlighted entry.
  std::string bar = selected == 0 ? "<ul><li class='selected'>" : "<ul><li>";
  bar += "<a href='" + ListUrl(group_id) + "'>全部</a></li>";
  (*values)[kInitVariablesMarker] = GroupVariable(group_id);
  // Each link keeps the forum and changes the tag; it carries no page number, so choosing a tag
  // starts at the first page again.
  for (int32_t id : ids) {
    bar += id == selected ? "<li class='selected'>" : "<li>";
    bar += "<a href='" + ListUrl(group_id) + "?tag=" + Decimal(static_cast<uint32_t>(id)) + "'>" +
           HtmlEscape(tags.GetTagName(id)) + "</a></li>";
  }
  bar += "</ul>";
  (*values)[kTagListMarker] = bar;
}

// Cells 3 to 5 of a topic row: the title link, author, replies and the
// last activity.
void AppendTopicCells(std::string* out, CUserNameCache* names, const CDocumentInfo& topic,
                      const CCommentSummary& summary) {
  *out += "<a href='/forum/" + Decimal(topic.id) + "'>" + HtmlEscape(ClipForList(topic.title)) +
          "</a></td><td>" + names->NameHtml(topic.user_id) + "</td><td>" + Decimal(summary.count) +
          "</td><td>";
  // A topic without replies shows its own author and update time as the last activity. The text
  // also closes the row, and it began inside a cell that the caller had left open.
  if (summary.count > 0) {
    *out += names->NameHtml(summary.last_user_id) + "<br/>" + PackedTimeText(summary.last_update);
  } else {
    *out += names->NameHtml(topic.user_id) + "<br/>" + PackedTimeText(topic.last_update);
  }
  *out += "</td></tr>";
}

// The comment summaries of `topics`, by topic id.
std::map<int32_t, CCommentSummary> Summaries(CDocumentStore& documents,
                                             const std::vector<CDocumentInfo>& topics) {
  // The ids are collected first so that one store call fetches the summaries of the whole page,
  // instead of one call per row.
  std::vector<int32_t> ids;
  for (const CDocumentInfo& topic : topics) ids.push_back(topic.id);
  std::vector<CCommentSummary> rows;
  documents.DbGetCommentSummaries(&rows, ids);
  std::map<int32_t, CCommentSummary> by_id;
  // Keyed by topic id, because callers walk the topics in their own order and look each one up.
  for (const CCommentSummary& row : rows) by_id[row.document_id] = row;
  return by_id;
}

// AppendTopicRowsHtml.
void AppendTopicRowsHtml(std::string* out, CUserNameCache* names, CTagDictionary& tags,
                         CDocumentStore& documents, const std::vector<CDocumentInfo>& topics) {
  // The map is not const because the lookup below uses operator[], which inserts a
  // value-initialised summary for a topic that got no row. Such a topic then takes the branch for
  // no replies.
  std::map<int32_t, CCommentSummary> summaries = Summaries(documents, topics);
  for (const CDocumentInfo& topic : topics) {
    *out += (topic.state & kDocumentLocked) != 0 ? "<tr class='locked'><td>" : "<tr><td>";
    // Tag and title share the first cell: it is opened above, and AppendTopicCells continues and
    // closes it.
    std::string tag = TagHtml(tags, topic.tag);
    if (!tag.empty()) {
      *out += "[<a href='" + ListUrl(topic.group_id) +
              "?tag=" + Decimal(static_cast<uint32_t>(topic.tag)) + "'>" + tag + "</a>]";
    }
    AppendTopicCells(out, names, topic, summaries[topic.id]);
  }
}

// A missing tag parameter counts as an empty tag. The commands call this both for the check and
// for the store, so the text that is checked is the trimmed text that is stored.
std::string PostedTag(const QueryParamList& params) {
  const std::string* tag = GetQueryValue(params, "tag");
  return tag == nullptr ? std::string() : TrimText(*tag);
}

// One block of a topic page, either the topic itself or a reply, so that AnswerTopic can draw both
// in one loop. The content is borrowed: the string it points to must outlive the floor and must
// not move.
struct Floor {
  bool edited = false;
  int32_t author = 0;
  PackedTime time = 0;
  int32_t reply_id = 0;  // 0: the topic itself
  const std::string* content = nullptr;
};

}  // namespace

// Loads both templates and names the markers each may contain. It has to run before the first
// request, since Handle renders from these members without checking them.
void CForumDispatch::LoadFiles(const std::string& program_folder) {
  list_.Load(program_folder + "templates/topic_list.htm");
  list_.RegisterPlaceholders({kTagListMarker, kInitVariablesMarker, kTopicListMarker,
                              kPageNavMarker, kPostButtonMarker, kProjectNameMarker});
  topic_.Load(program_folder + "templates/show_topic.htm");
  topic_.RegisterPlaceholders({kTopicContentMarker, kTopicTitleMarker, kTopicStateMarker,
                               kReplyCountMarker, kInitVariablesMarker, kReplyButtonMarker,
                               kInitContentMarker, kPageNavMarker});
}

// Chooses the page by the number of path segments and the fixed words among them. Numbers that
// read as 0 are refused, so AnswerList and AnswerTopic can count on a nonzero id from the path.
bool CForumDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  request.ReadQuery(request.argument());
  // "group/<id>/list", "public/list" or "<topic id>".
  const std::span<const std::string> segments = request.rest();
  // Has to come before the tests below only for its own message; those compare the size before
  // they touch a segment.
  if (segments.empty()) return request.Refuse("no forum path");
  if (segments.size() == 3 && segments[0] == "group" && segments[2] == "list") {
    int32_t group_id = ParsePortalNumber(segments[1]);
    if (group_id == 0) return request.Refuse("bad group id");
    return AnswerList(request, group_id, request.params());
  }
  if (segments.size() == 2 && segments[0] == "public" && segments[1] == "list") {
    return AnswerList(request, kPublicForum, request.params());
  }
  // A single segment can only be a topic id, because both list forms end in a separate "list"
  // segment.
  if (segments.size() == 1) {
    int32_t topic_id = ParsePortalNumber(segments[0]);
    if (topic_id == 0) return request.Refuse("bad topic id");
    return AnswerTopic(request, topic_id, request.params());
  }
  return request.Refuse("bad forum path");
}

// Builds one page of a forum's topics. The public forum is open without a session; a group's forum
// needs a session and a role in the group, and both are checked before any topic is read.
bool CForumDispatch::AnswerList(CPortalRequest& request, int32_t group_id,
                                const QueryParamList& params) {
  bool logged_in = request.FindSession();
  CPortalServerInterface& portal = request.portal();
  TemplateValues values;
  const std::string* tag_text = GetQueryValue(params, "tag");
  // A missing tag becomes 0, which is also the value that highlights the entry for all tags.
  int32_t tag = tag_text == nullptr ? 0 : ParsePortalNumber(*tag_text);
  // Comes before the rights checks because the edit link is appended to the bar with += below;
  // called later, it would overwrite that link.
  AppendForumTagBarHtml(&values, portal.tags(), group_id, tag);
  constexpr const char* kEditTags = "<a id='edit_tags' href='#'>[设置]</a>";
  constexpr const char* kPostButton = "<button id='new_topic'>发贴</button>";
  if (group_id == kPublicForum) {
    values[kProjectNameMarker] = "公共信息";
    // In the public forum an administrator has the part that a leader has in a group, and is also
    // the only one offered the button for a new topic.
    if (logged_in && request.caller_is_admin()) {
      values[kTagListMarker] += kEditTags;
      values[kPostButtonMarker] = kPostButton;
    }
  } else {
    GROUP_INFO_RECORD group;
    if (!logged_in) return request.Refuse("no session, or no such group");
    if (!request.users().CopyGroupById(group_id, &group))
      return RefuseLostGroup(request, group_id, "no session, or no such group");
    // Role and name are both read from the local copy of the group record. Each member with a role
    // may post, while only the leader gets the link for editing tags.
    int32_t role = group.GetMemberRole(request.caller_id());
    if (role == kRoleNone) return RefuseLostGroup(request, group_id, "not a member of the group");
    if (role == kRoleLeader) values[kTagListMarker] += kEditTags;
    values[kProjectNameMarker] = HtmlEscapeWide(group.name);
    values[kPostButtonMarker] = kPostButton;
  }

  int32_t page = ReadPageNumber(GetQueryValue(params, "page"));
  std::vector<CDocumentInfo> topics;
  // Pages count from 1 and offsets from 0, so page 1 starts at offset 0 and page 3 skips two full
  // pages. The total covers the whole selection and feeds the page navigation, not just these
  // rows.
  int32_t total = portal.documents().ListTopics(&topics, group_id, tag, (page - 1) * kTopicPageSize,
                                                kTopicPageSize);
  if (total > 0) {
    CUserNameCache names(&request.users());
    AppendTopicRowsHtml(&values[kTopicListMarker], &names, portal.tags(), portal.documents(),
                        topics);
  }
  values[kPageNavMarker] = PageNavScript(page, total, kTopicPageSize, ListUrl(group_id));
  std::string body;
  list_.Render(&body, values);
  return request.Answer(body, kTextHtml);
}

// Builds one page of a topic in four steps: settle what the viewer may do, settle which page
// exists, collect the floors, then draw them with the commands this viewer has.
bool CForumDispatch::AnswerTopic(CPortalRequest& request, int32_t topic_id,
                                 const QueryParamList& params) {
  CPortalServerInterface& portal = request.portal();
  CDocumentStore& documents = portal.documents();
  TemplateValues values;
  std::string body;
  int32_t group_id = kPublicForum;
  int32_t state = 0;
  if (documents.GetTopicOwner(topic_id, &group_id, &state) == 0 && state == 0) {
    // The ordinary topic template is used for the message too: the script replaces the contents of
    // the "forum" element. The box stands inside a double-quoted script string, so its HTML must
    // not contain a bare double quote.
    values[kInitContentMarker] =
        "$('#forum').html(\"" + PageErrorBox("帖子不存在或者已经删除。") + "\");";
    topic_.Render(&body, values);
    return request.Answer(body, kTextHtml);
  }
  int32_t page = ReadPageNumber(GetQueryValue(params, "page"));
  bool logged_in = request.FindSession();
  // From here on the role decides which commands are drawn. In the public forum an administrator
  // is treated as leader and everybody else keeps kRoleNone, which still allows reading there but
  // not in a group.
  int32_t role = kRoleNone;
  if (group_id != kPublicForum) {
    if (!logged_in) return request.Refuse("no session");
    role = ForumRole(request, group_id, true);
    if (role == kRoleNone) return RefuseLostGroup(request, group_id, "not a member of the group");
  } else if (logged_in && request.caller_is_admin()) {
    role = kRoleLeader;
  }
  // 0 stands for a visitor without a session; tests that lead to an edit link ask for logged_in as
  // well.
  int32_t viewer = logged_in ? request.caller_id() : 0;

  CDocumentInfo head;
  std::string content;
  int32_t replies = 0;
  std::vector<Floor> floors;
  // The defaults describe page 1: the topic takes one floor, so one reply fewer than a full page
  // follows it.
  int32_t offset = 0;
  int32_t count = kFirstPageReplies;
  if (page > 1) {
    // A page beyond the end shows the last page's floors, not an empty
    // page: the reply form sends the writer to the highest page number to
    // show the new reply, and the number of floors changes under everybody.
    if (!documents.GetTopicInfo(topic_id, &head, &replies)) return request.Refuse("no such topic");
    // The topic counts as a floor, hence the + 1, done in 64 bits so that it cannot overflow. With
    // a page size of 10, 9 replies still fill one page and 10 replies need a second.
    const int32_t pages = PageCount(int64_t{replies} + 1, kFloorPageSize);
    page = std::min(page, pages);
  }
  // Tests page again instead of using an else, because the limit above may have brought a higher
  // number down to 1. That page needs the topic's content, which GetTopicInfo does not deliver.
  if (page == 1) {
    if (!documents.GetTopic(topic_id, &head, &content, &replies))
      return request.Refuse("no such topic");
    floors.push_back(
        Floor{(head.state & kDocumentEdited) != 0, head.user_id, head.date, 0, &content});
  } else {
    // One less than the floors on earlier pages, since the topic used one of them. With a page
    // size of 10, page 2 starts at 2 * 10 - 10 - 1 = 9, right after the 9 replies of page 1.
    offset = page * kFloorPageSize - kFloorPageSize - 1;
    count = kFloorPageSize;
  }
  // The floors point into this vector, so it must not grow or be destroyed before the rows are
  // drawn.
  std::vector<CCommentInfo> comments;
  if (replies > 0) documents.DbListComments(topic_id, &comments, offset, count);
  for (const CCommentInfo& reply : comments) {
    // A reply has no edited flag here: it counts as edited once its last update differs from its
    // creation date. Its nonzero id is what tells it from the topic in the loop below.
    floors.push_back(Floor{reply.date != reply.last_update, reply.user_id, reply.last_update,
                           reply.id, &reply.content});
  }
  bool locked = (head.state & kDocumentLocked) != 0;
  std::string id = Decimal(topic_id);

  values[kReplyCountMarker] = Decimal(replies);
  if (locked) values[kTopicStateMarker] = "[已锁]";
  // An alias for the marker's text, extended piece by piece: tag, title, then the commands for the
  // whole topic.
  std::string& title = values[kTopicTitleMarker];
  std::string tag = TagHtml(portal.tags(), head.tag);
  if (!tag.empty()) title += "<span class='tag'>[" + tag + "]</span>";
  title += "<span class='title'>" + HtmlEscape(head.title) + "</span>";
  // The same rule as in CRemoveTopicDispatch: a leader may always remove the topic, its author
  // only while it has no replies and is not locked.
  if (role == kRoleLeader || (viewer == head.user_id && replies == 0 && !locked)) {
    title +=
        "<span class='command'><a href='#' onclick='remove_topic(" + id + ");'>[删除]</a></span>";
  }
  // The second argument is the wanted state, not the present one: 0 on a locked topic, 1 on an
  // open one.
  if (role == kRoleLeader) {
    title += locked ? "<span class='command'><a href='#' onclick='lock_topic(" + id +
                          ",0);'>[解锁]</a></span>"
                    : "<span class='command'><a href='#' onclick='lock_topic(" + id +
                          ",1);'>[锁定]</a></span>";
  }
  values[kInitVariablesMarker] = GroupVariable(group_id);

  CUserNameCache names(&request.users());
  std::string& rows = values[kTopicContentMarker];
  // Floor numbers run on across pages. With a page size of 10, page 3 starts at (3 - 1) * 10 + 1 =
  // 21, and the topic itself is number 1.
  int32_t number = (page - 1) * kFloorPageSize + 1;
  for (const Floor& floor : floors) {
    std::string name = names.NameHtml(floor.author);
    rows += "<tr class='info'><td class='first'>";
    // Visitors without a session, and authors looking at their own floors, get the plain name
    // instead of the mail link.
    if (logged_in && viewer != floor.author) {
      rows += "<a href='#' onclick='send_mail(\"" + name + "\",\"\");'>" + name + "</a>";
    } else {
      rows += name;
    }
    rows += floor.edited ? "</td><td><span class='date'>更新于 "
                         : "</td><td><span class='date'>发表于 ";
    rows += PackedTimeText(floor.time) + "</span><span class='floor'>" + Decimal(number++) +
            "<sup>#</sup></span>";
    // A locked topic offers no commands on its floors, not even to a leader, who has to unlock it
    // first. The matching commands refuse a locked topic too.
    if (!locked) {
      // Topic id first, then reply id: reply 7 of topic 15 gives "15,7".
      std::string ids = id + "," + Decimal(floor.reply_id);
      // The topic's floor is left out because its remove link already stands beside the title.
      if (floor.reply_id != 0 && (role == kRoleLeader || viewer == floor.author)) {
        rows += "<span class='command'><a href='#' onclick='remove_reply(" + ids +
                ");'>[删除]</a></span>";
      }
      // Editing belongs to the author alone; a leader can remove another member's reply but gets
      // no link to change it.
      if (logged_in && viewer == floor.author) {
        rows += floor.reply_id != 0
                    ? "<span class='command'><a href='#' onclick='edit_reply($(this)," + ids +
                          ");'>[编辑]</a></span>"
                    : "<span class='command'><a href='#' onclick='edit_topic(" + id +
                          ");'>[编辑]</a></span>";
      }
    }
    // The content goes in as HTML, without escaping, unlike the title above. That relies on the
    // posting commands passing it through CheckPostedHtml before they store it.
    rows +=
        "</td></tr><tr class='text'><td class='first'></td><td>" + *floor.content + "</td></tr>";
  }
  if (replies > 0) {
    values[kPageNavMarker] = PageNavScript(page, replies + 1, kFloorPageSize, "/forum/" + id);
  } else {
    values[kPageNavMarker] = PageNavScript(page, 0, kFloorPageSize, "");
  }
  // In a group the viewer has a role by now, or the request would have been refused. In the public
  // forum any session is enough to reply, though only administrators open topics there.
  if ((role != kRoleNone || (group_id == kPublicForum && logged_in)) && !locked) {
    values[kReplyButtonMarker] = "<button onclick='new_reply(" + id + ");'>回复</button>";
  }
  topic_.Render(&body, values);
  return request.Answer(body, kTextHtml);
}

// Creates a topic in a group or in the public forum and answers with its id. The right to post is
// settled before the content is looked at.
bool CNewTopicDispatch::Handle(CPortalRequest& request) {
  QueryParamList params;
  if (!BeginPostedForm(request, &params)) return false;
  const std::string* title = GetQueryValue(params, "title");
  const std::string* group_text = GetQueryValue(params, "groupid");
  if (title == nullptr || group_text == nullptr)
    return request.Refuse("missing parameter: title or groupid");
  int32_t group_id = kPublicForum;
  // The word "public" is tested before the text is read as a number, and leads to the
  // administrator check instead of a group role.
  if (*group_text == "public") {
    if (!request.caller_is_admin()) return request.Refuse("missing right: administrator");
  } else {
    group_id = ParsePortalNumber(*group_text);
    if (group_id == 0) return request.Refuse("bad group, or not a member of it");
    if (ForumRole(request, group_id, false) == kRoleNone)
      return RefuseLostGroup(request, group_id, "bad group, or not a member of it");
  }
  const std::string* content = FindQueryValue(params, "content");
  if (content == nullptr) return request.Refuse("missing parameter: content");
  if (const char* refusal = RefusePostedHeader(*title, PostedTag(params)))
    return request.Answer(refusal, kTextHtml);
  if (const char* refusal = RefusePostedText(PostedText::kTopic, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  // The check receives the address of the content pointer and may redirect it, so *content has to
  // be read after this call and not remembered from before. It also fills the set of images that
  // goes to the store with the text.
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int32_t id = request.portal().documents().CreateDocument(request.caller_id(), group_id, *title,
                                                           *content, PostedTag(params), 0,
                                                           std::move(images), kDocumentKindTopic);
  if (id == 0) return request.Answer("无法发表帖子。", kTextHtml);
  // A leading ">" marks success and is followed by the new id, as in ">15"; the failure text above
  // has no such mark.
  return request.Answer(">" + Decimal(static_cast<uint32_t>(id)), kTextHtml);
}

// Changes a topic's title and tag, and its content if one was posted. Only the author may do this;
// being leader of the group does not help.
bool CUpdateTopicDispatch::Handle(CPortalRequest& request) {
  QueryParamList params;
  if (!BeginPostedForm(request, &params)) return false;
  const std::string* id_text = GetQueryValue(params, "id");
  const std::string* title = GetQueryValue(params, "title");
  if (id_text == nullptr || title == nullptr)
    return request.Refuse("missing parameter: id or title");
  int32_t id = ParsePortalNumber(*id_text);
  CDocumentStore& documents = request.portal().documents();
  int32_t group_id = 0;
  int32_t state = 0;
  // One comparison refuses both a topic that does not exist, for which the owner is 0, and a topic
  // of somebody else.
  if (id == 0 || documents.GetTopicOwner(id, &group_id, &state) != request.caller_id()) {
    return request.Refuse("no such topic of the caller");
  }
  if ((state & kDocumentLocked) != 0) return request.Refuse("the topic is locked");
  if (const char* refusal = RefusePostedHeader(*title, PostedTag(params)))
    return request.Answer(refusal, kTextHtml);
  bool done = false;
  // Content is optional. Without it the header alone is updated and the stored text and its images
  // are not passed to the store at all.
  if (const std::string* content = FindQueryValue(params, "content")) {
    if (const char* refusal = RefusePostedText(PostedText::kTopic, *content)) {
      return request.Answer(refusal, kTextHtml);
    }
    std::set<int> images;
    if (const char* refusal = request.CheckPostedHtml(&images, &content))
      return request.Answer(refusal, kTextHtml);
    done = documents.UpdateTopic(id, *title, *content, PostedTag(params), std::move(images));
  } else {
    done = documents.UpdateTopicHeader(id, *title, PostedTag(params));
  }
  return request.Answer(done ? ">OK" : "无法更新帖子。", kTextHtml);
}

// Adds a reply and answers ">" with its id. A group's topic needs a role in that group; a public
// topic has no such check.
bool CNewReplyDispatch::Handle(CPortalRequest& request) {
  QueryParamList params;
  if (!BeginPostedForm(request, &params)) return false;
  const std::string* id_text = GetQueryValue(params, "id");
  if (id_text == nullptr) return request.Refuse("missing parameter: id");
  int32_t id = ParsePortalNumber(*id_text);
  CDocumentStore& documents = request.portal().documents();
  int32_t group_id = 0;
  int32_t state = 0;
  if (id == 0 || documents.GetTopicOwner(id, &group_id, &state) == 0)
    return request.Refuse("no such topic");
  if (group_id != kPublicForum && ForumRole(request, group_id, false) == kRoleNone) {
    return RefuseLostGroup(request, group_id, "not a member of the group");
  }
  // Holds for everybody, leaders included. It comes after the membership check, so a caller
  // outside the group is refused before the lock is mentioned.
  if ((state & kDocumentLocked) != 0) return request.Refuse("the topic is locked");
  const std::string* content = FindQueryValue(params, "content");
  if (content == nullptr) return request.Refuse("missing parameter: content");
  if (const char* refusal = RefusePostedText(PostedText::kReply, *content))
    return request.Answer(refusal, kTextHtml);
  std::set<int> images;
  if (const char* refusal = request.CheckPostedHtml(&images, &content))
    return request.Answer(refusal, kTextHtml);
  int32_t reply = documents.AddComment(id, request.caller_id(), *content, std::move(images));
  if (reply == 0) return request.Answer("无法回复帖子。", kTextHtml);
  return request.Answer(">" + Decimal(static_cast<uint32_t>(reply)), kTextHtml);
}

// Locks or unlocks a topic; "lock" is the one attribute it accepts. The right belongs to the
// leader of the topic's group, or to administrators in the public forum.
bool CSetTopicAttrDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t id = request.Number("id");
  CDocumentStore& documents = request.portal().documents();
  int32_t group_id = 0;
  int32_t state = 0;
  if (id == 0 || documents.GetTopicOwner(id, &group_id, &state) == 0)
    return request.Refuse("no such topic");
  bool may = group_id == kPublicForum ? request.caller_is_admin()
                                      : ForumRole(request, group_id, false) == kRoleLeader;
  const std::string* attr = request.Value("attr");
  const std::string* val = request.Value("val");
  if (!may || attr == nullptr || val == nullptr || *attr != "lock") {
    return request.Refuse("missing right, or bad attr or val");
  }
  // Any number other than 0 locks, so val=1 and val=2 do the same.
  bool lock = ParsePortalNumber(*val) != 0;
  // A topic already in the wanted state is answered as a success without a write, so repeating the
  // command does no harm.
  if (lock == ((state & kDocumentLocked) != 0)) return request.Answer(">OK", kTextPlain);
  // Changes the lock bit alone; other bits, such as the edited flag, are carried over from the
  // state just read.
  int32_t new_state = lock ? (state | kDocumentLocked) : (state & ~kDocumentLocked);
  if (!documents.SetTopicState(id, new_state, std::nullopt)) {
    return request.Refuse("the store did not change the topic");
  }
  return request.Answer(">OK", kTextPlain);
}

// Removes a topic. It reads the topic's header rather than just its owner, because the author's
// right depends on the number of replies.
bool CRemoveTopicDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t id = request.Number("id");
  CDocumentStore& documents = request.portal().documents();
  CDocumentInfo head;
  int32_t replies = 0;
  if (id == 0 || !documents.GetTopicInfo(id, &head, &replies))
    return request.Refuse("no such topic");
  int32_t role = ForumRole(request, head.group_id, true);
  // The author's right ends with the first reply or with a lock; after that only a leader can
  // remove the topic.
  bool own_bare =
      head.user_id == request.caller_id() && replies == 0 && (head.state & kDocumentLocked) == 0;
  if (role != kRoleLeader && !own_bare) {
    return request.Refuse("missing right: project leader, or author of a bare topic");
  }
  if (!documents.RemoveTopic(id)) return request.Refuse("the store did not remove the topic");
  return request.Answer(">OK", kTextPlain);
}

// Removes one reply. The topic is checked first, since its group decides who is leader and its
// lock stops the removal for everybody, the reply's author included.
bool CRemoveReplyDispatch::Handle(CPortalRequest& request) {
  if (!request.BeginExactGet()) return false;
  int32_t topic_id = request.Number("topic_id");
  CDocumentStore& documents = request.portal().documents();
  int32_t group_id = 0;
  int32_t state = 0;
  if (topic_id == 0 || documents.GetTopicOwner(topic_id, &group_id, &state) == 0) {
    return request.Refuse("no such topic");
  }
  if ((state & kDocumentLocked) != 0) return request.Refuse("the topic is locked");
  int32_t reply_id = request.Number("id");
  CCommentInfo reply;
  // Both ids go into the lookup, so that the reply is sought under the topic whose group and lock
  // were just examined.
  if (reply_id == 0 || !documents.DbGetComment(&reply, topic_id, reply_id))
    return request.Refuse("no such reply");
  // The author is accepted first, and || then skips the role lookup. Unlike the author of a topic,
  // the author of a reply may remove it whatever was posted after it.
  bool may = reply.user_id == request.caller_id() ||
             (group_id == kPublicForum ? request.caller_is_admin()
                                       : ForumRole(request, group_id, false) == kRoleLeader);
  if (!may) return request.Refuse("missing right: author or leader");
  return request.Answer(documents.RemoveComment(topic_id, reply_id) ? ">OK" : "无法删除回贴。",
                        kTextPlain);
}

// Answers with the table rows of the latest topics from the caller's groups. A session is
// optional: without one the set of groups stays empty.
bool CRecentTopicsDispatch::Handle(CPortalRequest& request) {
  if (!request.Prepare() || !request.RequireMethod("GET")) return false;
  std::set<int32_t> groups;
  if (request.FindSession()) {
    request.users().GetUserGroupIds(&groups, request.caller_id());
    // Membership of the administrators' group must not select topics here, so its id is taken out
    // before the store is asked.
    groups.erase(kAdminGroupId);
  }
  CPortalServerInterface& portal = request.portal();
  std::vector<CDocumentInfo> topics;
  portal.documents().ListRecentTopics(&topics, groups, kRecentTopics);
  std::map<int32_t, CCommentSummary> summaries = Summaries(portal.documents(), topics);
  CUserNameCache names(&request.users());
  // Several topics often share a forum, so the finished cell is kept per group and each group's
  // name is looked up once per request.
  std::map<int32_t, std::string> forum_cells;
  std::string body;
  for (const CDocumentInfo& topic : topics) {
    body += (topic.state & kDocumentLocked) != 0 ? "<tr class='locked'><td>" : "<tr><td>";
    auto cell = forum_cells.find(topic.group_id);
    if (cell == forum_cells.end()) {
      std::string text;
      std::u16string name;
      if (topic.group_id == kPublicForum) {
        text = "<a href='/forum/public/list'>公共信息</a>";
      } else if (request.users().GetGroupName(topic.group_id, &name)) {
        text = "<a href='" + ListUrl(topic.group_id) + "'>" + HtmlEscapeWide(name) + "</a>";
      }
      // Stored even when the name was not found. The cell is then empty, and later topics of that
      // group do not repeat the failed lookup.
      cell = forum_cells.emplace(topic.group_id, text).first;
    }
    body += cell->second + "</td><td>";
    std::string tag = TagHtml(portal.tags(), topic.tag);
    // The tag is plain text here, not a link as in the forum's own list. It opens the second cell,
    // which AppendTopicCells continues with the title.
    if (!tag.empty()) body += "[" + tag + "]";
    AppendTopicCells(&body, &names, topic, summaries[topic.id]);
  }
  return request.Answer(body, kTextHtml);
}

}  // namespace vorn
