// Builds the character tables once, before the first test of the program,
// for test programs whose code normalises or tokenises text. Including this
// header is all it takes; the one registration is shared by every file of
// the program that includes it.

#ifndef VORN_TESTS_SUPPORT_CHAR_TABLES_ENVIRONMENT_H_
#define VORN_TESTS_SUPPORT_CHAR_TABLES_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include "shared/char_tables.h"

namespace vorn::test {

class CCharTablesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InitAllCharTables(); }
};

inline ::testing::Environment* const kCharTablesEnvironment =
    ::testing::AddGlobalTestEnvironment(new CCharTablesEnvironment);

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_CHAR_TABLES_ENVIRONMENT_H_
