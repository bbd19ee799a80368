/*
 * Checks the translation memory edits (store, update, remove, confirm, upload) by calling them
 * straight on an in-memory set of stores. A fixture owns the set, passes query strings to the
 * edits, and lets the tests compare both the reply and what the store then holds. An edit answers
 * with a text, which is a success mark or a refusal, or with no value, which the helpers show as
 * "<error>". Queries count languages from 1 and stores from 0, so sl=1&tl=2 reaches the store made
 * with 0 and 1.
 */
#include "server/module/tmworker/memory/tm_edit_requests.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/module/tmworker/engine/tm_database.h"
#include "server/module/tmworker/engine/tm_database_set.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "tests/support/upload_payload.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::kAlice;
using test::kBob;

// A memory of English (1) to Chinese (2), or the other way round.
class TmEditTest : public ::testing::Test {
 protected:
  // ById and Texts come through here for stores that are already filled, so Create has to hand
  // back the existing store for a pair it has seen.
  CTMDatabase& Memory(uint16_t source = 0, uint16_t target = 1) {
    return *memories_.Create(source, target);
  }

  std::string Store(uint32_t user, const std::string& query) {
    EditAnswer answer = StoreTM(memories_, user, query);
    return answer ? *answer : "<error>";
  }
  std::string Run(EditAnswer (*edit)(CTMDatabaseSet&, uint32_t, std::string_view, uint32_t,
                                     CJournaledEdit*),
                  uint32_t user, const std::string& query) {
    EditAnswer answer = edit(memories_, user, query, kStoreLockTimeoutMs, nullptr);
    return answer ? *answer : "<error>";
  }

  // Stores "src" -> "tar" and returns the id.
  uint32_t Add(uint32_t user, const std::string& src, const std::string& tar,
               const std::string& extra = "") {
    std::string reply = Store(user, "sl=1&tl=2&src=" + src + "&tar=" + tar + extra);
    EXPECT_EQ(reply[0], '>') << reply;
    // Cuts the mark off the answer, so ">12" gives 12. A refusal has no digit there, so stoul
    // throws and the test fails.
    return static_cast<uint32_t>(std::stoul(reply.substr(1)));
  }

  // The pointer leads into the store itself, so the tests look the record up again after each edit
  // instead of keeping it. Null means the id is gone.
  const TMRecord* ById(uint32_t id, uint16_t source = 0, uint16_t target = 1) {
    CTMDatabase& memory = Memory(source, target);
    int64_t index = memory.FindRecordById(id);
    return index < 0 ? nullptr : &memory.Record(static_cast<size_t>(index));
  }

  std::string Texts(uint32_t id, uint16_t source = 0, uint16_t target = 1) {
    CTMDatabase& memory = Memory(source, target);
    int64_t index = memory.FindRecordById(id);
    if (index < 0) return "<none>";
    std::u16string s;
    std::u16string t;
    memory.GetSourceText(static_cast<size_t>(index), &s);
    memory.GetTargetText(static_cast<size_t>(index), &t);
    // Narrows each UTF-16 unit to one char, so tests that use Texts need ASCII sentences.
    return std::string(s.begin(), s.end()) + "|" + std::string(t.begin(), t.end());
  }

  CTMDatabaseSet memories_;
};

TEST_F(TmEditTest, StoreRightsAndRefusals) {
  Memory();
  struct Case {
    std::string query;
    std::string reply;  // "<id>" stands for any ">%d" answer
  };
  // Type 1 asks for a confirmed record and needs role 1; no role, role 0 or role 2 is refused. A
  // bad language or sentence is refused with a text, while a query that lacks sl or src gives no
  // answer.
  const Case cases[] = {
      {"sl=1&tl=2&src=a%20b&tar=c", "<id>"},
      {"sl=1&tl=2&src=a%20b&tar=c&type=1", "无法保存句子。"},
      {"sl=1&tl=2&src=a%20b&tar=c&type=1&role=0", "无法保存句子。"},
      {"sl=1&tl=2&src=a%20b&tar=c&type=1&role=2", "无法保存句子。"},
      {"sl=1&tl=2&src=a%20b&tar=c&type=1&role=1", "<id>"},
      // The right is checked before the languages.
      {"sl=9&tl=2&src=a&tar=c&type=1", "无法保存句子。"},
      {"sl=1&tl=1&src=a&tar=c", "不正确的语言种类。"},
      {"sl=0&tl=2&src=a&tar=c", "不正确的语言种类。"},
      {"sl=1&tl=3&src=a&tar=c", "不正确的语言种类。"},  // no such memory
      {"sl=1&tl=2&src=%20%09%20&tar=c", "不正确的句子。"},
      {"sl=1&tl=2&src=a&tar=", "不正确的句子。"},
      {"tl=2&src=a&tar=c", "<error>"},
      {"sl=1&tl=2&tar=c", "<error>"},
      {"", "<error>"},
      {"nothing", "<error>"},
  };
  for (const Case& c : cases) {
    std::string reply = Store(kAlice, c.query);
    if (c.reply == "<id>") {
      EXPECT_EQ(reply[0], '>') << c.query;
      EXPECT_NE(reply, ">0") << c.query;
    } else {
      EXPECT_EQ(reply, c.reply) << c.query;
    }
  }
}

