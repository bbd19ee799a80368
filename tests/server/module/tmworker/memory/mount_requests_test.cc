/*
 * Drives the handling of mount requests with a real memory file in a temporary folder. One test
 * sends a run of requests to a single set of mounted files, so later steps depend on what earlier
 * ones left mounted. The other restores a saved list of paths and checks which lists reach the
 * save callback and when the memories count as modified.
 */
#include "server/module/tmworker/memory/mount_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/module/tmworker/engine/tm_database_set.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/engine/external_memory_image.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

TEST(MountRequestsTest, Replies) {
  test::CTempFolder folder;
  ASSERT_TRUE(
      folder.WriteFile("m.vtm", test::BuildExternalMemoryImage({{u"a", u"b", u""}}, 0, 1, 0)));
  CExternalTMSet files;

  MountReply reply = ProcessMountRequest(files, kMsgFuncGetExtTmList, "");
  EXPECT_EQ(reply.type, kMsgFuncGetExtTmList);
  EXPECT_EQ(reply.payload, std::string(1, '\0'));  // an empty list, not an error

  // The path ends at its first zero byte, so the junk behind it is dropped. An empty payload gets
  // an error reply, while a lone zero byte is an empty path and gets an ordinary reply with 0.
  const struct {
    uint32_t type;
    std::string payload;
    uint32_t reply_type;
    uint32_t param;
  } steps[] = {
      {kMsgFuncAddExtTm, folder.Path("m.vtm") + std::string("\0junk", 5), kMsgFuncAddExtTm, 1},
      {kMsgFuncAddExtTm, folder.Path("none.vtm"), kMsgFuncAddExtTm, 0},
      {kMsgFuncAddExtTm, "", kMsgError, 0},
      {kMsgFuncRemoveExtTm, std::string("\0", 1), kMsgFuncRemoveExtTm, 0},
      {kMsgFuncAddExtTm, std::string("\0", 1), kMsgFuncAddExtTm, 0},
      {kMsgFuncRemoveExtTm, folder.Path("none.vtm"), kMsgFuncRemoveExtTm, 0},
  };
  for (const auto& step : steps) {
    reply = ProcessMountRequest(files, step.type, step.payload);
    EXPECT_EQ(reply.type, step.reply_type) << step.payload;
    EXPECT_EQ(reply.param, step.param) << step.payload;
    EXPECT_TRUE(reply.payload.empty());
  }
  // The failed steps must leave the one mounted file in place, listed under its path without the
  // junk.
  reply = ProcessMountRequest(files, kMsgFuncGetExtTmList, "");
  BinaryReader reader(reply.payload);
  std::vector<TM_INFO_RECORD> rows;
  ASSERT_TRUE(ReadTMInfoList(&reader, &rows));
  ASSERT_EQ(rows.size(), 1u);
  const std::string path = folder.Path("m.vtm");
  EXPECT_EQ(rows[0].Name, std::u16string(path.begin(), path.end()));
  EXPECT_EQ(rows[0].LanguagePair, 1);
  EXPECT_EQ(rows[0].CountA, 1);
  reply = ProcessMountRequest(files, kMsgFuncRemoveExtTm, path);
  EXPECT_EQ(reply.param, 1u);
}

TEST(MountRequestsTest, AttachRestoresAndReportsTheSavedList) {
  test::CTempFolder folder;
  ASSERT_TRUE(
      folder.WriteFile("m.vtm", test::BuildExternalMemoryImage({{u"a", u"b", u""}}, 0, 1, 0)));
  const std::string kept = folder.Path("m.vtm");
  const std::string gone = folder.Path("gone.vtm");
  CTMDatabaseSet memories;
  // Declared before the set because the callback, which runs again at the unmount, writes here by
  // reference.
  std::vector<std::vector<std::u16string>> saved;
  CExternalTMSet files(&memories);
  // The missing path comes first, so the restore must go on past it and report only the path that
  // was mounted.
  AttachMountedFiles(
      files, {std::u16string(gone.begin(), gone.end()), std::u16string(kept.begin(), kept.end())},
      [&saved](const std::vector<std::u16string>& paths) { saved.push_back(paths); });
  EXPECT_EQ(files.size(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (std::vector<std::u16string>{std::u16string(kept.begin(), kept.end())}));
  EXPECT_FALSE(memories.IsModified()) << "restoring changes nothing";
  // Unlike the restore, an unmount marks the memories modified.
  EXPECT_TRUE(files.Unmount(std::u16string(kept.begin(), kept.end())));
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[1].empty());
  EXPECT_TRUE(memories.IsModified());
}

}  // namespace
}  // namespace vorn
