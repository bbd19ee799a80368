/*
 * Runs CDocumentStore against a database and an upload folder on disk, together with the
 * CResourceStore and CTagDictionary it is given. Restart() builds the three in dependency order
 * over one database. The tests then change documents through docs_ and compare listings, tag uses,
 * image files and raw row counts with what the change should leave. Several call Restart() again
 * midway, so that what was kept in memory is checked against what the tables give back. A fake
 * clock that advances on each reading gives successive changes distinct times, so orders by
 * activity have no ties.
 */
#include "server/store/document_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "server/store/resource_store.h"
#include "server/store/tag_dictionary.h"
#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

// The kinds serve in two places: as the last argument of CreateDocument() and as bits of the
// stored state, so a plain article made public has the state kDocumentPublic | kArticle.
constexpr int32_t kArticle = kDocumentKindArticle;
constexpr int32_t kTopic = kDocumentKindTopic;

// Owns the three stores and the clock. Creation goes through docs_, while images_ and tags_ let a
// test look at side effects that the document store does not report itself.
class DocumentStoreTest : public SystemDatabaseTest {
 protected:
  // The folder has to exist before Restart(), which hands its path to the image store and asserts
  // that the store initializes.
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    ASSERT_TRUE(CreateFolder(folder_.Path("upload")));
    Restart();
  }
  // Loads the stores in the server's order, with a clock that moves one
  // second per reading (times from 2042 on, so bit 31 is set).
  void Restart() {
    // Dependents go first: docs_ was given pointers to the other two, and all three were given
    // db_. None may outlive what it points to, so they are gone before Reopen() deals with the
    // database.
    docs_.reset();
    tags_.reset();
    images_.reset();
    Reopen();
    images_ = std::make_unique<CResourceStore>(db_.get(), folder_.Path("upload/"));
    ASSERT_TRUE(images_->Initialize());
    tags_ = std::make_unique<CTagDictionary>(db_.get());
    ASSERT_TRUE(tags_->Load());
    docs_ = std::make_unique<CDocumentStore>(db_.get(), images_.get(), tags_.get());
    // The clock is set before Load(), so no reading can come from the real time. now_ is not reset
    // here: times after a restart go on rising, and a later change still sorts above the earlier
    // ones.
    docs_->SetClockForTesting([this] { return ++now_; });
    ASSERT_TRUE(docs_->Load());
    // Purging has to wait for docs_->Load(), because the uses are counted from the loaded
    // documents. Done earlier, it would find no uses and drop tags that documents still carry.
    tags_->PurgeUnused();
  }
  // Gives the new id, or 0 when the article was refused. The state is passed without the kind,
  // which goes in as the last argument.
  int32_t Article(int32_t user, int32_t state, const char* tag = "") {
    return docs_->CreateDocument(user, 0, "title", "<p>body</p>", tag, state, {}, kArticle);
  }
  // Keeps the order of the rows, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<int32_t> Ids(const std::vector<CDocumentInfo>& rows) {
    std::vector<int32_t> ids;
    for (const CDocumentInfo& row : rows) ids.push_back(row.id);
    return ids;
  }
  // Stores three bytes as a PNG with no owner, as a picture is before a document or comment takes
  // it. The kind is stated here, so the bytes need not be a real picture.
  int32_t ImageUpload() { return images_->AddResource("img", 3, kImagePng, kOwnerNone, 0); }
  // Looks for the file on disk, not for a database row. The path includes the kind, so this works
  // for pictures made by ImageUpload().
  bool HasImage(int32_t id) {
    return FileExists(GetResourceFilePath(folder_.Path("upload/"), id, kImagePng));
  }

  // With the top bit set, a time read as a signed 32-bit number would be negative; orders and
  // comparisons of dates have to hold for such values too.
  PackedTime now_ = 0x80000000u;  // 2042
  // The declaration order matters: members are destroyed in reverse, so docs_ goes before the
  // tags_ and images_ it was given.
  std::unique_ptr<CResourceStore> images_;
  std::unique_ptr<CTagDictionary> tags_;
  std::unique_ptr<CDocumentStore> docs_;
};

