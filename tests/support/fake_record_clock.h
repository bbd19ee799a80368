// A clock for the record stamps that a test sets by hand: installed with
// SetRecordStampClockForTesting(&test::FakeRecordClock), every stamp a store
// takes is the time the test last put into g_fake_record_now, so the stamps
// a test checks are known before it runs.

#ifndef VORN_TESTS_SUPPORT_FAKE_RECORD_CLOCK_H_
#define VORN_TESTS_SUPPORT_FAKE_RECORD_CLOCK_H_

#include <cstdint>

namespace vorn::test {

// A packed date and time, as the record stamps hold it.
inline uint32_t g_fake_record_now = 0;

inline uint32_t FakeRecordClock() { return g_fake_record_now; }

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_FAKE_RECORD_CLOCK_H_
