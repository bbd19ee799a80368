/*
 * Keeps the heads of all articles and topics in memory, in two lists ordered from the oldest
 * change to the newest, while bodies and comments stay in SQLite and are read on demand. Load
 * fills the lists and has to run before documents can be found. Creating, editing or removing a
 * single document writes the database first and the list second, both under mutex_, so a failed
 * write leaves the cached head as it was. A shelf's list, its id index and its ranked public
 * sequence must change together. Removals collect the owners of images and hand them to the image
 * store after the database step.
 */
#include "server/store/document_store.h"

#include <algorithm>
#include <map>
#include <utility>

#include "server/store/sqlite/sqlite_connection.h"
#include "server/store/sqlite/sqlite_transaction.h"
#include "server/store/system_database.h"
#include "server/store/tag_dictionary.h"

namespace vorn {
namespace {

using Result = CSqliteStatement::Result;

// Whether the list rules' tag test passes.
bool TagMatches(const CDocumentInfo& doc, int32_t tag) { return tag == 0 || doc.tag == tag; }

// A value of 0 means no filter. Otherwise the bits under the mask must equal the value exactly:
// with value 4 and mask 12, state 5 matches (5 & 12 = 4) and state 12 does not. A value with bits
// outside the mask matches nothing.
bool StateMatches(const CDocumentInfo& doc, int32_t value, int32_t mask) {
  return value == 0 || (doc.state & mask) == value;
}

int32_t PublicOf(const CDocumentInfo& doc) { return (doc.state & kDocumentPublic) != 0 ? 1 : 0; }

// Walks `list` from the newest entry and pages the matches: rows for
// matches start .. start+count-1; a negative count takes at most -count
// rows and stops at the first match after the page. The number of matches
// seen.
template <typename Match>
int32_t PageNewestFirst(const std::list<CDocumentInfo>& list, int32_t start, int32_t count,
                        std::vector<CDocumentInfo>* rows, Match match) {
  // For start 20 and count 10 the rows are matches 20 to 29 and the whole list is walked, so the
  // result is the full total. With count -10 the rows are the same, but the walk ends at match 30
  // and the result is 31, which tells the caller only that another page exists. Callers hold
  // mutex_, as the walk reads the live list.
  rows->clear();
  // Widened before negating and adding, so that neither the lowest int32_t count nor a large start
  // can overflow.
  int64_t limit = count < 0 ? -int64_t{count} : int64_t{count};
  int64_t end = int64_t{start} + limit;
  int32_t matches = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!match(*it)) continue;
    // The match's index counted from the newest, starting at 0; matches is already one ahead, so
    // the match that ends a negative-count walk is included in the result.
    int64_t m = matches++;
    if (count < 0 && m >= end) break;
    if (m >= start && m < end) rows->push_back(*it);
  }
  return matches;
}

}  // namespace

// The three pointers are kept for later calls, so what they point to must outlive the store. Time
// comes from GetPackedTime until a test replaces the clock.
CDocumentStore::CDocumentStore(CSystemDatabase* database, CResourceStore* images,
                               CTagDictionary* tags)
    : database_(database), images_(images), tags_(tags), clock_(GetPackedTime) {}

// Takes no lock, so it has to be called before other threads use the store.
void CDocumentStore::SetClockForTesting(std::function<PackedTime()> clock) {
  clock_ = std::move(clock);
}

// ---- Start-up. --------------------------------------------------------------

bool CDocumentStore::Load() {
  // A failed read ends the start here, before any tag use is counted.
  if (!DbLoadDocuments()) return false;
  std::map<int32_t, int32_t> uses;
  {
    // The uses are only tallied under the lock; the dictionary is called after it is released,
    // once per tag with the sum. Three documents with tag 5 give one call with 3.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Shelf* shelf : {&articles_, &topics_})
      for (const CDocumentInfo& doc : shelf->list)
        if (doc.tag != 0) ++uses[doc.tag];
  }
  for (const auto& [tag, n] : uses) tags_->AddUses(tag, n);
  return true;
}

