// The memory and term-base edits end to end: the real tmworker over its
// sockets, with the rights and the exact reply texts, and the edits kept
// across every way the worker can end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using Reply = CWorkerHarness::Reply;

using test::kAlice;
using test::kBob;
using test::kEnglishChinese;
using test::kGroup;

// The reply text of a request, "<error>" for the error reply.
std::string Text(CWorkerHarness& harness, uint32_t type, uint32_t user,
                 const std::string& payload) {
  Reply reply;
  // A failure is turned into a text in angle brackets instead of stopping the test, so a table of
  // expected replies can hold "<error>" as well, and a mismatch prints what came instead.
  if (!harness.Request(type, user, payload, &reply)) return "<no reply>";
  if (reply.type == kMsgError) return "<error>";
  if (reply.type != kMsgTextReply) return "<type " + std::to_string(reply.type) + ">";
  return reply.payload;
}

// Creates the English-to-Chinese memory and term base; the memory's first
// record (id 1) is stored and removed again, so new records start at 2.
bool CreateStores(CWorkerHarness& harness) {
  Reply reply;
  EXPECT_TRUE(harness.Request(kMsgNewTmDatabase, kEnglishChinese, "", &reply));
  EXPECT_TRUE(harness.Request(kMsgNewMtDatabase, kEnglishChinese, "", &reply));
  // The order counts: the removal names record 1, so it is sent only when the store has really
  // answered with that id.
  return Text(harness, kMsgStoreTm, kAlice, "sl=1&tl=2&src=probe&tar=x") == ">1" &&
         Text(harness, kMsgRemoveTm, kAlice, "sl=1&tl=2&role=1&record=1") == ">OK";
}

// Returns the payload whatever the reply type is; Text could not be used here, as it accepts only
// text replies.
std::string Statistics(CWorkerHarness& harness, uint32_t type) {
  Reply reply;
  if (!harness.Request(type, 0, "", &reply)) return "<no reply>";
  return reply.payload;
}

TEST(TmEditWorkerTest, RightsAndReplyTexts) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kGroup));
  ASSERT_TRUE(CreateStores(harness));

  // The rows build on each other and must keep their order. Storing the same pair again returns
  // the id it already has. Alice cannot store as confirmed without role=1, nor change record 3
  // once Bob has stored it confirmed, and Bob cannot change her record 2. His removal of 2 and 3
  // is answered with >OK although both stay, which only the counts below show.
  const struct {
    uint32_t type;
    uint32_t user;
    std::string payload;
    std::string reply;
  } steps[] = {
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=Hello%20world&tar=ni%20hao", ">2"},
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=Hello%20world&tar=ni%20hao", ">2"},
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=Good&tar=hao&type=1", "无法保存句子。"},
      {kMsgStoreTm, kBob, "sl=1&tl=2&src=Good&tar=hao&type=1&role=1", ">3"},
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=Good&tar=hao", ">3"},
      {kMsgStoreTm, kAlice, "sl=1&tl=4&src=Good&tar=hao", "不正确的语言种类。"},
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=%20&tar=hao", "不正确的句子。"},
      {kMsgStoreTm, kAlice, "sl=1&tl=2&src=Good", "<error>"},
      {kMsgUpdateTm, kAlice, "sl=1&tl=2&id=3&src=Good&tar=hen%20hao", "无法更新句子。"},
      {kMsgUpdateTm, kAlice, "sl=1&tl=2&id=2&src=Hello&tar=ni%20hao", ">OK"},
      {kMsgUpdateTm, kBob, "sl=1&tl=2&id=2&src=Hello&tar=nihao", "无法更新句子。"},
      {kMsgRemoveTm, kBob, "sl=1&tl=2&record=2,3", ">OK"},
      {kMsgConfirmTm, kBob, "sl=1&tl=2&record=2", ">OK"},
      {kMsgStoreMt, kAlice, "sl=1&tl=2&src=disk&tar=cipan", ">1"},
      {kMsgStoreMt, kAlice, "sl=1&tl=2&src=disk&tar=cipan&type=1", "无法保存术语。"},
      {kMsgStoreMt, kAlice, "sl=2&tl=1&src=disk&tar=cipan", "不正确的语言种类。"},
      {kMsgStoreMt, kAlice, "sl=1&tl=2&src=%09&tar=cipan", "不正确的术语。"},
      {kMsgUpdateMt, kBob, "sl=1&tl=2&id=1&src=disk&tar=pan", "无法更新术语。"},
      {kMsgUpdateMt, kBob, "sl=1&tl=2&id=1&src=disk&tar=pan&role=1", ">OK"},
      {kMsgConfirmMt, kBob, "sl=1&tl=2&record=1", ">OK"},
      {kMsgRemoveMt, kAlice, "sl=1&tl=2&record=1", ">OK"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Text(harness, step.type, step.user, step.payload), step.reply)
        << std::hex << step.type << " " << step.payload;
  }
  // Two confirmed memory records (2 confirmed by Bob, 3 stored confirmed)
  // and the confirmed term that Alice may not remove.
  EXPECT_EQ(Statistics(harness, kMsgTmList),
            "[{\"not_reviewed\":0,\"reviewed\":2,\"src\":1,\"tar\":2}]");
  EXPECT_EQ(Statistics(harness, kMsgMtList),
            "[{\"not_reviewed\":0,\"reviewed\":1,\"src\":1,\"tar\":2}]");

  // Uploads: 12 pairs in batches of 5, 45 terms in batches of 20.
  std::vector<TextTriple> pairs;
  for (int i = 0; i < 12; ++i) {
    std::string n = std::to_string(i);
    // The digits are ASCII, so copying them one by one into UTF-16 units gives the same text.
    pairs.push_back({u"line " + std::u16string(n.begin(), n.end()), u"hang", u""});
  }
  std::string payload("sl=1&tl=2");
  // The null byte separates the query text from the binary list that the writer appends to the
  // same string.
  payload += '\0';
  BinaryWriter writer(&payload);
  ASSERT_TRUE(WriteTextTripleList(pairs, &writer));
  EXPECT_EQ(Text(harness, kMsgUploadTm, kAlice, payload), ">OK");
  EXPECT_EQ(Text(harness, kMsgUploadMt, kAlice, payload), ">OK");
  // The 12 uploaded pairs come in as unconfirmed and leave the 2 confirmed records as they were.
  EXPECT_EQ(Statistics(harness, kMsgTmList),
            "[{\"not_reviewed\":12,\"reviewed\":2,\"src\":1,\"tar\":2}]");
  EXPECT_EQ(harness.QuitAndWait(), 0);
}

