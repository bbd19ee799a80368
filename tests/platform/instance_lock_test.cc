#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/secure_random.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

TEST(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
  test::CTempFolder temp;
  const std::string path = temp.Path("lock");
  {
    CInstanceLock first;
    ASSERT_EQ(first.Acquire(path), CInstanceLock::Result::kAcquired);
    CInstanceLock second;
    EXPECT_EQ(second.Acquire(path), CInstanceLock::Result::kHeldElsewhere);
  }
  CInstanceLock third;
  EXPECT_EQ(third.Acquire(path), CInstanceLock::Result::kAcquired);
  EXPECT_TRUE(temp.Exists("lock")) << "the file must stay";
  CInstanceLock nowhere;
  EXPECT_EQ(nowhere.Acquire(temp.Path("missing/lock")), CInstanceLock::Result::kFailed);
}

TEST(SecureRandomTest, ValuesDiffer) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint64_t value = 0;
    ASSERT_TRUE(GetSecureRandom64(&value));
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vorn
