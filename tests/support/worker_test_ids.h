// The group, users, languages and record stamp that the worker's tests
// write and ask with, kept once so that the engine's, the requests' and the
// worker's tests mean the same record by "Alice's, stamped kStamp", and so
// that test files sharing a unity batch do not define them twice. A test
// that needs a second group or user names it after its role.

#ifndef VORN_TESTS_SUPPORT_WORKER_TEST_IDS_H_
#define VORN_TESTS_SUPPORT_WORKER_TEST_IDS_H_

#include <cstdint>

namespace vorn::test {

// The project group the worker serves (its files are GROUP7.*).
inline constexpr int32_t kGroup = 7;

// User numbers: two editors, a translator and someone without rights to the
// records of the others, and the user a search asks as.
inline constexpr uint32_t kAlice = 11;
inline constexpr uint32_t kBob = 12;
inline constexpr uint32_t kTranslator = 5;
inline constexpr uint32_t kOther = 6;
inline constexpr uint32_t kUser = 5;

// A memory's two sides by column (source 0, target 1), and a language pair
// by language number as a request carries it (high half source 1, low half
// target 2).
inline constexpr uint16_t kEnglish = 0;
inline constexpr uint16_t kChinese = 1;
inline constexpr uint32_t kEnglishChinese = (1u << 16) | 2u;

// A record stamp (packed date and time) for records whose time the test
// does not look at.
inline constexpr uint32_t kStamp = 0x0962DB5E;

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_WORKER_TEST_IDS_H_
