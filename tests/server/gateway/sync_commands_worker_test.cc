// The synchronous commands against the real tmworker: lists, import,
// export, mount and unmount, and a caller that gives up before the answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "server/gateway/project_module_registry.h"
#include "shared/binary_io.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/server/gateway/test_project_server.h"

namespace vorn {
namespace {

struct SyncResult {
  uint32_t type = 0;
  uint32_t param = 0;
  std::string payload;
};

SyncResult RunCommand(int32_t project, const char* command, int32_t param, const char* payload,
                      uint32_t wait_ms = 20000) {
  SyncResult result;
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, project, command, param, payload);
  EXPECT_NE(waiter, nullptr) << command;
  if (waiter == nullptr) return result;
  if (event.Wait(wait_ms))
    result.type = TakeProjectSyncResult(waiter, &result.param, &result.payload);
  EXPECT_TRUE(ReleaseProjectSyncRequest(project, waiter));
  return result;
}

std::vector<TM_INFO_RECORD> Rows(const std::string& payload) {
  BinaryReader reader(payload.data(), payload.size());
  std::vector<TM_INFO_RECORD> rows;
  EXPECT_TRUE(ReadTMInfoList(&reader, &rows));
  return rows;
}

// UTF-16 LE with a byte-order mark, as the export file is.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(SyncCommandsWorkerTest, ListsImportExportMountUnmount) {
  test::CTestProjectServer host(VORN_TMWORKER_PATH);
  const std::string in = host.temp().Path("in.txt");
  const std::string out = host.temp().Path("out.txt");
  ASSERT_TRUE(host.temp().WriteFile(
      "in.txt", Utf16File(u"VORN\t\tTM\t1\t2\r\nHello\tWorld\t1\t7\t\r\nBye\tNow\t0\t7\t\r\n")));

  // The worker starts with the first command; a group without any memory
  // answers the list with the error reply.
  SyncResult list = RunCommand(7, "func_get_tm_list", 0, nullptr);
  EXPECT_EQ(list.type, kMsgError);
  EXPECT_TRUE(list.payload.empty());
  EXPECT_TRUE(IsProjectRunning(7));

  SyncResult imported = RunCommand(7, "func_import_sentences", 0, in.c_str(), 600000);
  EXPECT_EQ(imported.type, kMsgFuncImportSentences);
  EXPECT_EQ(imported.param, 1u);
  list = RunCommand(7, "func_get_tm_list", 0, nullptr);
  std::vector<TM_INFO_RECORD> rows = Rows(list.payload);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LanguagePair, (0 << 16) | 1);
  EXPECT_EQ(rows[0].CountA, 1);
  EXPECT_EQ(rows[0].CountB, 1);

  // Export both kinds of the pair English -> Chinese (codes 0 and 1).
  SyncResult exported =
      RunCommand(7, "func_export_sentences", (0 << 16) | 1 | 0xC000, out.c_str(), 30000);
  EXPECT_EQ(exported.type, kMsgFuncExportSentences);
  EXPECT_EQ(exported.param, 1u);
  std::string written;
  ASSERT_TRUE(ReadFileToString(out, &written));
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");

  // A file that is no memory file cannot be mounted; the list stays empty.
  SyncResult mounted = RunCommand(7, "func_add_ext_tm", 0, in.c_str());
  EXPECT_EQ(mounted.type, kMsgFuncAddExtTm);
  EXPECT_EQ(mounted.param, 0u);
  EXPECT_TRUE(Rows(RunCommand(7, "func_get_ext_tm_list", 0, nullptr).payload).empty());
  SyncResult unmounted = RunCommand(7, "func_remove_ext_tm", 0, in.c_str());
  EXPECT_EQ(unmounted.type, kMsgFuncRemoveExtTm);
  EXPECT_EQ(unmounted.param, 0u);

  // Term bases: none yet.
  EXPECT_EQ(RunCommand(7, "func_get_mt_list", 0, nullptr).type, kMsgError);

  // A caller that gives up before the answer releases its waiter; the
  // answer is dropped and the link goes on.
  CManualResetEvent event;
  SyncWaiter* waiter = PostProjectSyncRequest(&event, 7, "func_get_tm_list", 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  EXPECT_TRUE(ReleaseProjectSyncRequest(7, waiter));
  EXPECT_EQ(RunCommand(7, "func_get_tm_list", 0, nullptr).type, kMsgFuncGetTmList);
  // The event may be set by the dropped answer, so it cannot pace the wait.
  EXPECT_TRUE(test::WaitFor([] { return IsProjectIdle(7); }));

  // Pausing the idle project stops its worker, which saves; the pause does
  // not wait for that.
  EXPECT_TRUE(StopProjectIfIdle(7));
  EXPECT_FALSE(IsProjectRunning(7));
  EXPECT_TRUE(test::WaitFor([&] { return FileExists(host.temp().Path("database/GROUP7.DBF")); }));
  rows = Rows(RunCommand(7, "func_get_tm_list", 0, nullptr).payload);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].CountA, 1);
}

}  // namespace
}  // namespace vorn
