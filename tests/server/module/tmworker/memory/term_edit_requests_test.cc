/*
 * Runs the term edit requests (store, update, remove, confirm and upload) against real term bases
 * and checks both the reply text and the records left behind. TermEditTest sends the queries
 * through Run, which keeps a refusal with a message apart from a request that fails outright. A
 * store replies with the record's id, and the tests use that id to find the record again after
 * later edits. The rights table at the end builds a new base for each combination, so its cases
 * cannot influence one another.
 */
#include "server/module/tmworker/memory/term_edit_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/module/tmworker/engine/term_database.h"
#include "server/module/tmworker/engine/term_database_set.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "tests/support/upload_payload.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kAlice;
using test::kBob;

using TermEdit = EditAnswer (*)(CTermDatabaseSet&, uint32_t, std::string_view, uint32_t,
                                CJournaledEdit*);

class TermEditTest : public ::testing::Test {
 protected:
  // base_ refers to a base held by terms_. Members are initialised in declaration order, so terms_
  // must stay declared before base_.
  TermEditTest() : base_(*terms_.Create(0, 1)) {}

  // An answer without a value becomes "<error>", so tables can list it beside the message texts.
  // The last argument, the journaled edit, is left null here.
  std::string Run(TermEdit edit, uint32_t user, const std::string& payload) {
    EditAnswer answer = edit(terms_, user, payload, kStoreLockTimeoutMs, nullptr);
    return answer ? *answer : "<error>";
  }
  // Stores a term and reads its id from the reply: ">12" gives 12, and anything else fails the
  // expectation and gives 0. The texts go into the query as they are, so a caller has to
  // percent-encode spaces itself.
  uint32_t Add(uint32_t user, const std::string& src, const std::string& tar,
               const std::string& extra = "") {
    std::string reply = Run(StoreMT, user, "sl=1&tl=2&src=" + src + "&tar=" + tar + extra);
    EXPECT_EQ(reply[0], '>') << reply;
    return reply[0] == '>' ? static_cast<uint32_t>(std::stoul(reply.substr(1))) : 0;
  }
  // Null means that the id is gone. The tests call this afresh after an edit instead of keeping
  // the pointer, since an edit can remove the record.
  const TermRecord* ById(uint32_t id) {
    int64_t index = base_.FindRecordById(id);
    return index < 0 ? nullptr : &base_.Record(static_cast<size_t>(index));
  }

  CTermDatabaseSet terms_;
  CTermDatabase& base_;
};

