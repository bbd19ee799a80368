// Two attached threads reading and writing the user store for ten seconds
// (run under ThreadSanitizer as well): no store error may surface.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/store/sqlite/sqlite_database.h"
#include "server/store/user_store.h"
#include "tests/server/store/store_fixture.h"

namespace vorn::test {
namespace {

using UserStoreConcurrencyTest = SystemDatabaseTest;

TEST_F(UserStoreConcurrencyTest, TwoAttachedThreadsForTenSeconds) {
  CUserStore store(db_.get());
  ASSERT_TRUE(store.Initialize());
  std::atomic<bool> stop{false};
  std::atomic<int> errors{0};
  std::atomic<int> operations{0};
  SetStoreErrorSink([&](std::string_view) { errors.fetch_add(1); });

  // Each thread writes accounts and reads the lists the other one changes.
  auto worker = [&](int n) {
    CSqliteThreadAttachment attachment(db_->database());
    if (!attachment.IsAttached()) return errors.fetch_add(1), void();
    std::vector<CSimpleUserInfo> rows;
    for (int i = 0; !stop.load(); ++i) {
      USER_INFO_RECORD record;
      std::string number = std::to_string(i);
      record.name =
          u"w" + std::u16string(1, u'0' + n) + u"-" + std::u16string(number.begin(), number.end());
      int32_t id = store.AddUser(record);
      if (id == 0 || !store.SetUserNote(id, u"note") || store.SetLoginInfo(id, 1234, 5) != 0 ||
          !store.SetMembership(kAdminGroupId, id, kRoleAdministrator))
        errors.fetch_add(1);
      if (i % 3 == 0 && !store.RemoveUser(id)) errors.fetch_add(1);
      int32_t total = store.GetUserPage(&rows, 0, 50, "w");
      if (total < static_cast<int32_t>(rows.size())) errors.fetch_add(1);
      store.GetGroupMembers(&rows, kAdminGroupId);
      operations.fetch_add(1);
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  // The run's length, not a wait for an event: the threads interleave for
  // ten seconds.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop.store(true);
  a.join();
  b.join();
  SetStoreErrorSink(nullptr);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(operations.load(), 100);

  // Everything the threads kept is in the file.
  int32_t kept = store.GetUserCount();
  CUserStore reloaded(db_.get());
  ASSERT_TRUE(reloaded.Initialize());
  EXPECT_EQ(reloaded.GetUserCount(), kept);
}

}  // namespace
}  // namespace vorn::test