// Owner 0 lists the public articles of all users. With an owner, value -1 gives his own plus the
// public ones of others; another value keeps his own articles whose state under the mask equals
// it, so 0 with mask 0 keeps all of his. For user 2 and "news" with -1, a4 is his own and a1 is
// public, while a2 is private to user 1 and stays out.
TEST_F(DocumentStoreTest, ListRulesTable) {
  // Created oldest first; lists run newest first.
  int32_t a1 = Article(1, kDocumentPublic, "news");            // public, user 1
  int32_t a2 = Article(1, 0, "news");                          // private, user 1
  int32_t a3 = Article(2, kDocumentPublic | kDocumentLocked);  // public, user 2
  int32_t a4 = Article(2, 0, "news");                          // private, user 2
  int32_t a5 = Article(1, kDocumentPublic);                    // public, user 1
  int32_t news = tags_->GetTagId("news", false);
  ASSERT_TRUE(a1 && a2 && a3 && a4 && a5);

  // The result counts matches, not returned rows: start 2 with count 2 gives two rows but 4. A
  // negative count uses its absolute value as the page size and stops counting one match past the
  // page, enough to know that more follow: start 0 with -2 gives 0 + 2 + 1 = 3 of the 4 matches.
  struct Case {
    const char* what;
    int32_t owner, tag, start, count, value, mask;
    std::vector<int32_t> rows;
    int32_t matches;
  } cases[] = {
      {"public, all users", 0, 0, 0, 10, 0, 0, {a5, a3, a1}, 3},
      {"public with state filter", 0, 0, 0, 10, kDocumentLocked, kDocumentLocked, {a3}, 1},
      {"public by tag", 0, news, 0, 10, 0, 0, {a1}, 1},
      {"own and public (-1)", 1, 0, 0, 10, -1, 0, {a5, a3, a2, a1}, 4},
      {"own and public by tag", 2, news, 0, 10, -1, 0, {a4, a1}, 2},
      {"own only", 1, 0, 0, 10, 0, 0, {a5, a2, a1}, 3},
      {"own, public ones", 1, 0, 0, 10, kDocumentPublic, kDocumentPublic, {a5, a1}, 2},
      {"own by an unused tag", 1, 777, 0, 10, -1, 0, {}, 0},
      {"second page", 1, 0, 2, 2, -1, 0, {a2, a1}, 4},
      {"start beyond the end", 1, 0, 9, 2, -1, 0, {}, 4},
      {"negative count stops after the page", 1, 0, 0, -2, -1, 0, {a5, a3}, 3},
      {"negative count, later page", 1, 0, 1, -2, -1, 0, {a3, a2}, 4},
      {"count 0 counts all", 0, 0, 0, 0, 0, 0, {}, 3},
  };
  // One vector serves all cases, so a listing must replace what it held; the cases that expect no
  // rows would otherwise see those of the case before.
  std::vector<CDocumentInfo> rows;
  for (const Case& c : cases) {
    EXPECT_EQ(docs_->ListArticles(&rows, c.owner, c.tag, c.start, c.count, c.value, c.mask),
              c.matches)
        << c.what;
    EXPECT_EQ(Ids(rows), c.rows) << c.what;
  }
}

// The list starts as c, b, a. The comment makes it a, c, b, and the edit then makes it b, a, c, so
// both kinds of activity have to count for the final order.
TEST_F(DocumentStoreTest, ActivityOrderSurvivesARestart) {
  int32_t a = Article(1, kDocumentPublic);
  int32_t b = Article(1, kDocumentPublic);
  int32_t c = Article(1, kDocumentPublic);
  std::vector<CDocumentInfo> rows;
  docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0);
  EXPECT_EQ(Ids(rows), (std::vector<int32_t>{c, b, a}));
  ASSERT_NE(docs_->AddComment(a, 2, "first!", {}), 0);             // a to the top
  ASSERT_TRUE(docs_->UpdateArticle(b, "b2", "new body", "", {}));  // then b
  docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0);
  EXPECT_EQ(Ids(rows), (std::vector<int32_t>{b, a, c}));
  EXPECT_EQ(rows[0].title, "b2");
  EXPECT_EQ(rows[0].state & kDocumentEdited, kDocumentEdited);
  EXPECT_EQ(rows[0].date, rows[0].last_update);  // an edit re-dates it

  // The order must now come from stored times. Had the comment on a or the edit of b moved them in
  // memory alone, c would be back on top.
  Restart();
  docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0);
  EXPECT_EQ(Ids(rows), (std::vector<int32_t>{b, a, c}));
  CDocumentInfo head;
  std::string body;
  // Starts at -1 so that the expected 0 proves the count was written.
  int32_t comments = -1;
  ASSERT_TRUE(docs_->GetArticle(b, &head, &body, &comments));
  EXPECT_EQ(body, "new body");
  EXPECT_EQ(comments, 0);
  ASSERT_TRUE(docs_->GetArticle(a, &head, &body, &comments));
  EXPECT_EQ(comments, 1);
}

