// CDocumentStore: the heads of all articles (kind 0x1000000) and forum
// topics (kind 0x2000000) in memory, newest activity last; bodies and
// comments (replies, for topics) stay in system.dbf and are read on demand.
//
// Owned by the server object. Load runs at start after the tag dictionary
// has loaded and before its unused-tag purge, so that the purge sees the
// documents' tag uses. Every change is written through when it is made.
//
// The lists are in order of last activity: a document moves to the back of
// its list when it is created, edited, commented or one of its comments is
// edited. List operations read from the back (newest first). The document
// id and the comment id that clients see are the records' object ids.
//
// Bookkeeping kept in step: a document holds one use of its tag (creation
// counts it; an edit that changes the tag moves it; a removal leaves the
// count, which the next start rebuilds), and the image ids found in a
// document's or comment's text become its complete set of images.
//
// Thread-safety: thread-safe. One mutex guards the lists and maps. Lock
// order: this store, then the image store (SetOwnerResources is called
// under it), and this store, then the tag dictionary (AddUses). GetTagId is
// called before this lock is taken and ReleaseOwners after it is released.
// The comment reads, RemoveComment and the bulk database steps run without
// the lock. Callers are attached threads.

#ifndef VORN_SERVER_STORE_DOCUMENT_STORE_H_
#define VORN_SERVER_STORE_DOCUMENT_STORE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/ranked_subset.h"
#include "server/store/resource_store.h"
#include "shared/packed_time.h"

namespace vorn {

class CSqliteConnection;
class CSystemDatabase;
class CTagDictionary;

// DocumentState bits.
constexpr int32_t kDocumentPublic = 0x1;
constexpr int32_t kDocumentLocked = 0x2;  // no new comments or replies
constexpr int32_t kDocumentEdited = 0x80;
constexpr int32_t kDocumentKindMask = 0x0F000000;
constexpr int32_t kDocumentKindArticle = 0x1000000;
constexpr int32_t kDocumentKindTopic = 0x2000000;

struct CDocumentInfo {
  int32_t id = 0;  // object id of the head record
  int32_t user_id = 0;
  int32_t group_id = 0;  // topics: the project group, 0 the public forum
  int32_t state = 0;
  PackedTime date = 0;         // creation, and again at every edit
  PackedTime last_update = 0;  // last edit, comment or comment edit
  int32_t tag = 0;             // 0 for none
  int32_t content_id = 0;      // object id of the body record
  std::string title;           // UTF-8

  int32_t GetKind() const { return state & kDocumentKindMask; }
  void SetKind(int32_t kind) { state = (state & ~kDocumentKindMask) | (kind & kDocumentKindMask); }
};

struct CCommentInfo {
  int32_t document_id = 0;
  int32_t user_id = 0;
  PackedTime date = 0;
  PackedTime last_update = 0;
  int32_t id = 0;       // object id
  std::string content;  // UTF-8 HTML
};

// One row of a topic list's comment summary; zeros when there is no
// comment.
struct CCommentSummary {
  int32_t document_id = 0;
  int32_t count = 0;
  int32_t last_user_id = 0;
  PackedTime last_update = 0;
};

class CDocumentStore {
 public:
  CDocumentStore(CSystemDatabase* database, CResourceStore* images, CTagDictionary* tags);
  CDocumentStore(const CDocumentStore&) = delete;
  CDocumentStore& operator=(const CDocumentStore&) = delete;

  // Replaces the clock that dates documents and comments (tests).
  void SetClockForTesting(std::function<PackedTime()> clock);

  // Loads the heads and counts the tag uses. False when the database
  // cannot be read.
  bool Load();

  // The new document's id, 0 on failure. `kind` is kDocumentKindArticle or
  // kDocumentKindTopic; `images` is consumed.
  int32_t CreateDocument(int32_t user_id, int32_t group_id, std::string_view title,
                         std::string_view content, std::string_view tag_text, int32_t state,
                         std::set<int32_t> images, int32_t kind);

  bool UpdateArticle(int32_t id, std::string_view title, std::string_view content,
                     std::string_view tag_text, std::set<int32_t> images);
  bool UpdateTopic(int32_t id, std::string_view title, std::string_view content,
                   std::string_view tag_text, std::set<int32_t> images);
  bool UpdateArticleHeader(int32_t id, std::string_view title, std::string_view tag_text);
  bool UpdateTopicHeader(int32_t id, std::string_view title, std::string_view tag_text);
  bool GetArticle(int32_t id, CDocumentInfo* head, std::string* content, int32_t* comment_count);
  bool GetTopic(int32_t id, CDocumentInfo* head, std::string* content, int32_t* reply_count);
  bool GetTopicInfo(int32_t id, CDocumentInfo* head, int32_t* reply_count);
  // Replaces the state as a whole (the kind bits excepted, which stay the
  // document's); with a tag text (empty: no tag) the tag too. True without
  // writing when nothing changes.
  bool SetArticleState(int32_t id, int32_t state, std::optional<std::string_view> tag_text);
  bool SetTopicState(int32_t id, int32_t state, std::optional<std::string_view> tag_text);
  bool RemoveArticle(int32_t id);
  bool RemoveTopic(int32_t id);
  // The owner; 0 and state 0 for an unknown id.
  int32_t GetArticleOwner(int32_t id, int32_t* state);
  // The author; 0 and state 0 for an unknown id (`*group_id` then kept).
  int32_t GetTopicOwner(int32_t id, int32_t* group_id, int32_t* state);