// Rebuilds both shelves from the index table, dropping whatever they held. Bodies are not read;
// each head keeps its content_id for DbReadContent. On failure both shelves are left empty.
bool CDocumentStore::DbLoadDocuments() {
  std::lock_guard<std::mutex> lock(mutex_);
  articles_ = Shelf();
  topics_ = Shelf();
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "loading the documents");
    return false;
  }
  {
    // The object id breaks ties between equal times, so equal stamps keep
    // their order of creation.
    CSqliteStatement rows = connection->Prepare(
        "SELECT oid, user_id, group_id, state, date, last_update, tag,"
        " content_id, _title FROM DOCUMENT_INDEX_RECORD"
        " ORDER BY last_update, oid");
    Result result;
    // Rows arrive with the oldest last_update first, so appending each one leaves the newest at
    // the back, where the list walks begin.
    while ((result = rows.Step()) == Result::kRow) {
      CDocumentInfo doc;
      doc.id = rows.ColumnInt(0);
      doc.user_id = rows.ColumnInt(1);
      doc.group_id = rows.ColumnInt(2);
      doc.state = rows.ColumnInt(3);
      doc.date = rows.ColumnUnsigned(4);
      doc.last_update = rows.ColumnUnsigned(5);
      doc.tag = rows.ColumnInt(6);
      doc.content_id = rows.ColumnInt(7);
      doc.title = rows.ColumnBytes(8);
      int32_t kind = doc.GetKind();
      // Rows of another kind have no shelf and stay only in the database.
      if (kind != kDocumentKindArticle && kind != kDocumentKindTopic) continue;
      ShelfOf(kind).list.push_back(std::move(doc));
    }
    // The loop ends on an error as well as on the last row. A partly read list would make existing
    // documents look missing, so it is thrown away.
    if (result == Result::kError) {
      database_->ReportFailure(connection, "loading the documents");
      articles_ = Shelf();
      topics_ = Shelf();
      return false;
    }
  }
  transaction.Commit();
  // The indexes are built only after the whole read has succeeded. Going through the list in order
  // gives the public sequence the same order, which its ranks depend on. Non-public documents are
  // entered too, flagged as not chosen, so that a later state change only has to flip the flag.
  for (Shelf* shelf : {&articles_, &topics_}) {
    for (auto it = shelf->list.begin(); it != shelf->list.end(); ++it) {
      shelf->by_id[it->id] = it;
      shelf->public_docs.AddAtBack(it->id, it, PublicOf(*it) != 0);
    }
  }
  return true;
}

// ---- Documents. -------------------------------------------------------------

int32_t CDocumentStore::CreateDocument(int32_t user_id, int32_t group_id, std::string_view title,
                                       std::string_view content, std::string_view tag_text,
                                       int32_t state, std::set<int32_t> images, int32_t kind) {
  // Returns the new document's id, or 0 when the tag or the database step fails. The tag is looked
  // up, and created if unknown, before mutex_ is taken.
  CDocumentInfo head;
  head.user_id = user_id;
  head.group_id = group_id;
  head.state = state;
  head.title = std::string(title);
  // One stamp serves both dates, so a new document counts as last changed when it was created.
  head.date = head.last_update = Now();
  head.tag = tag_text.empty() ? 0 : tags_->GetTagId(tag_text, true);
  // A tag that could not be saved is refused, not silently dropped.
  if (!tag_text.empty() && head.tag == 0) return 0;
  // The kind is stored in bits of the state, so it has to be set after the state has been
  // assigned; the other way round it would be overwritten.
  head.SetKind(kind);
  std::lock_guard<std::mutex> lock(mutex_);
  // Fills head.id and head.content_id, which the image assignment and the indexes below need.
  // Nothing is cached when it fails.
  if (!DbInsertDocument(&head, content)) return 0;
  images_->SetOwnerResources(head.id, kOwnerDocument, &images);
  Shelf& shelf = head.GetKind() == kDocumentKindArticle ? articles_ : topics_;
  shelf.list.push_back(std::move(head));
  // The list node now owns the head and head itself has been moved from, so the id and flags are
  // read through the iterator from here on.
  auto it = std::prev(shelf.list.end());
  shelf.by_id[it->id] = it;
  shelf.public_docs.AddAtBack(it->id, it, PublicOf(*it) != 0);
  return it->id;
}

// Shared by the full and the header-only edits. A null content means header only: the stored body
// and the document's images are left alone, and images may then be null as well. Returns false for
// an unknown id, an unknown tag or a failed write.
bool CDocumentStore::UpdateDocument(Shelf* shelf, int32_t id, std::string_view title,
                                    const std::string_view* content, std::string_view tag_text,
                                    std::set<int32_t>* images) {
  // An edit does not create tags, unlike CreateDocument: text the dictionary does not know refuses
  // the whole edit. Empty text means no tag.
  int32_t new_tag = tag_text.empty() ? 0 : tags_->GetTagId(tag_text, false);
  if (!tag_text.empty() && new_tag == 0) return false;
  int32_t old_tag;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = shelf->by_id.find(id);
    if (found == shelf->by_id.end()) return false;
    // The changes are made on a copy, so the cached head still holds the old values if the write
    // fails.
    CDocumentInfo copy = *found->second;
    copy.title = std::string(title);
    copy.tag = new_tag;
    // An edit renews the document's own date too, whereas a comment renews only last_update.
    copy.date = copy.last_update = Now();
    copy.state |= kDocumentEdited;
    if (!DbUpdateDocument(copy, content)) return false;
    if (content != nullptr) images_->SetOwnerResources(id, kOwnerDocument, images);
    // Read before the copy replaces the cached head, since the use counts below need the tag that
    // was there.
    old_tag = found->second->tag;
    *found->second = std::move(copy);
    // The document now has the newest last_update, so it belongs at the back, where a fresh load
    // would also place it.
    MoveToBack(shelf, found->second);
  }
  // Tag 0 stands for none and has no count. Changing from tag 3 to none gives only -1 for 3;
  // changing from 3 to 8 gives -1 for 3 and +1 for 8.
  if (old_tag != new_tag) {
    if (old_tag != 0) tags_->AddUses(old_tag, -1);
    if (new_tag != 0) tags_->AddUses(new_tag, 1);
  }
  return true;
}

bool CDocumentStore::UpdateArticle(int32_t id, std::string_view title, std::string_view content,
                                   std::string_view tag_text, std::set<int32_t> images) {
  return UpdateDocument(&articles_, id, title, &content, tag_text, &images);
}

