// The document area of the portal: the lists under "/articles" and the
// page of one document (CArticlesDispatch, from the templates
// "templates/article_list.htm" and "templates/show_article.htm"), further
// pages of a document's comments ("/get_comment_info"), and the commands
// that create, change and remove documents and comments.
//
// Rights: anybody reads public documents; a document's owner also reads
// his hidden ones, edits, publishes and locks them; the owner or an
// administrator removes a document; a logged-in reader comments on a
// readable, unlocked document; a comment's author edits it; its author or
// the document's owner removes it.
//
// Rich text (document and comment content) is stored only after it passed
// CheckPostedHtml and is written into pages unchanged; every other text
// that users typed (titles, tag texts, names) is written HTML-escaped.
//
// One process-wide object per path. CArticlesDispatch reads its templates
// once in LoadFiles, before the engine starts, and only reads them after
// that; all other handlers are stateless. Both completion threads run them.

#ifndef VORN_SERVER_PORTAL_ARTICLE_DISPATCH_H_
#define VORN_SERVER_PORTAL_ARTICLE_DISPATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/portal/portal_request.h"
#include "server/store/document_store.h"
#include "server/web/html/html_template.h"
#include "server/web/program_folder_dispatch.h"

namespace vorn {

constexpr int32_t kArticlesPerPage = 12;  // rows of a document list page
constexpr int32_t kCommentsPerPage = 10;  // comments of one comment page

// The script that turns "#input" into the rich-text editor.
std::string EditorInitScript();

// "/articles/...": list pages and the page of one document.
class CArticlesDispatch : public CPortalDispatch, public CProgramFolderDispatchInterface {
 public:
  void LoadFiles(const std::string& program_folder) override;
  bool Handle(CPortalRequest& request) override;

 private:
  bool ListPage(CPortalRequest& request, const std::string& kind, const std::string& number,
                int32_t viewer, bool viewer_is_admin);
  bool DocumentPage(CPortalRequest& request, int32_t id, int32_t viewer);

  CHtmlTemplate list_template_;
  CHtmlTemplate document_template_;
};

VORN_DECLARE_PORTAL_DISPATCH(CGetCommentInfoDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CNewArticleDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CUpdateArticleDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CSetArticleAttrDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveArticleDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CNewCommentDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CUpdateCommentDispatch);
VORN_DECLARE_PORTAL_DISPATCH(CRemoveCommentDispatch);

extern CArticlesDispatch g_articles_dispatch;
extern CGetCommentInfoDispatch g_get_comment_info_dispatch;
extern CNewArticleDispatch g_new_article_dispatch;
extern CUpdateArticleDispatch g_update_article_dispatch;
extern CSetArticleAttrDispatch g_set_article_attr_dispatch;
extern CRemoveArticleDispatch g_remove_article_dispatch;
extern CNewCommentDispatch g_new_comment_dispatch;
extern CUpdateCommentDispatch g_update_comment_dispatch;
extern CRemoveCommentDispatch g_remove_comment_dispatch;

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_ARTICLE_DISPATCH_H_