// Empty text has to be stored as an empty value: a NULL title would be a different thing to the
// queries, hence the row count at the end.
TEST_F(DocumentStoreTest, EmptyTextsReadBackEmpty) {
  int32_t id = docs_->CreateDocument(3, 0, "", "", "", 0, {}, kArticle);
  ASSERT_NE(id, 0);
  Restart();
  CDocumentInfo head;
  // Filled beforehand, so a call that succeeds without touching the body is noticed.
  std::string body = "x";
  ASSERT_TRUE(docs_->GetArticle(id, &head, &body, nullptr));
  EXPECT_EQ(head.title, "");
  EXPECT_EQ(body, "");
  EXPECT_EQ(QueryInt("SELECT count(*) FROM DOCUMENT_INDEX_RECORD WHERE _title IS NULL"), 0);
}

// Group 0 holds the public topics. They appear among the recent topics whichever groups are asked
// for, which is why {5} yields both g5 and pub.
TEST_F(DocumentStoreTest, TopicsRecentTopicsAndOwners) {
  int32_t pub = docs_->CreateDocument(1, 0, "t", "c", "", 0, {}, kTopic);
  int32_t g5 = docs_->CreateDocument(2, 5, "t", "c", "", 0, {}, kTopic);
  int32_t g6 = docs_->CreateDocument(3, 6, "t", "c", "", kDocumentLocked, {}, kTopic);
  std::vector<CDocumentInfo> rows;
  EXPECT_EQ(docs_->ListTopics(&rows, 5, 0, 0, 10), 1);
  EXPECT_EQ(Ids(rows), std::vector<int32_t>{g5});
  EXPECT_EQ(docs_->ListRecentTopics(&rows, {5}, 10), 2);
  EXPECT_EQ(Ids(rows), (std::vector<int32_t>{g5, pub}));
  // Three topics qualify here, yet the result is 1: counting stops one match past the page, and
  // the page is empty.
  EXPECT_EQ(docs_->ListRecentTopics(&rows, {5, 6}, 0), 1);
  int32_t group = -1, state = -1;
  EXPECT_EQ(docs_->GetTopicOwner(g6, &group, &state), 3);
  EXPECT_EQ(group, 6);
  EXPECT_EQ(state & kDocumentLocked, kDocumentLocked);
  // For an unknown topic the group is left as it was, while the state is set to 0; the state still
  // held the locked bit from the call before, so the 0 was really written.
  group = 42;
  EXPECT_EQ(docs_->GetTopicOwner(999, &group, &state), 0);
  EXPECT_EQ(group, 42);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(docs_->GetArticleOwner(pub, &state), 0);  // a topic is no article
  EXPECT_FALSE(docs_->UpdateArticle(pub, "x", "y", "", {}));
  EXPECT_TRUE(docs_->UpdateTopicHeader(pub, "renamed", ""));
  CDocumentInfo head;
  int32_t replies = -1;
  ASSERT_TRUE(docs_->GetTopicInfo(pub, &head, &replies));
  EXPECT_EQ(head.title, "renamed");
  EXPECT_TRUE(docs_->RemoveTopic(g5));
  EXPECT_FALSE(docs_->RemoveTopic(g5));
}