bool CDocumentStore::UpdateTopic(int32_t id, std::string_view title, std::string_view content,
                                 std::string_view tag_text, std::set<int32_t> images) {
  return UpdateDocument(&topics_, id, title, &content, tag_text, &images);
}

// Passes no content and no images, so only the title, tag, dates and edited mark change.
bool CDocumentStore::UpdateArticleHeader(int32_t id, std::string_view title,
                                         std::string_view tag_text) {
  return UpdateDocument(&articles_, id, title, nullptr, tag_text, nullptr);
}

bool CDocumentStore::UpdateTopicHeader(int32_t id, std::string_view title,
                                       std::string_view tag_text) {
  return UpdateDocument(&topics_, id, title, nullptr, tag_text, nullptr);
}

// Content and comment_count may be null when the caller does not need them, which saves their
// database reads.
bool CDocumentStore::GetDocument(Shelf* shelf, int32_t id, CDocumentInfo* head,
                                 std::string* content, int32_t* comment_count) {
  {
    // The lock covers only the copy of the head; the body is read without it, so a slow read does
    // not hold up other callers. A document removed in between makes the body read fail, and the
    // result is then false although *head has been filled.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = shelf->by_id.find(id);
    if (found == shelf->by_id.end()) return false;
    *head = *found->second;
  }
  if (content != nullptr && !DbReadContent(head->content_id, content)) return false;
  if (comment_count != nullptr) *comment_count = DbCountComments(id);
  return true;
}

bool CDocumentStore::GetArticle(int32_t id, CDocumentInfo* head, std::string* content,
                                int32_t* comment_count) {
  return GetDocument(&articles_, id, head, content, comment_count);
}

bool CDocumentStore::GetTopic(int32_t id, CDocumentInfo* head, std::string* content,
                              int32_t* reply_count) {
  return GetDocument(&topics_, id, head, content, reply_count);
}

bool CDocumentStore::GetTopicInfo(int32_t id, CDocumentInfo* head, int32_t* reply_count) {
  return GetDocument(&topics_, id, head, nullptr, reply_count);
}

// Tag text has three cases: no value keeps the present tag, an empty text clears it, and any other
// text must name a known tag or the call is refused. The document keeps its dates and its place in
// the list.
bool CDocumentStore::SetDocumentState(Shelf* shelf, int32_t id, int32_t state,
                                      std::optional<std::string_view> tag_text) {
  int32_t new_tag = 0;
  if (tag_text.has_value() && !tag_text->empty()) {
    new_tag = tags_->GetTagId(*tag_text, false);
    if (new_tag == 0) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = shelf->by_id.find(id);
  if (found == shelf->by_id.end()) return false;
  CDocumentInfo& doc = *found->second;
  // The kind bits are the document's own: a state without them would hide
  // the document from its list at the next start.
  state = (state & ~kDocumentKindMask) | doc.GetKind();
  int32_t tag = tag_text.has_value() ? new_tag : doc.tag;
  // Nothing to change counts as success and costs no write.
  if (doc.state == state && doc.tag == tag) return true;
  if (!DbSetDocumentState(id, state, tag)) return false;
  doc.state = state;
  // Only the public flag changes; the entry keeps its position among its neighbours, so the ranked
  // list stays in the order of the shelf.
  shelf->public_docs.SetChosen(id, found->second, PublicOf(doc) != 0);
  if (doc.tag != tag) {
    if (doc.tag != 0) tags_->AddUses(doc.tag, -1);
    if (tag != 0) tags_->AddUses(tag, 1);
    doc.tag = tag;
  }
  return true;
}

bool CDocumentStore::SetArticleState(int32_t id, int32_t state,
                                     std::optional<std::string_view> tag_text) {
  return SetDocumentState(&articles_, id, state, tag_text);
}

bool CDocumentStore::SetTopicState(int32_t id, int32_t state,
                                   std::optional<std::string_view> tag_text) {
  return SetDocumentState(&topics_, id, state, tag_text);
}

// The image owners are collected inside the database step, but their images are released only
// after it has succeeded and the lock is gone. A failed removal therefore leaves the document with
// its images.
bool CDocumentStore::RemoveDocument(Shelf* shelf, int32_t id) {
  std::vector<ResourceOwner> owners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = shelf->by_id.find(id);
    if (found == shelf->by_id.end()) return false;
    if (!DbRemoveDocument(id, &owners)) return false;
    EraseFromShelf(shelf, found->second);
  }
  images_->ReleaseOwners(owners);
  return true;
}

bool CDocumentStore::RemoveArticle(int32_t id) { return RemoveDocument(&articles_, id); }

bool CDocumentStore::RemoveTopic(int32_t id) { return RemoveDocument(&topics_, id); }

// Returns the owner's user id, or 0 with *state set to 0 when there is no such article.
int32_t CDocumentStore::GetArticleOwner(int32_t id, int32_t* state) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = articles_.by_id.find(id);
  if (found == articles_.by_id.end()) {
    *state = 0;
    return 0;
  }
  *state = found->second->state;
  return found->second->user_id;
}