  // Paged lists, newest activity first; the number of matches (all of them
  // for a count of 0 or more). A negative count takes at most -count rows
  // and stops at the first match after the page.
  int32_t ListArticles(std::vector<CDocumentInfo>* rows, int32_t owner, int32_t tag, int32_t start,
                       int32_t count, int32_t state_value, int32_t state_mask);
  int32_t ListTopics(std::vector<CDocumentInfo>* rows, int32_t group_id, int32_t tag, int32_t start,
                     int32_t count);
  // Public-forum topics and those of `groups`, newest first, at most n
  // (n <= 0: one); the number of rows.
  int32_t ListRecentTopics(std::vector<CDocumentInfo>* rows, const std::set<int32_t>& groups,
                           int32_t n);

  // Comments. The new comment's id, 0 on failure or unknown document.
  int32_t AddComment(int32_t document_id, int32_t user_id, std::string_view content,
                     std::set<int32_t> images);
  // The comment's id, 0 on failure or when it belongs to another document.
  int32_t UpdateComment(int32_t document_id, int32_t comment_id, std::string_view content,
                        std::set<int32_t> images);
  bool RemoveComment(int32_t document_id, int32_t comment_id);
  bool DbGetComment(CCommentInfo* comment, int32_t document_id, int32_t comment_id);
  // The comments from position `start` on, at most `count`, in date order;
  // the total number of the document's comments.
  int32_t DbListComments(int32_t document_id, std::vector<CCommentInfo>* rows, int32_t start,
                         int32_t count);
  int32_t DbCountComments(int32_t document_id);
  void DbGetCommentSummaries(std::vector<CCommentSummary>* rows,
                             const std::vector<int32_t>& document_ids);

  // Account and group removal: every document of the user with its body
  // and comments, and every comment the user wrote anywhere / every
  // document of the group. True when the database step succeeded.
  bool RemoveDocumentsOfUser(int32_t user_id);
  bool RemoveDocumentsOfGroup(int32_t group_id);

 private:
  // One list in order of activity with its index.
  struct Shelf {
    std::list<CDocumentInfo> list;
    std::map<int32_t, std::list<CDocumentInfo>::iterator> by_id;
    // The public documents of `list` with their ranks, kept as documents
    // come, change, move and go, so that the public list knows its total
    // and reaches any page without walking the shelf.
    CRankedSubset<int32_t, std::list<CDocumentInfo>::iterator> public_docs;
  };

  PackedTime Now() const { return clock_(); }
  Shelf& ShelfOf(int32_t kind) { return kind == kDocumentKindArticle ? articles_ : topics_; }

  bool UpdateDocument(Shelf* shelf, int32_t id, std::string_view title,
                      const std::string_view* content, std::string_view tag_text,
                      std::set<int32_t>* images);
  bool GetDocument(Shelf* shelf, int32_t id, CDocumentInfo* head, std::string* content,
                   int32_t* comment_count);
  bool SetDocumentState(Shelf* shelf, int32_t id, int32_t state,
                        std::optional<std::string_view> tag_text);
  bool RemoveDocument(Shelf* shelf, int32_t id);
  void MoveToBack(Shelf* shelf, std::list<CDocumentInfo>::iterator it);
  void EraseFromShelf(Shelf* shelf, std::list<CDocumentInfo>::iterator it);
  void DropCached(int32_t CDocumentInfo::*field, int32_t value);

  // Database steps, one transaction each.
  bool DbLoadDocuments();
  bool DbInsertDocument(CDocumentInfo* head, std::string_view content);
  bool DbUpdateDocument(const CDocumentInfo& head, const std::string_view* content);
  bool DbSetDocumentState(int32_t id, int32_t state, int32_t tag);
  bool DbSetLastUpdate(int32_t id, PackedTime time);
  bool DbReadContent(int32_t content_id, std::string* content);
  bool DbInsertComment(CCommentInfo* comment);
  bool DbUpdateComment(int32_t document_id, int32_t comment_id, std::string_view content,
                       PackedTime now);
  bool DbRemoveComment(int32_t document_id, int32_t comment_id);
  bool DbRemoveDocument(int32_t id, std::vector<ResourceOwner>* owners);
  bool DbRemoveDocumentsWhere(const char* select_heads, int32_t key, bool with_user_comments,
                              std::vector<ResourceOwner>* owners);
  // Removes a head, its body and its comments inside the caller's
  // transaction, adding the owner pairs.
  bool RemoveDocumentRows(CSqliteConnection* connection, int32_t id, int32_t content_id,
                          std::vector<ResourceOwner>* owners);

  CSystemDatabase* const database_;
  CResourceStore* const images_;
  CTagDictionary* const tags_;
  std::function<PackedTime()> clock_;

  std::mutex mutex_;
  Shelf articles_;  // GUARDED_BY(mutex_)
  Shelf topics_;    // GUARDED_BY(mutex_)
};

}  // namespace vorn

#endif  // VORN_SERVER_STORE_DOCUMENT_STORE_H_