// Comments are paged oldest first, and the result is the total: start 1 of three comments returns
// c2 and c3 but answers 3. Changes name both document and comment, and a pair that does not belong
// together is refused.
TEST_F(DocumentStoreTest, CommentsPagesSummariesAndForeignIds) {
  int32_t doc = Article(1, kDocumentPublic);
  int32_t other = Article(1, kDocumentPublic);
  int32_t c1 = docs_->AddComment(doc, 2, "one", {});
  int32_t c2 = docs_->AddComment(doc, 3, "two", {});
  int32_t c3 = docs_->AddComment(doc, 4, "three", {});
  EXPECT_EQ(docs_->AddComment(999, 2, "nowhere", {}), 0);
  std::vector<CCommentInfo> rows;
  EXPECT_EQ(docs_->DbListComments(doc, &rows, 1, 5), 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, c2);
  EXPECT_EQ(rows[1].content, "three");

  CCommentInfo comment;
  PackedTime created = 0;
  ASSERT_TRUE(docs_->DbGetComment(&comment, doc, c1));
  created = comment.date;
  EXPECT_EQ(docs_->UpdateComment(doc, c1, "one, edited", {}), c1);
  ASSERT_TRUE(docs_->DbGetComment(&comment, doc, c1));
  EXPECT_EQ(comment.date, created);  // an edit keeps the comment's date
  EXPECT_GT(comment.last_update, created);
  // Comment ids of another document change nothing.
  EXPECT_EQ(docs_->UpdateComment(other, c1, "hijack", {}), 0);
  EXPECT_FALSE(docs_->DbGetComment(&comment, other, c1));
  EXPECT_FALSE(docs_->RemoveComment(other, c2));
  EXPECT_TRUE(docs_->RemoveComment(doc, c2));

  // Summaries come in the order of the ids asked for, and a document without comments still gets
  // its entry, with zeros.
  std::vector<CCommentSummary> summaries;
  docs_->DbGetCommentSummaries(&summaries, {other, doc});
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].count, 0);
  EXPECT_EQ(summaries[0].last_user_id, 0);
  EXPECT_EQ(summaries[1].count, 2);
  EXPECT_EQ(summaries[1].last_user_id, 4);  // newest by date: c3
  (void)c3;
}

// User 7 leaves in two ways: his article goes with the comment user 8 wrote on it, and his own
// comment goes from user 8's article, which stays with the comment of user 9.
TEST_F(DocumentStoreTest, RemovingAUserCascadesToCommentsElsewhere) {
  int32_t mine = Article(7, kDocumentPublic);
  int32_t theirs = Article(8, kDocumentPublic);
  int32_t image = ImageUpload();
  ASSERT_NE(docs_->AddComment(mine, 8, "on 7's article", {}), 0);
  ASSERT_NE(docs_->AddComment(theirs, 7, "7 writes elsewhere", {image}), 0);
  ASSERT_NE(docs_->AddComment(theirs, 9, "9 writes", {}), 0);
  // Gives up pictures nobody owns. This one is attached to the comment and must survive, so its
  // later disappearance can be put down to the removal of the user.
  ASSERT_TRUE(images_->RemoveUnattached({image}));  // the session ended
  ASSERT_TRUE(HasImage(image));
  CDocumentInfo before;
  ASSERT_TRUE(docs_->GetArticle(theirs, &before, nullptr, nullptr));

  EXPECT_TRUE(docs_->RemoveDocumentsOfUser(7));
  EXPECT_FALSE(HasImage(image));
  std::vector<CDocumentInfo> rows;
  docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0);
  EXPECT_EQ(Ids(rows), std::vector<int32_t>{theirs});
  CDocumentInfo after;
  int32_t comments = 0;
  ASSERT_TRUE(docs_->GetArticle(theirs, &after, nullptr, &comments));
  EXPECT_EQ(comments, 1);
  // Losing a comment is not activity: the article keeps its time and with it its place in the
  // lists.
  EXPECT_EQ(after.last_update, before.last_update);

  Restart();
  docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0);
  EXPECT_EQ(Ids(rows), std::vector<int32_t>{theirs});
  // What is left is the comment of user 9 and the body of the remaining article; a higher count
  // would mean rows whose document or author is gone.
  EXPECT_EQ(QueryInt("SELECT count(*) FROM DOCUMENT_COMMENT_RECORD"), 1);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM DOCUMENT_CONTENT_RECORD"), 1);
}

// Unlike the removal of a user, this follows the documents and not the people: user 2 commented in
// both topics and loses only the reply inside group 5.
TEST_F(DocumentStoreTest, GroupRemovalKeepsMembersCommentsElsewhere) {
  int32_t in_group = docs_->CreateDocument(1, 5, "t", "c", "", 0, {}, kTopic);
  int32_t pub = docs_->CreateDocument(1, 0, "t", "c", "", 0, {}, kTopic);
  ASSERT_NE(docs_->AddComment(in_group, 2, "reply", {}), 0);
  ASSERT_NE(docs_->AddComment(pub, 2, "reply", {}), 0);
  EXPECT_TRUE(docs_->RemoveDocumentsOfGroup(5));
  CDocumentInfo head;
  int32_t replies = 0;
  EXPECT_FALSE(docs_->GetTopicInfo(in_group, &head, &replies));
  ASSERT_TRUE(docs_->GetTopicInfo(pub, &head, &replies));
  EXPECT_EQ(replies, 1);
}