// As GetArticleOwner, for topics. *group_id is written only when the topic is found, so callers
// should look at it only after a nonzero result.
int32_t CDocumentStore::GetTopicOwner(int32_t id, int32_t* group_id, int32_t* state) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = topics_.by_id.find(id);
  if (found == topics_.by_id.end()) {
    *state = 0;
    return 0;
  }
  *group_id = found->second->group_id;
  *state = found->second->state;
  return found->second->user_id;
}

// Called with mutex_ held. Splicing moves the node without copying it, so the iterator stored in
// by_id stays valid and that index needs no update. The public sequence has no such move: the
// entry is taken out and added again at the back with its current flag.
void CDocumentStore::MoveToBack(Shelf* shelf, std::list<CDocumentInfo>::iterator it) {
  shelf->public_docs.Remove(it->id);
  shelf->list.splice(shelf->list.end(), shelf->list, it);
  shelf->public_docs.AddAtBack(it->id, it, PublicOf(*it) != 0);
}

// Called with mutex_ held. The list node goes last because both index removals still read the id
// from it.
void CDocumentStore::EraseFromShelf(Shelf* shelf, std::list<CDocumentInfo>::iterator it) {
  shelf->public_docs.Remove(it->id);
  shelf->by_id.erase(it->id);
  shelf->list.erase(it);
}

// ---- Lists. -----------------------------------------------------------------

int32_t CDocumentStore::ListArticles(std::vector<CDocumentInfo>* rows, int32_t owner, int32_t tag,
                                     int32_t start, int32_t count, int32_t state_value,
                                     int32_t state_mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The public list as a guest sees it is kept with ranks: a page costs its
  // rows wherever it lies.
  if (owner == 0 && tag == 0 && state_value == 0 && count >= 0) {
    rows->clear();
    // Ranks count from the newest, as in PageNewestFirst: start 20 and count 10 visit ranks 20 to
    // 29. The end is computed in 64 bits so that a large start cannot overflow.
    articles_.public_docs.VisitFromBack(
        start, int64_t{start} + count,
        [rows](const std::list<CDocumentInfo>::iterator& doc) { rows->push_back(*doc); });
    return static_cast<int32_t>(articles_.public_docs.size());
  }
  // Owner 0 sees public articles only. With an owner, state_value -1 gives the public articles
  // plus the owner's own in any state; another value gives only the owner's own that pass the
  // state test, and 0 lets all of those through, public or not.
  return PageNewestFirst(articles_.list, start, count, rows, [&](const CDocumentInfo& doc) {
    if (!TagMatches(doc, tag)) return false;
    if (owner == 0)
      return (doc.state & kDocumentPublic) != 0 && StateMatches(doc, state_value, state_mask);
    if (state_value == -1) return (doc.state & kDocumentPublic) != 0 || doc.user_id == owner;
    return doc.user_id == owner && StateMatches(doc, state_value, state_mask);
  });
}

int32_t CDocumentStore::ListTopics(std::vector<CDocumentInfo>* rows, int32_t group_id, int32_t tag,
                                   int32_t start, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The group must match exactly, so group_id 0 lists the topics of no group and not the topics of
  // all groups. Topic state is not tested here.
  return PageNewestFirst(topics_.list, start, count, rows, [&](const CDocumentInfo& doc) {
    return doc.group_id == group_id && TagMatches(doc, tag);
  });
}

int32_t CDocumentStore::ListRecentTopics(std::vector<CDocumentInfo>* rows,
                                         const std::set<int32_t>& groups, int32_t n) {
  rows->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Topics of group 0 are shown whatever groups the caller has; the others need their group in the
  // set. The walk stops once n rows are found, so the result is the number of rows and not of all
  // matches.
  for (auto it = topics_.list.rbegin(); it != topics_.list.rend(); ++it) {
    if (it->group_id != 0 && groups.count(it->group_id) == 0) continue;
    rows->push_back(*it);
    if (static_cast<int64_t>(rows->size()) >= n) break;
  }
  return static_cast<int32_t>(rows->size());
}

// ---- Comments. --------------------------------------------------------------

int32_t CDocumentStore::AddComment(int32_t document_id, int32_t user_id, std::string_view content,
                                   std::set<int32_t> images) {
  // Returns the new comment's id, or 0 when the document is unknown or the insert fails.
  CCommentInfo comment;
  comment.document_id = document_id;
  comment.user_id = user_id;
  comment.date = comment.last_update = Now();
  comment.content = std::string(content);
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller does not say which kind of document it is, so both shelves are tried. An id can be
  // on only one of them, because articles and topics share one index table and its oids.
  Shelf* shelf = &articles_;
  auto found = shelf->by_id.find(document_id);
  if (found == shelf->by_id.end()) {
    shelf = &topics_;
    found = shelf->by_id.find(document_id);
    if (found == shelf->by_id.end()) return 0;
  }
  if (!DbInsertComment(&comment)) return 0;
  images_->SetOwnerResources(comment.id, kOwnerComment, &images);
  // A new comment lifts its document to the front of the newest-first lists, while the document's
  // own date stays.
  found->second->last_update = comment.date;
  MoveToBack(shelf, found->second);
  // Saves the stamp so that the order by last_update at the next start puts the document in the
  // same place.
  DbSetLastUpdate(document_id, comment.date);
  return comment.id;
}

