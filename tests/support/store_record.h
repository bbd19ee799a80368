// Stores a sentence pair in a memory the way a worker's store does: under
// the memory's exclusive lock, stamped with the next record stamp, owned by
// the given user.

#ifndef VORN_TESTS_SUPPORT_STORE_RECORD_H_
#define VORN_TESTS_SUPPORT_STORE_RECORD_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/module/tmworker/engine/record_stamp.h"
#include "server/module/tmworker/engine/tm_database.h"
#include "shared/read_write_lock.h"

namespace vorn::test {

inline void StoreRecord(CTMDatabase& memory, uint32_t owner, const std::u16string& source,
                        const std::u16string& target) {
  CExclusiveLockGuard guard(memory.lock());
  ASSERT_TRUE(guard.Lock(kStoreLockTimeoutMs));
  std::vector<uint32_t> s;
  std::vector<uint32_t> t;
  ASSERT_TRUE(memory.EncodeSentencePair(&source, &target, &s, &t));
  memory.AddRecord(NextRecordStamp(), owner, false, s, t, nullptr);
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_STORE_RECORD_H_