TEST_F(DocumentStoreTest, TagUsesFollowTheDocuments) {
  int32_t doc = Article(1, 0, "alpha");
  int32_t alpha = tags_->GetTagId("alpha", false);
  EXPECT_EQ(tags_->GetUses(alpha), 1);
  ASSERT_TRUE(docs_->SetArticleState(doc, kDocumentPublic, "beta"));
  int32_t beta = tags_->GetTagId("beta", false);
  EXPECT_EQ(tags_->GetUses(alpha), 0);
  EXPECT_EQ(tags_->GetUses(beta), 1);
  // The current state and tag: true, nothing written.
  FailStatementsStartingWith("UPDATE DOCUMENT_INDEX_RECORD");
  // Updates of the index table fail at this point, so an answer of true shows that none was tried.
  // Passing std::nullopt keeps the present tag.
  EXPECT_TRUE(docs_->SetArticleState(doc, kDocumentPublic, "beta"));
  EXPECT_TRUE(docs_->SetArticleState(doc, kDocumentPublic, std::nullopt));
  // A failed save changes nothing in memory.
  EXPECT_FALSE(docs_->SetArticleState(doc, kArticle, std::nullopt));
  EXPECT_FALSE(docs_->UpdateArticle(doc, "new", "body", "gamma", {}));
  StopFailing();
  CDocumentInfo head;
  ASSERT_TRUE(docs_->GetArticle(doc, &head, nullptr, nullptr));
  // The refused change asked for kArticle without the public bit, so a change applied to memory
  // before saving would show here as a private article.
  EXPECT_EQ(head.state, kDocumentPublic | kArticle);
  EXPECT_EQ(head.tag, beta);
  EXPECT_EQ(head.title, "title");
  // A state without the kind bits keeps the document's kind.
  ASSERT_TRUE(docs_->SetArticleState(doc, kDocumentPublic | kDocumentLocked, std::nullopt));
  ASSERT_TRUE(docs_->GetArticle(doc, &head, nullptr, nullptr));
  EXPECT_EQ(head.GetKind(), kArticle);

  // The next start counts uses from the documents and purges "alpha".
  Restart();
  EXPECT_EQ(tags_->GetUses(beta), 1);
  EXPECT_EQ(tags_->GetTagName(alpha), "");
}

// A tag whose counter or row cannot be saved is refused with the document:
// otherwise the next start hands the same id to another text, and the old
// documents show that text.
TEST_F(DocumentStoreTest, ATagThatCannotBeSavedIsNeverHandedOutTwice) {
  // Already has a saved tag, so the loop can check that a refused tag also leaves an existing
  // document alone.
  int32_t before = Article(1, kDocumentPublic, "before");
  ASSERT_NE(before, 0);
  // A new tag needs two writes, the counter and its own row. Each is made to fail by itself, since
  // either one missing is enough to lose the id at the next start.
  for (const char* failing : {"UPDATE CONST_VARIABLE", "INSERT INTO TAG_RECORD"}) {
    SCOPED_TRACE(failing);
    FailStatementsStartingWith(failing);
    EXPECT_EQ(Article(1, kDocumentPublic, "old"), 0);
    EXPECT_FALSE(docs_->UpdateArticle(before, "t", "c", "old", {}));
    EXPECT_FALSE(docs_->SetArticleState(before, kDocumentPublic, "old"));
    // The refused tag must not linger in memory either, or the next document would use an id that
    // has no row.
    EXPECT_EQ(tags_->GetTagId("old", false), 0);
    StopFailing();
  }
  int32_t old_doc = Article(1, kDocumentPublic, "old");
  ASSERT_NE(old_doc, 0);
  CDocumentInfo head;
  ASSERT_TRUE(docs_->GetArticle(before, &head, nullptr, nullptr));
  EXPECT_EQ(tags_->GetTagName(head.tag), "before");

  // Only a restart reads the counter back. If it lagged behind, "new" would get the id of "old",
  // and old_doc would show the wrong text.
  Restart();
  int32_t new_doc = Article(2, kDocumentPublic, "new");
  ASSERT_NE(new_doc, 0);
  ASSERT_TRUE(docs_->GetArticle(old_doc, &head, nullptr, nullptr));
  EXPECT_EQ(tags_->GetTagName(head.tag), "old");
  ASSERT_TRUE(docs_->GetArticle(new_doc, &head, nullptr, nullptr));
  EXPECT_EQ(tags_->GetTagName(head.tag), "new");
  // The difference is 0 exactly when no id occurs twice: three rows with the ids 1, 2, 2 would
  // give 3 - 2 = 1.
  EXPECT_EQ(QueryInt("SELECT count(*) - count(DISTINCT id) FROM TAG_RECORD"), 0);
  EXPECT_GE(QueryInt("SELECT value FROM CONST_VARIABLE WHERE id = 11"),
            QueryInt("SELECT max(id) FROM TAG_RECORD"));
}