int32_t CDocumentStore::UpdateComment(int32_t document_id, int32_t comment_id,
                                      std::string_view content, std::set<int32_t> images) {
  // Returns comment_id, or 0 when the document is unknown or the comment does not belong to it.
  // The comment keeps its creation date and so its place on the page, but the edit lifts the
  // document just as a new comment does.
  PackedTime now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  Shelf* shelf = &articles_;
  auto found = shelf->by_id.find(document_id);
  if (found == shelf->by_id.end()) {
    shelf = &topics_;
    found = shelf->by_id.find(document_id);
    if (found == shelf->by_id.end()) return 0;
  }
  if (!DbUpdateComment(document_id, comment_id, content, now)) return 0;
  images_->SetOwnerResources(comment_id, kOwnerComment, &images);
  found->second->last_update = now;
  MoveToBack(shelf, found->second);
  DbSetLastUpdate(document_id, now);
  return comment_id;
}

// Needs no lock: the shelves hold nothing about comments, and counts are read from the database.
// The document keeps its last_update and its place.
bool CDocumentStore::RemoveComment(int32_t document_id, int32_t comment_id) {
  if (!DbRemoveComment(document_id, comment_id)) return false;
  images_->ReleaseOwners({{kOwnerComment, comment_id}});
  return true;
}

// ---- Account and group removal. ---------------------------------------------

void CDocumentStore::DropCached(int32_t CDocumentInfo::*field, int32_t value) {
  // Removes from both shelves every document whose given field equals the value; the pointer to
  // member lets user and group removal share the loop.
  std::lock_guard<std::mutex> lock(mutex_);
  for (Shelf* shelf : {&articles_, &topics_}) {
    for (auto it = shelf->list.begin(); it != shelf->list.end();) {
      if ((*it).*field != value) {
        ++it;
        continue;
      }
      // The iterator is advanced before the call, because erasing the node makes the passed one
      // invalid.
      EraseFromShelf(shelf, it++);
    }
  }
}

// Removes the user's documents with everyone's comments on them, and also the user's comments on
// other people's documents.
bool CDocumentStore::RemoveDocumentsOfUser(int32_t user_id) {
  std::vector<ResourceOwner> owners;
  bool ok =
      DbRemoveDocumentsWhere("SELECT oid, content_id FROM DOCUMENT_INDEX_RECORD WHERE user_id = ?1",
                             user_id, /*with_user_comments=*/true, &owners);
  images_->ReleaseOwners(owners);
  DropCached(&CDocumentInfo::user_id, user_id);
  return ok;
}

// Comments by the group's members on documents elsewhere stay, since the key here is a group id
// and not a user id.
bool CDocumentStore::RemoveDocumentsOfGroup(int32_t group_id) {
  std::vector<ResourceOwner> owners;
  bool ok = DbRemoveDocumentsWhere(
      "SELECT oid, content_id FROM DOCUMENT_INDEX_RECORD WHERE group_id = ?1", group_id,
      /*with_user_comments=*/false, &owners);
  images_->ReleaseOwners(owners);
  DropCached(&CDocumentInfo::group_id, group_id);
  return ok;
}

// ---- Database steps. --------------------------------------------------------