TEST_F(TmEditTest, PairRule) {
  // The record count tells new from reused: Alice's edits keep it at 1, Bob's copy makes 2, the
  // confirmed pair makes 3, and Alice's two later stores of that pair leave it there.
  CTMDatabase& memory = Memory();
  const uint32_t first = Add(kAlice, "the%20cat", "mao");
  // The same pair again: the same record.
  EXPECT_EQ(Add(kAlice, "the%20cat", "mao"), first);
  EXPECT_EQ(memory.RecordCount(), 1u);
  // A new translation of the same sentence replaces Alice's record.
  const uint32_t stamp_before = ById(first)->stamp;
  EXPECT_EQ(Add(kAlice, "the%20cat", "xiaomao", "&note=n1"), first);
  EXPECT_EQ(Texts(first), "the cat|xiaomao");
  EXPECT_EQ(ById(first)->note, u"n1");
  EXPECT_GE(ById(first)->stamp, stamp_before);
  // Bob's identical unconfirmed pair does not stop a new record.
  const uint32_t bobs = Add(kBob, "the%20cat", "xiaomao");
  EXPECT_NE(bobs, first);
  EXPECT_EQ(memory.RecordCount(), 2u);
  // A confirmed pair is found for anyone, not duplicated.
  const uint32_t confirmed = Add(kBob, "a%20dog", "gou", "&type=1&role=1");
  EXPECT_TRUE(ById(confirmed)->IsConfirmed());
  EXPECT_EQ(Add(kAlice, "a%20dog", "gou"), confirmed);
  EXPECT_EQ(Add(kAlice, "a%20dog", "gou", "&type=1&role=1"), confirmed);
  EXPECT_EQ(memory.RecordCount(), 3u);
  EXPECT_EQ(ById(confirmed)->owner, kBob);
}

TEST_F(TmEditTest, ReversedDirectionStoresInTheMemorysOrientation) {
  // Only Chinese (2) -> English (1) exists; the client asks English -> Chinese.
  CTMDatabase& memory = Memory(1, 0);
  // The query still says sl=1&tl=2. With no store from 0 to 1, the edit falls back to the one from
  // 1 to 0 and swaps the two sentences.
  const uint32_t id = Add(kAlice, "hello", "nihao");
  EXPECT_EQ(Texts(id, 1, 0), "nihao|hello");
  // The client's source sentence (the memory's target) decides the rule.
  EXPECT_EQ(Add(kAlice, "hello", "ni%20hao"), id);
  EXPECT_EQ(Texts(id, 1, 0), "ni hao|hello");
  EXPECT_EQ(memory.RecordCount(), 1u);
}