// The picture i3 has two owners, the article and its comment. An update replaces the article's
// whole list, so leaving out i2 deletes that file; removing the article later takes the comment
// along, and i3 loses both owners at once.
TEST_F(DocumentStoreTest, ImagesFollowDocumentsAndComments) {
  int32_t i1 = ImageUpload(), i2 = ImageUpload(), i3 = ImageUpload();
  int32_t doc = docs_->CreateDocument(1, 0, "t", "c", "", 0, {i1, i2, i3}, kArticle);
  int32_t comment = docs_->AddComment(doc, 2, "c", {i3});
  ASSERT_TRUE(images_->RemoveUnattached({i1, i2, i3}));
  ASSERT_TRUE(docs_->UpdateArticle(doc, "t", "c", "", {i1, i3}));
  EXPECT_FALSE(HasImage(i2));
  ASSERT_TRUE(HasImage(i1) && HasImage(i3));
  ASSERT_TRUE(docs_->RemoveArticle(doc));  // with its comment
  EXPECT_FALSE(HasImage(i1));
  EXPECT_FALSE(HasImage(i3));
  EXPECT_EQ(QueryInt("SELECT count(*) FROM RESOURCE_OWNER_RECORD"), 0);
  (void)comment;
}

TEST_F(DocumentStoreTest, RecordsOfOtherKindsStayButAreNotLoaded) {
  ASSERT_TRUE(
      ExecRaw("INSERT INTO DOCUMENT_INDEX_RECORD (oid, user_id, group_id, state, tag,"
              " date, last_update, _title, content_id)"
              " VALUES (900000, 1, 0, 50331649, 0, 1, 1, x'', 0)"));
  // Restart() asserts that Load() succeeds, so a record of a foreign kind must be passed over and
  // not treated as an error.
  Restart();
  std::vector<CDocumentInfo> rows;
  EXPECT_EQ(docs_->ListArticles(&rows, 0, 0, 0, 10, 0, 0), 0);
  EXPECT_EQ(docs_->ListTopics(&rows, 0, 0, 0, 10), 0);
  EXPECT_EQ(QueryInt("SELECT count(*) FROM DOCUMENT_INDEX_RECORD"), 1);
  // New documents never reuse an object id of any table.
  EXPECT_NE(Article(1, 0), 900000);
}