bool CDocumentStore::DbInsertDocument(CDocumentInfo* head, std::string_view content) {
  // The body and the index row are written in one write transaction, the body first because the
  // index row names its oid. An object id of 0 is treated as failure.
  int32_t content_oid = 0, head_oid = 0;
  bool ok = RunWriteTransaction(database_, "inserting a document", [&](CSqliteConnection* c) {
    content_oid = NextObjectId(c);
    {
      CSqliteStatement insert = c->Prepare(
          "INSERT INTO DOCUMENT_CONTENT_RECORD (oid, content) VALUES (?1, "
          "?2)");
      insert.BindInt(1, content_oid).BindBytes(2, content);
      if (content_oid == 0 || !insert.Run()) return false;
    }
    head_oid = NextObjectId(c);
    CSqliteStatement insert = c->Prepare(
        "INSERT INTO DOCUMENT_INDEX_RECORD (oid, user_id, group_id, state, "
        "tag,"
        " date, last_update, _title, content_id)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.BindInt(1, head_oid).BindInt(2, head->user_id);
    insert.BindInt(3, head->group_id).BindInt(4, head->state);
    insert.BindInt(5, head->tag).BindUnsigned(6, head->date);
    insert.BindUnsigned(7, head->last_update).BindBytes(8, head->title);
    insert.BindInt(9, content_oid);
    return head_oid != 0 && insert.Run();
  });
  if (!ok) return false;
  // The ids reach *head only after success, so a failed insert leaves it as the caller made it.
  head->content_id = content_oid;
  head->id = head_oid;
  return true;
}

// Null content leaves the body row alone. The owner, group and content id are not written, as an
// edit does not change them.
bool CDocumentStore::DbUpdateDocument(const CDocumentInfo& head, const std::string_view* content) {
  return RunWriteTransaction(database_, "updating a document", [&](CSqliteConnection* c) {
    if (content != nullptr) {
      CSqliteStatement update =
          c->Prepare("UPDATE DOCUMENT_CONTENT_RECORD SET content = ?2 WHERE oid = ?1");
      update.BindInt(1, head.content_id).BindBytes(2, *content);
      if (!update.Run()) return false;
    }
    CSqliteStatement update = c->Prepare(
        "UPDATE DOCUMENT_INDEX_RECORD SET state = ?2, date = ?3,"
        " last_update = ?4, tag = ?5, _title = ?6 WHERE oid = ?1");
    update.BindInt(1, head.id).BindInt(2, head.state);
    update.BindUnsigned(3, head.date).BindUnsigned(4, head.last_update);
    update.BindInt(5, head.tag).BindBytes(6, head.title);
    // Changes() refers to the index update just run. It must have hit one row, so an id without an
    // index row is reported as a failure.
    return update.Run() && c->Changes() == 1;
  });
}

// Leaves both dates alone, so a change of state does not reorder the documents at the next load.
bool CDocumentStore::DbSetDocumentState(int32_t id, int32_t state, int32_t tag) {
  return RunWriteTransaction(database_, "setting a document's state", [&](CSqliteConnection* c) {
    CSqliteStatement update = c->Prepare(
        "UPDATE DOCUMENT_INDEX_RECORD SET state = ?2, tag = ?3 WHERE oid = "
        "?1");
    update.BindInt(1, id).BindInt(2, state).BindInt(3, tag);
    return update.Run() && c->Changes() == 1;
  });
}

bool CDocumentStore::DbSetLastUpdate(int32_t id, PackedTime time) {
  return RunWriteTransaction(database_, "dating a document", [&](CSqliteConnection* c) {
    CSqliteStatement update =
        c->Prepare("UPDATE DOCUMENT_INDEX_RECORD SET last_update = ?2 WHERE oid = ?1");
    update.BindInt(1, id).BindUnsigned(2, time);
    return update.Run();
  });
}

// A missing row and a failed read both give false, and *content is then left untouched.
bool CDocumentStore::DbReadContent(int32_t content_id, std::string* content) {
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return false;
  bool found;
  {
    CSqliteStatement read =
        connection->Prepare("SELECT content FROM DOCUMENT_CONTENT_RECORD WHERE oid = ?1");
    read.BindInt(1, content_id);
    found = read.Step() == Result::kRow;
    if (found) *content = read.ColumnBytes(0);
  }
  transaction.Commit();
  return found;
}

bool CDocumentStore::DbInsertComment(CCommentInfo* comment) {
  int32_t oid = 0;
  bool ok = RunWriteTransaction(database_, "inserting a comment", [&](CSqliteConnection* c) {
    oid = NextObjectId(c);
    CSqliteStatement insert = c->Prepare(
        "INSERT INTO DOCUMENT_COMMENT_RECORD (oid, document_id, user_id, "
        "date,"
        " last_update, _content) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.BindInt(1, oid).BindInt(2, comment->document_id);
    insert.BindInt(3, comment->user_id).BindUnsigned(4, comment->date);
    insert.BindUnsigned(5, comment->last_update);
    insert.BindBytes(6, comment->content);
    return oid != 0 && insert.Run();
  });
  // The id is handed back only once the row has been stored; AddComment needs it to attach the
  // images.
  if (ok) comment->id = oid;
  return ok;
}

bool CDocumentStore::DbUpdateComment(int32_t document_id, int32_t comment_id,
                                     std::string_view content, PackedTime now) {
  // Runs its own transaction so that two failures can be told apart: a statement that fails is
  // reported, while one that runs but matches no row gives a quiet false.
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  if (ok) {
    CSqliteStatement update = connection->Prepare(
        "UPDATE DOCUMENT_COMMENT_RECORD SET _content = ?3, last_update = ?4"
        " WHERE oid = ?2 AND document_id = ?1");
    update.BindInt(1, document_id).BindInt(2, comment_id);
    update.BindBytes(3, content).BindUnsigned(4, now);
    ok = update.Run();
  }
  // A comment of another document is not touched and reports failure.
  bool changed = ok && connection->Changes() == 1;
  if (changed && transaction.Commit()) return true;
  if (!ok) database_->ReportFailure(connection, "updating a comment");
  return false;
}

bool CDocumentStore::DbRemoveComment(int32_t document_id, int32_t comment_id) {
  // Separates a failed statement from an unmatched one in the same way as DbUpdateComment.
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  bool ok = transaction.IsActive();
  if (ok) {
    CSqliteStatement remove = connection->Prepare(
        "DELETE FROM DOCUMENT_COMMENT_RECORD WHERE oid = ?2 AND document_id = "
        "?1");
    remove.BindInt(1, document_id).BindInt(2, comment_id);
    ok = remove.Run();
  }
  bool changed = ok && connection->Changes() == 1;
  if (changed && transaction.Commit()) return true;
  if (!ok) database_->ReportFailure(connection, "removing a comment");
  return false;
}

// Both ids must fit together, so a comment asked for under another document is not found. *comment
// is written only when the result is true.
bool CDocumentStore::DbGetComment(CCommentInfo* comment, int32_t document_id, int32_t comment_id) {
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return false;
  bool found;
  {
    CSqliteStatement read = connection->Prepare(
        "SELECT user_id, date, last_update, _content FROM "
        "DOCUMENT_COMMENT_RECORD"
        " WHERE oid = ?2 AND document_id = ?1");
    read.BindInt(1, document_id).BindInt(2, comment_id);
    found = read.Step() == Result::kRow;
    if (found) {
      comment->document_id = document_id;
      comment->id = comment_id;
      comment->user_id = read.ColumnInt(0);
      comment->date = read.ColumnUnsigned(1);
      comment->last_update = read.ColumnUnsigned(2);
      comment->content = read.ColumnBytes(3);
    }
  }
  transaction.Commit();
  return found;
}

namespace {

// Reads a kept count instead of counting comment rows; no row means 0. It runs inside the caller's
// transaction, so DbListComments gets the count and the page from the same state of the database.
int32_t ReadCommentCount(CSqliteConnection* connection, int32_t document_id) {
  CSqliteStatement read =
      connection->Prepare("SELECT n FROM DOCUMENT_COMMENT_COUNT WHERE document_id = ?1");
  read.BindInt(1, document_id);
  return read.Step() == Result::kRow ? read.ColumnInt(0) : 0;
}

}  // namespace

// The page is read from the nearer end of the document's comments, so the
// last page of a long topic costs what the first one does.
int32_t CDocumentStore::DbListComments(int32_t document_id, std::vector<CCommentInfo>* rows,
                                       int32_t start, int32_t count) {
  rows->clear();
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return 0;
  const int32_t total = ReadCommentCount(connection, document_id);
  // A negative start is cut off, not shifted: start -5 with count 10 gives first 0 and end 5, so
  // five rows.
  const int64_t first = std::max<int64_t>(start, 0);
  // Summed in 64 bits against overflow and held to the total. A page beyond the last comment
  // leaves first >= end; no list query is run and the total is still returned.
  const int64_t end = std::min<int64_t>(int64_t{start} + count, total);
  if (first < end) {
    // Compares how many rows each direction would skip. With 95 comments, start 90 and count 10,
    // end is 95: reading backwards skips 0 and forwards 90, so it reads backwards with limit 5 and
    // offset 0. For start 0 it would skip 85 backwards, so it reads forwards.
    const bool from_the_end = total - end < first;
    // Both orders use oid to break equal dates and are exact mirrors; otherwise a comment could
    // appear on two pages or on none when the direction changes.
    CSqliteStatement list =
        connection->Prepare(from_the_end ? "SELECT oid, user_id, date, last_update, _content"
                                           " FROM DOCUMENT_COMMENT_RECORD WHERE document_id = ?1"
                                           " ORDER BY date DESC, oid DESC LIMIT ?2 OFFSET ?3"
                                         : "SELECT oid, user_id, date, last_update, _content"
                                           " FROM DOCUMENT_COMMENT_RECORD WHERE document_id = ?1"
                                           " ORDER BY date, oid LIMIT ?2 OFFSET ?3");
    list.BindInt(1, document_id);
    list.BindInt64(2, end - first);
    list.BindInt64(3, from_the_end ? total - end : first);
    Result result;
    while ((result = list.Step()) == Result::kRow) {
      CCommentInfo comment;
      comment.document_id = document_id;
      comment.id = list.ColumnInt(0);
      comment.user_id = list.ColumnInt(1);
      comment.date = list.ColumnUnsigned(2);
      comment.last_update = list.ColumnUnsigned(3);
      comment.content = list.ColumnBytes(4);
      rows->push_back(std::move(comment));
    }
    // A broken read returns no part of a page: the rows are cleared and the total is given as 0.
    if (result == Result::kError) {
      rows->clear();
      return 0;
    }
    // Rows read from the end came newest first; callers get the oldest first in either case.
    if (from_the_end) std::reverse(rows->begin(), rows->end());
  }
  transaction.Commit();
  return total;
}

int32_t CDocumentStore::DbCountComments(int32_t document_id) {
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  if (!transaction.IsActive()) return 0;
  int32_t count = ReadCommentCount(connection, document_id);
  transaction.Commit();
  return count;
}

void CDocumentStore::DbGetCommentSummaries(std::vector<CCommentSummary>* rows,
                                           const std::vector<int32_t>& document_ids) {
  // Gives one row for each id asked for, in the same order and with repeats kept, so callers can
  // match the two by position. If no transaction could be opened, the rows carry only their
  // document ids.
  rows->clear();
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kRead);
  for (int32_t id : document_ids) {
    CCommentSummary row;
    row.document_id = id;
    if (transaction.IsActive()) {
      // The last comment is the one created last, not the one edited last; both subqueries use the
      // same order and so speak of the same comment. Without comments they yield NULL, which
      // SQLite reads as 0.
      CSqliteStatement read = connection->Prepare(
          "SELECT (SELECT n FROM DOCUMENT_COMMENT_COUNT WHERE document_id = ?1),"
          " (SELECT user_id FROM DOCUMENT_COMMENT_RECORD"
          "   WHERE document_id = ?1 ORDER BY date DESC, oid DESC LIMIT 1),"
          " (SELECT last_update FROM DOCUMENT_COMMENT_RECORD"
          "   WHERE document_id = ?1 ORDER BY date DESC, oid DESC LIMIT 1)");
      read.BindInt(1, id);
      if (read.Step() == Result::kRow) {
        row.count = read.ColumnInt(0);
        row.last_user_id = read.ColumnInt(1);
        row.last_update = read.ColumnUnsigned(2);
      }
    }
    rows->push_back(row);
  }
  if (transaction.IsActive()) transaction.Commit();
}

// Needs the caller's open write transaction. Deletes a document's comments, body and index row and
// appends the image owners: document 7 with comments 12 and 15 adds three, the document first and
// then the two comments.
bool CDocumentStore::RemoveDocumentRows(CSqliteConnection* connection, int32_t id,
                                        int32_t content_id, std::vector<ResourceOwner>* owners) {
  std::vector<ResourceOwner> found = {{kOwnerDocument, id}};
  {
    // The comment ids must be read before the delete, as afterwards nothing would tell which
    // images belonged to them. An error here returns before anything is deleted.
    CSqliteStatement comments = connection->Prepare(
        "SELECT oid FROM DOCUMENT_COMMENT_RECORD WHERE document_id = ?1"
        " ORDER BY oid");
    comments.BindInt(1, id);
    Result result;
    while ((result = comments.Step()) == Result::kRow)
      found.emplace_back(kOwnerComment, comments.ColumnInt(0));
    if (result == Result::kError) return false;
  }
  bool ok;
  {
    CSqliteStatement remove =
        connection->Prepare("DELETE FROM DOCUMENT_COMMENT_RECORD WHERE document_id = ?1");
    remove.BindInt(1, id);
    ok = remove.Run();
  }
  if (ok) {
    CSqliteStatement remove =
        connection->Prepare("DELETE FROM DOCUMENT_CONTENT_RECORD WHERE oid = ?1");
    remove.BindInt(1, content_id);
    ok = remove.Run();
  }
  if (ok) {
    CSqliteStatement remove =
        connection->Prepare("DELETE FROM DOCUMENT_INDEX_RECORD WHERE oid = ?1");
    remove.BindInt(1, id);
    ok = remove.Run();
  }
  // Owners are passed on only when every delete has worked, so a document that could not be
  // removed does not lose its images.
  if (ok) owners->insert(owners->end(), found.begin(), found.end());
  return ok;
}

bool CDocumentStore::DbRemoveDocument(int32_t id, std::vector<ResourceOwner>* owners) {
  // Collected apart from *owners because the transaction can still fail after the rows were
  // deleted; the caller's list grows only when the whole step has succeeded.
  std::vector<ResourceOwner> found;
  bool ok = RunWriteTransaction(database_, "removing a document", [&](CSqliteConnection* c) {
    CSqliteStatement read =
        c->Prepare("SELECT content_id FROM DOCUMENT_INDEX_RECORD WHERE oid = ?1");
    read.BindInt(1, id);
    if (read.Step() != Result::kRow) return false;
    int32_t content_id = read.ColumnInt(0);
    return RemoveDocumentRows(c, id, content_id, &found);
  });
  if (ok) owners->insert(owners->end(), found.begin(), found.end());
  return ok;
}

// select_heads has to return the oid and the content id, in that order, and take the key as ?1.
// With with_user_comments the same key is also used as a user id, so the flag fits only a
// selection by user.
bool CDocumentStore::DbRemoveDocumentsWhere(const char* select_heads, int32_t key,
                                            bool with_user_comments,
                                            std::vector<ResourceOwner>* owners) {
  CSqliteConnection* connection = database_->ThreadConnection();
  CSqliteTransaction transaction(connection, CSqliteTransaction::kWrite);
  if (!transaction.IsActive()) {
    database_->ReportFailure(connection, "removing documents");
    return false;
  }
  bool ok = true;
  // The heads are read to the end before any delete, so rows are not removed from the table while
  // the select is still walking it.
  std::vector<std::pair<int32_t, int32_t>> heads;  // (oid, content id)
  {
    CSqliteStatement select = connection->Prepare(select_heads);
    select.BindInt(1, key);
    Result result;
    while ((result = select.Step()) == Result::kRow)
      heads.emplace_back(select.ColumnInt(0), select.ColumnInt(1));
    ok = result == Result::kDone;
  }
  // One document that fails does not stop the others.
  for (const auto& [id, content_id] : heads)
    ok = RemoveDocumentRows(connection, id, content_id, owners) && ok;
  // Comments on the documents removed above are already gone, so this finds only those under
  // remaining documents and names no comment twice.
  if (with_user_comments) {
    std::vector<int32_t> comments;
    {
      CSqliteStatement select = connection->Prepare(
          "SELECT oid FROM DOCUMENT_COMMENT_RECORD WHERE user_id = ?1"
          " ORDER BY oid");
      select.BindInt(1, key);
      while (select.Step() == Result::kRow) comments.push_back(select.ColumnInt(0));
    }
    CSqliteStatement remove =
        connection->Prepare("DELETE FROM DOCUMENT_COMMENT_RECORD WHERE user_id = ?1");
    remove.BindInt(1, key);
    // The ids were read beforehand, but they count as owners to release only if the delete went
    // through.
    if (remove.Run()) {
      for (int32_t comment : comments) owners->emplace_back(kOwnerComment, comment);
    } else {
      ok = false;
    }
  }
  if (!ok) database_->ReportFailure(connection, "removing documents");
  // The commit is tried even after a failure, which keeps the removals that worked; the result is
  // true only if every step and the commit succeeded.
  return transaction.Commit() && ok;
}

}  // namespace vorn