TEST_F(TmEditTest, UpdateRightsTable) {
  struct Case {
    uint32_t owner;
    bool confirmed;
    std::string rights;  // role and type of the request
    std::string reply;
    bool confirmed_after;
  };
  // Alice sends each request. Without a role she may change just her own unconfirmed record; role
  // 2 reaches Bob's unconfirmed one but cannot confirm it; role 1 can. The new state follows the
  // request's type, so the fifth case, sent without type=1, turns a confirmed record unconfirmed.
  const Case cases[] = {
      {kAlice, false, "", ">OK", false},
      {kAlice, false, "&type=1", "无法更新句子。", false},
      {kAlice, true, "", "无法更新句子。", true},
      {kBob, false, "", "无法更新句子。", false},
      {kBob, true, "&role=1", ">OK", false},  // back to unconfirmed
      {kBob, false, "&role=2", ">OK", false},
      {kBob, false, "&role=2&type=1", "无法更新句子。", false},
      {kBob, false, "&role=1&type=1", ">OK", true},
  };
  for (const Case& c : cases) {
    // A fresh set per case keeps the record at index 0 under id 1, the id the query names.
    CTMDatabaseSet memories;
    CTMDatabase& memory = *memories.Create(0, 1);
    std::u16string src = u"old";
    std::u16string tar = u"jiu";
    std::vector<uint32_t> s;
    std::vector<uint32_t> t;
    memory.EncodeSentencePair(&src, &tar, &s, &t);
    std::u16string note = u"keep";
    memory.AddRecord(1, c.owner, c.confirmed, s, t, &note);
    EditAnswer reply = UpdateTM(memories, kAlice, "sl=1&tl=2&id=1&src=new&tar=xin" + c.rights);
    ASSERT_TRUE(reply) << c.rights;
    EXPECT_EQ(*reply, c.reply) << c.owner << c.rights;
    const TMRecord& record = memory.Record(0);
    EXPECT_EQ(record.IsConfirmed(), c.confirmed_after) << c.rights;
    EXPECT_EQ(record.owner, c.owner) << "update keeps the owner";
    if (c.reply == ">OK") {
      EXPECT_TRUE(record.note.empty()) << "no note given clears it";
    } else {
      // A refusal has to come before the first write, so the old note is still there.
      EXPECT_EQ(record.note, u"keep");
    }
  }
  CTMDatabaseSet memories;
  memories.Create(0, 1);
  // An unknown id is refused with a text, like a missing right; id 0 or no id at all gives no
  // answer.
  EXPECT_EQ(*UpdateTM(memories, kAlice, "sl=1&tl=2&id=5&src=a&tar=b"), "无法更新句子。");
  EXPECT_FALSE(UpdateTM(memories, kAlice, "sl=1&tl=2&id=0&src=a&tar=b"));
  EXPECT_FALSE(UpdateTM(memories, kAlice, "sl=1&tl=2&src=a&tar=b"));
}

TEST_F(TmEditTest, RemoveTakesOnlyWhatTheRequesterMay) {
  CTMDatabase& memory = Memory();
  const uint32_t own = Add(kAlice, "one", "yi");
  const uint32_t own_confirmed = Add(kAlice, "two", "er", "&type=1&role=1");
  const uint32_t bobs = Add(kBob, "three", "san");
  // The list mixes a removable id, a word, a repeat, a confirmed record, another user's record and
  // an unknown id. Entries that cannot be removed are passed over, and the reply is still >OK.
  EXPECT_EQ(Run(RemoveTM, kAlice,
                "sl=1&tl=2&record=" + std::to_string(own) + ",abc," + std::to_string(own) + "," +
                    std::to_string(own_confirmed) + "," + std::to_string(bobs) + ",999"),
            ">OK");
  EXPECT_EQ(ById(own), nullptr);
  EXPECT_NE(ById(own_confirmed), nullptr);
  EXPECT_NE(ById(bobs), nullptr);
  EXPECT_EQ(
      Run(RemoveTM, kAlice,
          "sl=1&tl=2&role=1&record=" + std::to_string(own_confirmed) + "," + std::to_string(bobs)),
      ">OK");
  EXPECT_EQ(memory.RecordCount(), 0u);
  EXPECT_EQ(Run(RemoveTM, kAlice, "sl=1&tl=2&record=0,x"), "<error>");
  EXPECT_EQ(Run(RemoveTM, kAlice, "sl=1&tl=3&record=1"), "<error>");
}

TEST_F(TmEditTest, ConfirmRemovesACopyOfAConfirmedPair) {
  CTMDatabase& memory = Memory();
  // Alice's pair is unconfirmed, so Bob's equal one gets a record of its own. That makes the two
  // copies the confirmation has to bring down to one.
  const uint32_t alice = Add(kAlice, "cat", "mao");
  const uint32_t bob = Add(kBob, "cat", "mao");
  const uint32_t other = Add(kBob, "dog", "gou");
  EXPECT_EQ(Run(ConfirmTM, kAlice,
                "sl=1&tl=2&record=" + std::to_string(alice) + "," + std::to_string(bob) + "," +
                    std::to_string(other)),
            ">OK");
  // The larger id is confirmed first; the equal one is then removed.
  EXPECT_EQ(memory.RecordCount(), 2u);
  EXPECT_EQ(ById(alice), nullptr);
  EXPECT_TRUE(ById(bob)->IsConfirmed());
  EXPECT_TRUE(ById(other)->IsConfirmed());
  EXPECT_EQ(Run(ConfirmTM, kAlice, "sl=1&tl=2&record="), "<error>");
}

using test::UploadPayload;