// Replies are counted by triggers and paged from the nearer end; public
// articles are ranked as they come, change, move to the top and go. After a
// mix of edits and a restart both answer as a plain model does.
TEST_F(DocumentStoreTest, KeptCountsAndPagesFromEitherEndMatchAModel) {
  // The seed is fixed and the standard defines this generator's output, so a failing run can be
  // repeated step for step.
  std::mt19937 random(11);
  // Gives 0 to n - 1 and needs n above 0; the branches below therefore deal with an empty list
  // before they pick from it.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  const int32_t topic = docs_->CreateDocument(1, 0, "topic", "<p>t</p>", "", 0, {}, kTopic);
  ASSERT_GT(topic, 0);
  std::vector<int32_t> replies;                    // page order
  // Ordered by last activity, not by creation: the back of the vector is the top of the list.
  std::vector<std::pair<int32_t, bool>> articles;  // id, public; oldest first
  // Compares the store with both vectors. ASSERT_* leaves just this lambda, so the steps go on
  // after a failed check.
  auto check = [&](const char* when) {
    // Starts near the front and near the back make the store page from either end. With few
    // replies the fourth from last is negative and is skipped.
    for (int32_t start :
         {0, 1, 9, 10, static_cast<int>(replies.size()) - 4, static_cast<int>(replies.size())}) {
      if (start < 0) continue;
      std::vector<CCommentInfo> rows;
      ASSERT_EQ(docs_->DbListComments(topic, &rows, start, 10),
                static_cast<int32_t>(replies.size()))
          << when;
      std::vector<int32_t> got;
      for (const CCommentInfo& row : rows) got.push_back(row.id);
      // Both ends are clamped to the size: with 7 replies, start 10 gives an empty range, and
      // start 1 gives the six from 1 to 7.
      std::vector<int32_t> want(replies.begin() + std::min<size_t>(start, replies.size()),
                                replies.begin() + std::min<size_t>(start + 10, replies.size()));
      EXPECT_EQ(got, want) << when << " start " << start;
    }
    EXPECT_EQ(docs_->DbCountComments(topic), static_cast<int32_t>(replies.size())) << when;
    std::vector<int32_t> public_ids;  // newest first
    for (auto it = articles.rbegin(); it != articles.rend(); ++it)
      if (it->second) public_ids.push_back(it->first);
    const int public_total = static_cast<int>(public_ids.size());
    // Pages of 4 from the front, the middle, the last article and beyond the end; the total has to
    // be right for each of them, even where no row is returned.
    for (int32_t start : {0, 3, public_total / 2, public_total - 1, public_total + 2}) {
      if (start < 0) continue;
      std::vector<CDocumentInfo> rows;
      ASSERT_EQ(docs_->ListArticles(&rows, 0, 0, start, 4, 0, 0),
                static_cast<int32_t>(public_ids.size()))
          << when;
      std::vector<int32_t> want(
          public_ids.begin() + std::min<size_t>(start, public_ids.size()),
          public_ids.begin() + std::min<size_t>(start + 4, public_ids.size()));
      EXPECT_EQ(Ids(rows), want) << when << " start " << start;
    }
  };
  for (int step = 0; step < 200; ++step) {
    // Of the ten values, 0 to 2 add a reply, 3 removes one, 4 and 5 create an article, 6 sets its
    // visibility, 7 removes it, and 8 and 9 move it to the top. Early steps fall back to adding
    // while a list is empty.
    int what = pick(10);
    if (what < 3 || replies.empty()) {
      int32_t id = docs_->AddComment(topic, 2, "<p>r</p>", {});
      ASSERT_GT(id, 0);
      replies.push_back(id);
    } else if (what < 4) {
      size_t at = pick(static_cast<int>(replies.size()));
      ASSERT_TRUE(docs_->RemoveComment(topic, replies[at]));
      replies.erase(replies.begin() + static_cast<long>(at));
    } else if (what < 6 || articles.empty()) {
      bool shown = pick(2) != 0;
      int32_t id = Article(3, shown ? kDocumentPublic : 0);
      ASSERT_GT(id, 0);
      articles.emplace_back(id, shown);
    } else if (what < 7) {
      size_t at = pick(static_cast<int>(articles.size()));
      bool shown = pick(2) != 0;
      // The model leaves the article where it is: a change of state is not activity, so an article
      // made public again returns to its old place. The state drawn may also be the present one,
      // which must succeed as well.
      ASSERT_TRUE(
          docs_->SetArticleState(articles[at].first, shown ? kDocumentPublic : 0, std::nullopt));
      articles[at].second = shown;
    } else if (what < 8) {
      size_t at = pick(static_cast<int>(articles.size()));
      ASSERT_TRUE(docs_->RemoveArticle(articles[at].first));
      articles.erase(articles.begin() + static_cast<long>(at));
    } else {
      // A comment or an edit moves the article to the top of its list.
      size_t at = pick(static_cast<int>(articles.size()));
      if (what == 8) {
        ASSERT_GT(docs_->AddComment(articles[at].first, 2, "<p>c</p>", {}), 0);
      } else {
        ASSERT_TRUE(docs_->UpdateArticleHeader(articles[at].first, "t2", ""));
      }
      // A copy, taken before erase() invalidates the element. Private articles move too, which
      // shows once they are made public.
      auto moved = articles[at];
      articles.erase(articles.begin() + static_cast<long>(at));
      articles.push_back(moved);
    }
    // Runs after steps 50, 100, 150 and 200, so an error in the kept counts can be narrowed down
    // to a stretch of 50 edits.
    if (step % 50 == 49) check("during the edits");
  }
  // The lambda reaches docs_ through the fixture, so the last check questions the newly loaded
  // store, whose counts and ranks can come from nothing but the tables.
  Restart();
  check("after a restart");
}

}  // namespace
}  // namespace vorn::test
