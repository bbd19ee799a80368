#include "platform/guarded_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using test::CTempFolder;

// Bytes several pages long, none of them zero.
std::string PagesOfBytes(size_t pages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string bytes(pages * page, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

// A file cut short under the mapping: the pages past its new end read as
// zeros and the mapping says so, where a plain mapping ends the process.
TEST(GuardedMappingTest, AFileCutShortReadsAsZerosPastItsEndAndSaysSo) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP1.DBF");
  const std::string bytes = PagesOfBytes(8);
  ASSERT_TRUE(SafeReplaceFile(path, bytes));
  CGuardedMapping mapping;
  ASSERT_TRUE(mapping.Open(path));
  ASSERT_EQ(mapping.bytes(), bytes);
  EXPECT_FALSE(mapping.cut_short());
  {
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::Mode::kReadWrite));
    ASSERT_TRUE(file.Truncate(bytes.size() / 4));
  }
  const std::string_view view = mapping.bytes();
  // Past the end, page by page, as a reader would go.
  size_t nonzero = 0;
  for (size_t i = bytes.size() / 2; i < view.size(); ++i) nonzero += view[i] != 0 ? 1 : 0;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_TRUE(mapping.cut_short());
  EXPECT_EQ(view.substr(0, 100), bytes.substr(0, 100));
  mapping.Close();
  // Open again, the file as it is now, and a fresh guard.
  ASSERT_TRUE(mapping.Open(path));
  EXPECT_EQ(mapping.bytes(), bytes.substr(0, bytes.size() / 4));
  EXPECT_FALSE(mapping.cut_short());
}

// The guard is only for its own mappings: a bus error anywhere else still
// ends the process, as without it.
TEST(GuardedMappingDeathTest, ABusErrorOutsideAGuardedMappingStillEndsTheProcess) {
  CTempFolder tmp;
  const std::string path = tmp.Path("other");
  ASSERT_TRUE(SafeReplaceFile(path, PagesOfBytes(4)));
  EXPECT_DEATH(
      {
        CGuardedMapping guarded;  // installs the handler
        guarded.Open(path);
        CMappedFile plain;
        plain.Open(path);
        CFile file;
        file.Open(path, CFile::Mode::kReadWrite);
        file.Truncate(0);
        volatile char c = plain.bytes()[plain.bytes().size() - 1];
        (void)c;
      },
      "");
}

}  // namespace
}  // namespace vorn
