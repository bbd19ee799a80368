// A worker that breaks its link but does not end: a request for its group
// waits a bounded time for the old link and is refused, instead of holding
// the caller for as long as the old process lingers; once it has ended the
// next request starts a new worker.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/sync.h"
#include "server/gateway/module_interface.h"
#include "server/gateway/project_module_registry.h"
#include "shared/pipe_message.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/server/gateway/test_project_server.h"

namespace vorn {
namespace {

TEST(ModuleLinkSlowTest, ALingeringWorkerDelaysARestartOnlyForABoundedTime) {
  test::CTestProjectServer host(VORN_FAKE_WORKER_PATH);
  CManualResetEvent event;
  SyncWaiter* hang = PostProjectSyncRequest(&event, 7, "func_add_ext_tm", 0, "hang");
  ASSERT_NE(hang, nullptr);
  ASSERT_TRUE(test::WaitFor([] { return !IsProjectRunning(7); }));
  ReleaseProjectSyncRequest(7, hang);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostProjectSyncRequest(&event, 7, "func_get_tm_list", 0, nullptr), nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(CModuleInterface::kRestartWaitMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(CModuleInterface::kRestartWaitMs + 5000));

  // The old worker ends after 12 s; then the group starts afresh.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        CManualResetEvent answered;
        SyncWaiter* waiter = PostProjectSyncRequest(&answered, 7, "func_add_ext_tm", 0, "back");
        if (waiter == nullptr) return false;
        const bool ok = answered.Wait(20000);
        ReleaseProjectSyncRequest(7, waiter);
        return ok;
      },
      30000));
}

}  // namespace
}  // namespace vorn