TEST_F(TermEditTest, StoreRefusals) {
  // The second case shows the order of the checks: its languages are wrong too, but asking for a
  // confirmed term ("type=1") without "role=1" is refused first. Blank texts get a message, while
  // a missing parameter gives an error.
  const struct {
    std::string query;
    std::string reply;
  } cases[] = {
      {"sl=1&tl=2&src=a&tar=b&type=1", "无法保存术语。"},
      {"sl=9&tl=9&src=a&tar=b&type=1", "无法保存术语。"},
      {"sl=1&tl=1&src=a&tar=b", "不正确的语言种类。"},
      {"sl=2&tl=1&src=a&tar=b", "不正确的语言种类。"},  // exact pair only
      {"sl=1&tl=2&src=%20%20&tar=b", "不正确的术语。"},
      {"sl=1&tl=2&src=a&tar=%09", "不正确的术语。"},
      {"sl=1&tl=2&src=a", "<error>"},
      {"tl=2&src=a&tar=b", "<error>"},
      {"", "<error>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(StoreMT, kAlice, c.query), c.reply) << c.query;
  }
  // None of the refusals above may leave a record behind.
  EXPECT_EQ(base_.RecordCount(), 0u);
}

TEST_F(TermEditTest, StoreRule) {
  const uint32_t confirmed = Add(kBob, "disk", "cipan", "&type=1&role=1");
  EXPECT_TRUE(ById(confirmed)->IsConfirmed());
  // Another user's confirmed term with the same translation holds it.
  EXPECT_EQ(Add(kAlice, "disk", "cipan"), confirmed);
  // Alice's own term with the same translation holds it, confirmed or not.
  const uint32_t own = Add(kAlice, "disk", "panpian");
  // A different translation is not held by Bob's confirmed term, so Alice gets a record of her
  // own.
  EXPECT_NE(own, confirmed);
  EXPECT_EQ(Add(kAlice, "disk", "panpian"), own);
  // A new translation overwrites Alice's unconfirmed term (note emptied
  // when none is given).
  Add(kAlice, "file", "wenjian", "&note=first");
  const uint32_t file = Add(kAlice, "file", "dangan");
  EXPECT_EQ(ById(file)->translation, u"dangan");
  EXPECT_TRUE(ById(file)->note.empty());
  // The three are Bob's confirmed "disk", Alice's "disk" and her one "file", which was overwritten
  // in place and not doubled.
  EXPECT_EQ(base_.RecordCount(), 3u);
  // Bob's unconfirmed term does not hold Alice's.
  EXPECT_NE(Add(kBob, "file", "dangan"), file);
  EXPECT_EQ(base_.RecordCount(), 4u);
}

TEST_F(TermEditTest, UpdateAndRemoveRights) {
  const uint32_t alice = Add(kAlice, "one", "yi", "&note=n");
  const uint32_t bob = Add(kBob, "two", "er");
  const uint32_t confirmed = Add(kAlice, "three", "san", "&type=1&role=1");
  // The cases run in order on one base. An own unconfirmed term may be changed; a foreign or a
  // confirmed one needs "role=1", and so does "type=1" even on an own term. An unknown id such as
  // 999 is refused whatever the role.
  const struct {
    uint32_t id;
    std::string rights;
    std::string reply;
  } updates[] = {
      {alice, "", ">OK"},
      {bob, "", "无法更新术语。"},
      {confirmed, "", "无法更新术语。"},
      {alice, "&type=1", "无法更新术语。"},
      {bob, "&role=1", ">OK"},
      {999, "&role=1", "无法更新术语。"},
  };
  for (const auto& u : updates) {
    EXPECT_EQ(Run(UpdateMT, kAlice,
                  "sl=1&tl=2&src=new%20word&tar=xin&id=" + std::to_string(u.id) + u.rights),
              u.reply)
        << u.id << u.rights;
  }
  EXPECT_EQ(base_.DecodeTerm(ById(alice)->key), u"new word");
  // The note "n" is gone because the update sent none: an update replaces the note as well.
  EXPECT_TRUE(ById(alice)->note.empty());
  EXPECT_EQ(ById(bob)->owner, kAlice);  // update takes the requester

  const uint32_t bobs_second = Add(kBob, "four", "si");
  // Empty and non-numeric entries in the list are skipped, and so are records Alice has no right
  // to. The reply is ">OK" all the same, so the records have to be looked up to see what was
  // removed.
  EXPECT_EQ(Run(RemoveMT, kAlice,
                "sl=1&tl=2&record=" + std::to_string(bobs_second) + "," +
                    std::to_string(confirmed) + ",," + std::to_string(alice) + ",x"),
            ">OK");
  EXPECT_EQ(ById(alice), nullptr);
  EXPECT_NE(ById(bobs_second), nullptr);
  EXPECT_NE(ById(confirmed), nullptr);
  EXPECT_EQ(Run(RemoveMT, kAlice,
                "sl=1&tl=2&role=1&record=" + std::to_string(bobs_second) + "," +
                    std::to_string(confirmed)),
            ">OK");
  EXPECT_EQ(ById(bobs_second), nullptr);
  EXPECT_EQ(ById(confirmed), nullptr);
  // A list whose one id is 0 names no record at all and is an error, unlike the mixed list above.
  // The next request works without "role" on a record that has been Alice's since the update.
  EXPECT_EQ(Run(ConfirmMT, kAlice, "sl=1&tl=2&record=0"), "<error>");
  EXPECT_EQ(Run(ConfirmMT, kAlice, "sl=1&tl=2&record=" + std::to_string(bob)), ">OK");
  EXPECT_TRUE(ById(bob)->IsConfirmed());
}

using test::UploadPayload;

TEST_F(TermEditTest, Upload) {
  std::vector<TextTriple> entries;
  for (int i = 0; i < 45; ++i) {
    // The digits are plain ASCII, so copying them character by character gives valid UTF-16.
    std::string n = std::to_string(i);
    entries.push_back({u"term" + std::u16string(n.begin(), n.end()), u"shuyu", u""});
  }
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=1&tl=2", entries)), ">OK");
  EXPECT_EQ(base_.RecordCount(), 45u);
  // Uploading the same entries again adds nothing; Alice's own copies hold them.
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=1&tl=2", entries)), ">OK");
  EXPECT_EQ(base_.RecordCount(), 45u);
  // Confirmed upload: the first unconfirmed copy is confirmed, others go.
  Add(kBob, "term0", "shuyu");
  // Bob's store made a second "term0", 46 records in all. Confirming one copy and dropping the
  // other brings the count back to 45.
  EXPECT_EQ(
      Run(UploadMT, kBob, UploadPayload("sl=1&tl=2&type=1&role=1", {{u"term0", u"shuyu", u""}})),
      ">OK");
  EXPECT_EQ(base_.RecordCount(), 45u);
  // Ids start at 1, so id 1 is "term0", the first entry uploaded. The record found under its key
  // is still owned by Alice although Bob sent the confirming upload: confirming does not change
  // the owner.
  const TermRecord& first =
      base_.Record(base_.FindByKey(base_.Record(static_cast<size_t>(base_.FindRecordById(1))).key));
  EXPECT_TRUE(first.IsConfirmed());
  EXPECT_EQ(first.owner, kAlice);

  // The lists here are empty but well formed. The last request shows that such a list alone is
  // accepted, so these two fail because of the missing role and the reversed pair.
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=1&tl=2&type=1", {})), "<error>");
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=2&tl=1", {})), "<error>");
  EXPECT_EQ(Run(UploadMT, kAlice, std::string("sl=1&tl=2\0", 10)), "<error>");
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=1&tl=2", {})), ">OK");
}

TEST_F(TermEditTest, FullTermBase) {
  const std::vector<uint32_t> key = {1};
  // Fills the base to its limit with the unsorted append, all under one key; the content does not
  // matter, just the count.
  for (size_t i = 0; i < kMaxTermRecords; ++i) {
    base_.AppendRecordUnsorted(false, u"x", key, kAlice, 1, nullptr);
  }
  // The same condition is reported in two ways: a store explains it to the user, an upload fails
  // as a whole.
  EXPECT_EQ(Run(StoreMT, kAlice, "sl=1&tl=2&src=a&tar=b"), "术语库记录太多。");
  EXPECT_EQ(Run(UploadMT, kAlice, UploadPayload("sl=1&tl=2", {{u"a", u"b", u""}})), "<error>");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Update and remove of one term by Alice, over owner, confirmation and the
// request's rights.
TEST(TermEditRightsTest, Table) {
  struct Case {
    uint32_t owner;
    bool confirmed;
    std::string rights;
    std::string update_reply;
    bool removed;
  };
  // Points to note: "role=0" counts as no role, "type=1" alone spoils even the update of an own
  // term, and "role=1" overrides both a foreign owner and a confirmation.
  const Case cases[] = {
      {kAlice, false, "", ">OK", true},
      {kAlice, false, "&role=0", ">OK", true},
      {kAlice, false, "&type=1", "无法更新术语。", true},
      {kAlice, true, "", "无法更新术语。", false},
      {kAlice, true, "&role=1", ">OK", true},
      {kBob, false, "", "无法更新术语。", false},
      {kBob, false, "&role=0&type=1", "无法更新术语。", false},
      {kBob, false, "&role=1", ">OK", true},
      {kBob, true, "&role=1&type=1", ">OK", true},
      {kBob, true, "&role=0", "无法更新术语。", false},
  };
  for (const Case& c : cases) {
    for (bool remove : {false, true}) {
      CTermDatabaseSet terms;
      CTermDatabase& base = *terms.Create(0, 1);
      {
        // Limited to this block so that the edit below does not find the base still locked.
        CExclusiveLockGuard guard(base.lock());
        ASSERT_TRUE(guard.Lock(1000));
        std::vector<uint32_t> key;
        base.EncodeTerm(u"word", &key);
        base.AddRecord(c.confirmed, u"ci", key, c.owner, 1, nullptr);
      }
      // The base is new, so its single record has id 1, the id both requests name.
      EditAnswer reply =
          remove ? RemoveMT(terms, kAlice, "sl=1&tl=2&record=1" + c.rights)
                 : UpdateMT(terms, kAlice, "sl=1&tl=2&id=1&src=word&tar=new" + c.rights);
      ASSERT_TRUE(reply);
      if (remove) {
        // The reply is the same whether or not the record went, so the record count has to decide.
        EXPECT_EQ(*reply, ">OK");
        // remove_mt reads no "type": "role" alone decides.
        EXPECT_EQ(base.RecordCount() == 0, c.removed) << c.owner << c.rights;
      } else {
        EXPECT_EQ(*reply, c.update_reply) << c.owner << c.confirmed << c.rights;
        // Compares two truth values: the translation must have changed exactly when the reply says
        // so, which also catches a refused update that wrote something.
        EXPECT_EQ(base.Record(0).translation == u"new", c.update_reply == ">OK");
        EXPECT_EQ(base.Record(0).IsConfirmed(), c.confirmed) << "update_mt keeps the mark";
      }
    }
  }
}

}  // namespace
}  // namespace vorn
