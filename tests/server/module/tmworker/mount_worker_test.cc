// Mounted memory files through the real tmworker: mount, list, search,
// unmount, and the mount list kept across a restart.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_replies.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using Reply = CWorkerHarness::Reply;

constexpr int32_t kMountGroup = 9;
using test::kAlice;

// Source, target and note of each pair. The searches below find the first by its source and the
// second by its target.
const std::vector<test::ExternalPair> kPairs = {
    {u"the red cat sleeps", u"hongmao shuijiao", u"from the file"},
    {u"open the file", u"dakai wenjian", u""},
};

// Result parameter of a mount command; -1 for the error reply.
int64_t MountCommand(CWorkerHarness& harness, uint32_t type, const std::string& path) {
  Reply reply;
  // -2 keeps a request that got no reply apart from the worker's own error reply. Otherwise 1
  // means done and 0 not done, as for a file that is missing or not mounted.
  if (!harness.Request(type, 0, path, &reply)) return -2;
  if (reply.type == kMsgError) return -1;
  EXPECT_EQ(reply.type, type);
  return reply.param;
}

std::vector<TM_INFO_RECORD> List(CWorkerHarness& harness) {
  Reply reply;
  std::vector<TM_INFO_RECORD> rows;
  EXPECT_TRUE(harness.Request(kMsgFuncGetExtTmList, 0, "", &reply));
  EXPECT_EQ(reply.type, kMsgFuncGetExtTmList);
  BinaryReader reader(reply.payload);
  EXPECT_TRUE(ReadTMInfoList(&reader, &rows));
  return rows;
}

// The rows of a query_tm or search_phrase reply; false for the error reply.
bool SearchRows(CWorkerHarness& harness, uint32_t type, const std::string& query,
                std::vector<RecordPageRow>* rows) {
  // Cleared first, so a failed search leaves no rows of an earlier one behind.
  rows->clear();
  Reply reply;
  if (!harness.Request(type, kAlice, query, &reply) || reply.type != kMsgSearchResults) {
    return false;
  }
  *rows = test::DecodeSearchResult(reply.payload).rows;
  return true;
}

size_t FileRows(const std::vector<RecordPageRow>& rows) {
  size_t count = 0;
  for (const RecordPageRow& row : rows) {
    // A row counts as one from a mounted file when its flags are exactly this value; any further
    // bit would leave it out.
    if (row.Flags == 0x00C00000) ++count;
  }
  return count;
}

class MountWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        harness_.folder().WriteFile("en-zh.vtm", test::BuildExternalMemoryImage(kPairs, 0, 1, 0)));
    // The name is appended as it stands, so program_folder() has to end in a separator.
    path_ = harness_.program_folder() + "en-zh.vtm";
    ASSERT_TRUE(harness_.Start(kMountGroup));
  }

  CWorkerHarness harness_;
  std::string path_;
};

TEST_F(MountWorkerTest, MountListSurvivesARestart) {
  EXPECT_TRUE(List(harness_).empty());
  EXPECT_EQ(MountCommand(harness_, kMsgFuncAddExtTm, path_), 1);
  // Mounting the same path again succeeds too, but the list below still holds one row.
  EXPECT_EQ(MountCommand(harness_, kMsgFuncAddExtTm, path_), 1);
  EXPECT_EQ(MountCommand(harness_, kMsgFuncAddExtTm, harness_.program_folder() + "missing.vtm"), 0);
  EXPECT_EQ(MountCommand(harness_, kMsgFuncAddExtTm, ""), -1);
  std::vector<TM_INFO_RECORD> rows = List(harness_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LanguagePair, 1);
  EXPECT_EQ(rows[0].CountA, 2);
  EXPECT_EQ(rows[0].Name, std::u16string(path_.begin(), path_.end()));
  // A plain quit, without the save used further down, already keeps the mount list.
  EXPECT_EQ(harness_.QuitAndWait(), 0);

  ASSERT_TRUE(harness_.Start(kMountGroup));
  rows = List(harness_);
  ASSERT_EQ(rows.size(), 1u) << "the mount list is kept in the group file";
  EXPECT_EQ(MountCommand(harness_, kMsgFuncRemoveExtTm, path_), 1);
  EXPECT_EQ(MountCommand(harness_, kMsgFuncRemoveExtTm, path_), 0);
  EXPECT_TRUE(List(harness_).empty());
  EXPECT_EQ(harness_.SaveAndQuitAndWait(), 0);

  // The third start shows that the unmount was kept too.
  ASSERT_TRUE(harness_.Start(kMountGroup));
  EXPECT_TRUE(List(harness_).empty());
  EXPECT_EQ(harness_.QuitAndWait(), 0);
}

TEST_F(MountWorkerTest, SearchThenUnmountInBothDirections) {
  Reply reply;
  ASSERT_TRUE(harness_.Request(kMsgNewTmDatabase, (1u << 16) | 2u, "", &reply));
  // One word longer than the file's first sentence, so the query below finds both this record and
  // the file's pair; the exact match from the file scores 10000 and comes last.
  ASSERT_TRUE(harness_.Request(kMsgStoreTm, kAlice,
                               "sl=1&tl=2&src=the%20red%20cat%20sleeps%20well&tar=mao", &reply));
  ASSERT_EQ(MountCommand(harness_, kMsgFuncAddExtTm, path_), 1);

  std::vector<RecordPageRow> rows;
  ASSERT_TRUE(SearchRows(harness_, kMsgQueryTm, "sl=1&tl=2&src=the%20red%20cat%20sleeps", &rows));
  ASSERT_EQ(FileRows(rows), 1u);
  EXPECT_EQ(rows.back().Score, 10000);  // the best match comes last
  EXPECT_EQ(rows.back().Note, u"from the file");
  ASSERT_TRUE(SearchRows(harness_, kMsgQueryTm, "sl=2&tl=1&src=dakai%20wenjian", &rows));
  ASSERT_EQ(FileRows(rows), 1u);
  // The file runs from 0 to 1, yet a search the other way finds the pair by its target and returns
  // that side as the source.
  EXPECT_EQ(rows.back().Source, u"dakai wenjian");
  ASSERT_TRUE(SearchRows(harness_, kMsgSearchPhrase, "sl=1&tl=2&phrase=red", &rows));
  EXPECT_EQ(FileRows(rows), 1u);

  // Both directions have cached file hits; after the unmount neither may
  // use them.
  ASSERT_EQ(MountCommand(harness_, kMsgFuncRemoveExtTm, path_), 1);
  // Both queries repeat the earlier ones word for word, as a changed query might miss the cached
  // hits and pass without testing them.
  ASSERT_TRUE(SearchRows(harness_, kMsgQueryTm, "sl=2&tl=1&src=dakai%20wenjian", &rows));
  EXPECT_EQ(FileRows(rows), 0u);
  ASSERT_TRUE(SearchRows(harness_, kMsgQueryTm, "sl=1&tl=2&src=the%20red%20cat%20sleeps", &rows));
  EXPECT_EQ(FileRows(rows), 0u);
  // The one row left is the record stored at the start.
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(harness_.QuitAndWait(), 0);
}

}  // namespace
}  // namespace vorn