TEST_F(TmEditTest, UploadAppliesThePairRuleInBatches) {
  CTMDatabase& memory = Memory();
  std::vector<TextTriple> triples;
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    triples.push_back({u"sentence " + std::u16string(n.begin(), n.end()),
                       u"juzi" + std::u16string(n.begin(), n.end()), u""});
  }
  triples.push_back(triples[3]);                   // a repeat: the pair rule holds it
  triples.push_back({u"", u"empty source", u""});  // stored nowhere
  EXPECT_EQ(Run(UploadTM, kAlice, UploadPayload("sl=1&tl=2", triples)), ">OK");
  // Of the 14 triples 12 are distinct; the repeat and the one with an empty source add no record
  // and do not spoil the reply.
  EXPECT_EQ(memory.RecordCount(), 12u);

  // Confirmed upload of a pair held twice unconfirmed: the older copy is
  // confirmed, the other removed.
  const uint32_t older = Add(kAlice, "twice", "liang");
  Add(kBob, "twice", "liang");
  EXPECT_EQ(
      Run(UploadTM, kBob, UploadPayload("sl=1&tl=2&type=1&role=1", {{u"twice", u"liang", u"x"}})),
      ">OK");
  EXPECT_EQ(memory.RecordCount(), 13u);
  EXPECT_TRUE(ById(older)->IsConfirmed());
  EXPECT_EQ(ById(older)->owner, kAlice);

  // Strings with a zero inside are built with a length, as the plain constructor would stop at the
  // zero: 9 characters of query and the zero make 10. The first three lists are empty, so the
  // query alone gets them refused.
  const struct {
    std::string payload;
  } refused[] = {
      {UploadPayload("sl=1&tl=2&type=1", {})},   // no role for type
      {UploadPayload("sl=1&tl=5", {})},          // no memory
      {UploadPayload("sl=1&tl=1", {})},          // bad pair
      {std::string("sl=1&tl=2")},                // no body
      {std::string("sl=1&tl=2\0", 10)},          // nothing after the zero
      {std::string("sl=1&tl=2\0\x03\x01", 12)},  // list cut short
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Run(UploadTM, kAlice, r.payload), "<error>");
  }
  EXPECT_EQ(Run(UploadTM, kAlice, UploadPayload("sl=1&tl=2", {})), ">OK");
}

// Holds a store's exclusive lock on another thread (the lock is recursive
// for its own holder) until destroyed.
class LockHolder {
 public:
  // Returns only once the thread reports the lock as taken; otherwise the test's edit could get in
  // first and succeed.
  explicit LockHolder(CReadWriteLock& lock) {
    std::promise<void> held;
    auto ready = held.get_future();
    thread_ = std::thread([&lock, &held, this] {
      lock.LockExclusive(kInfinite);
      held.set_value();
      release_.get_future().wait();
      lock.UnlockExclusive();
    });
    ready.wait();
  }
  // The signal must come before the join: the thread unlocks only after release_ is set, so
  // joining first would wait forever. Without the join, destroying the running std::thread would
  // end the program.
  ~LockHolder() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

TEST_F(TmEditTest, LockTimeOuts) {
  CTMDatabase& memory = Memory();
  // Stored before the holder exists, since afterwards this call would time out too.
  Add(kAlice, "one", "yi");
  LockHolder holder(memory.lock());
  // Store and update answer a timeout with the text for a failed save; confirm, remove and upload
  // give no value.
  EXPECT_EQ(*StoreTM(memories_, kAlice, "sl=1&tl=2&src=a&tar=b", 20), "无法保存句子。");
  EXPECT_EQ(*UpdateTM(memories_, kAlice, "sl=1&tl=2&id=1&src=a&tar=b", 20), "无法保存句子。");
  EXPECT_FALSE(ConfirmTM(memories_, kAlice, "sl=1&tl=2&record=1", 20));
  EXPECT_FALSE(RemoveTM(memories_, kAlice, "sl=1&tl=2&record=1", 20));
  // An upload whose batches cannot be stored does not claim success.
  EXPECT_FALSE(UploadTM(memories_, kAlice, UploadPayload("sl=1&tl=2", {{u"a", u"b", u""}}), 20));
}

TEST_F(TmEditTest, FullMemoryTakesNoMore) {
  CTMDatabase& memory = Memory();
  // Serves as both the encoded source and the encoded target. Adding records directly goes around
  // the pair rule, which would fold equal pairs of one user into a single record.
  const std::vector<uint32_t> ids = {1};
  for (size_t i = 0; i < kMaxMemoryRecords; ++i) {
    memory.AddRecord(1, kAlice, false, ids, ids, nullptr);
  }
  EXPECT_EQ(Store(kAlice, "sl=1&tl=2&src=a&tar=b"), "记忆库记录太多。");
  EXPECT_EQ(Run(UploadTM, kAlice, UploadPayload("sl=1&tl=2", {{u"a", u"b", u""}})), "<error>");
  EXPECT_EQ(memory.RecordCount(), kMaxMemoryRecords);
}

}  // namespace
}  // namespace vorn
