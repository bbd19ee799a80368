// The portal's forum: one per project group and one public forum. A topic
// is a document of the topic kind (title, optional tag, HTML content); its
// replies are the document's comments, shown as numbered floors.
//
// "/forum" (prefix) answers the topic lists of a forum by tag, 20 topics a
// page, from "templates/topic_list.htm", and the page of one topic, 10
// floors a page (page 1: the topic and nine replies), from
// "templates/show_topic.htm". The commands create, change, lock and remove
// topics and replies; "/recent_topics" gives the table rows of the newest
// topics the caller may see.
//
// Rights: a group's forum is its members'; administrators may read a
// group's topics and remove them, but neither reply, post nor lock there
// unless they are members (leaders for locking). The public forum is read
// by everybody; administrators start its topics and lock them; every
// logged-in user replies. A locked topic takes no reply, edit or reply
// removal. Posted HTML passes the posted-HTML check; titles, tags and
// names are escaped where they go into a page.
//
// One process-wide object each; the templates are read once before the
// first request and only read afterwards.

#ifndef VORN_SERVER_PORTAL_FORUM_DISPATCH_H_
#define VORN_SERVER_PORTAL_FORUM_DISPATCH_H_

#include <string>

#include "server/portal/portal_request.h"
#include "server/web/html/html_template.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

// Topics a list page, floors a topic page, rows of "/recent_topics".
constexpr int32_t kTopicPageSize = 20;
constexpr int32_t kFloorPageSize = 10;
constexpr int32_t kRecentTopics = 20;

class CForumDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override;
  bool Handle(CPortalRequest& request) override;

 private:
  bool AnswerList(CPortalRequest& request, int32_t group_id, const QueryParamList& params);
  bool AnswerTopic(CPortalRequest& request, int32_t topic_id, const QueryParamList& params);

  CHtmlTemplate list_;
  CHtmlTemplate topic_;
};

VORN_DECLARE_PORTAL_DISPATCH(CNewTopicDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CUpdateTopicDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSetTopicAttrDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveTopicDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CNewReplyDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveReplyDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRecentTopicsDispatch);

extern CForumDispatch g_forum_dispatch;
extern CNewTopicDispatch g_new_topic_dispatch;
extern CUpdateTopicDispatch g_update_topic_dispatch;
extern CSetTopicAttrDispatch g_set_topic_attr_dispatch;
extern CRemoveTopicDispatch g_remove_topic_dispatch;
extern CNewReplyDispatch g_new_reply_dispatch;
extern CRemoveReplyDispatch g_remove_reply_dispatch;
extern CRecentTopicsDispatch g_recent_topics_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_FORUM_DISPATCH_H_