// Each way the worker can end keeps what was edited.
TEST(TmEditWorkerTest, EditsSurviveEveryEnd) {
  // The lambdas capture nothing and so convert to plain function pointers; each gets the running
  // harness and returns once the worker has exited with status 0.
  const struct {
    const char* name;
    void (*end)(CWorkerHarness&);
  } ends[] = {
      {"quit", [](CWorkerHarness& h) { EXPECT_EQ(h.QuitAndWait(), 0); }},
      {"save and quit", [](CWorkerHarness& h) { EXPECT_EQ(h.SaveAndQuitAndWait(), 0); }},
      {"closed link",
       [](CWorkerHarness& h) {
         // No message is sent here: the worker has to notice the closed socket, save and exit by
         // itself.
         h.CloseRequestSocket();
         EXPECT_EQ(h.WaitExitCode(), 0);
       }},
      {"SIGTERM",
       [](CWorkerHarness& h) {
         ASSERT_TRUE(h.Terminate());
         EXPECT_EQ(h.WaitExitCode(), 0);
       }},
  };
  for (const auto& end : ends) {
    // A new harness for each way of ending, so that no stores are left from the round before and
    // the expected ids come out the same.
    CWorkerHarness harness;
    ASSERT_TRUE(harness.Start(kGroup));
    ASSERT_TRUE(CreateStores(harness));
    // The memory answers with 2 because CreateStores used up id 1; the term base has had no record
    // yet and starts at 1.
    EXPECT_EQ(Text(harness, kMsgStoreTm, kAlice, "sl=1&tl=2&src=kept&tar=liu"), ">2") << end.name;
    EXPECT_EQ(Text(harness, kMsgStoreMt, kAlice, "sl=1&tl=2&src=kept&tar=liu"), ">1") << end.name;
    end.end(harness);
    // The same harness starts a second worker on the files the first one left. The one unconfirmed
    // record in each list can therefore only come from what was saved.
    ASSERT_TRUE(harness.Start(kGroup)) << end.name;
    EXPECT_EQ(Statistics(harness, kMsgTmList),
              "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":2}]")
        << end.name;
    EXPECT_EQ(Statistics(harness, kMsgMtList),
              "[{\"not_reviewed\":1,\"reviewed\":0,\"src\":1,\"tar\":2}]")
        << end.name;
    EXPECT_EQ(harness.QuitAndWait(), 0);
  }
}

}  // namespace
}  // namespace vorn
