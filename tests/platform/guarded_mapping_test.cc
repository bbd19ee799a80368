#include "platform/guarded_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

// Cuts the file at `path` to `size` bytes behind the mapping's back, as
// another program may.
void CutShort(const std::string& path, size_t size) {
  CFile file;
  ASSERT_TRUE(file.Open(path, CFile::Mode::kReadWrite));
  ASSERT_TRUE(file.Truncate(size));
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
  ASSERT_NO_FATAL_FAILURE(CutShort(path, bytes.size() / 4));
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

// The resident KiB of the mapping that begins at `begin`, from
// /proc/self/smaps; -1 when it is not found.
long ResidentKiB(const void* begin) {
  std::string smaps;
  if (!ReadRegularFileToString("/proc/self/smaps", &smaps)) return -1;
  char head[32];
  std::snprintf(head, sizeof head, "%lx-",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(begin)));
  size_t at = smaps.find(std::string("\n") + head);
  if (at == std::string::npos) return -1;
  at = smaps.find("\nRss:", at);
  return at == std::string::npos ? -1 : std::strtol(smaps.c_str() + at + 5, nullptr, 10);
}

// Pages given back stop counting as resident and read the same again; a
// file cut short afterwards still reads as zeros past its end.
TEST(GuardedMappingTest, PagesGivenBackLeaveTheResidentSetAndReadAsBefore) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP1.DBF");
  const std::string bytes = PagesOfBytes(64);
  ASSERT_TRUE(SafeReplaceFile(path, bytes));
  CGuardedMapping mapping;
  ASSERT_TRUE(mapping.Open(path));
  const std::string_view view = mapping.bytes();
  ASSERT_EQ(view, bytes);  // every page read, so resident
  EXPECT_GE(ResidentKiB(view.data()), static_cast<long>(bytes.size() / 1024));
  // The second half, and a range whose edges fall inside pages.
  CGuardedMapping::GiveBack(view.data() + view.size() / 2, view.data() + view.size());
  CGuardedMapping::GiveBack(view.data() + 100, view.data() + view.size() / 2 - 100);
  EXPECT_LE(ResidentKiB(view.data()), 2 * static_cast<long>(sysconf(_SC_PAGESIZE) / 1024));
  EXPECT_EQ(view, bytes);
  EXPECT_FALSE(mapping.cut_short());
  CGuardedMapping::GiveBack(view.data(), view.data() + view.size());
  ASSERT_NO_FATAL_FAILURE(CutShort(path, bytes.size() / 4));
  EXPECT_EQ(view.substr(0, bytes.size() / 4), bytes.substr(0, bytes.size() / 4));
  EXPECT_EQ(view.substr(bytes.size() / 2).find_first_not_of('\0'), std::string_view::npos);
  EXPECT_TRUE(mapping.cut_short());
}

// Memory that no guarded mapping holds is never given back: a reader over
// a copy of a file may hand back what it passed as a mapped one does.
TEST(GuardedMappingTest, MemoryOutsideAGuardedMappingIsNotGivenBack) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP1.DBF");
  ASSERT_TRUE(SafeReplaceFile(path, PagesOfBytes(4)));
  CGuardedMapping open_one;  // a range in the table, elsewhere
  ASSERT_TRUE(open_one.Open(path));
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = 16 * page;
  void* anonymous = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  const std::string bytes = PagesOfBytes(16);
  std::memcpy(anonymous, bytes.data(), size);
  std::string copy = bytes;
  CGuardedMapping::GiveBack(anonymous, static_cast<char*>(anonymous) + size);
  CGuardedMapping::GiveBack(copy.data(), copy.data() + copy.size());
  EXPECT_EQ(std::string_view(static_cast<const char*>(anonymous), size), bytes);
  EXPECT_EQ(copy, bytes);
  munmap(anonymous, size);
  EXPECT_EQ(open_one.bytes(), PagesOfBytes(4));
}

// A start gives back the group file's passed pages on one thread while
// another opens the process's first guarded mapping (the index file): the
// first Open sets what GiveBack reads. Under ThreadSanitizer this is the
// race to see; run alone, this test's Open is the process's first.
TEST(GuardedMappingTest, GivingBackBesideTheFirstOpenReadsNothingHalfSet) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP1.IDX");
  ASSERT_TRUE(SafeReplaceFile(path, PagesOfBytes(4)));
  const std::string bytes = PagesOfBytes(16);
  std::string copy = bytes;
  std::atomic<bool> opened{false};
  std::thread giving_back([&] {
    while (!opened.load()) CGuardedMapping::GiveBack(copy.data(), copy.data() + copy.size());
    CGuardedMapping::GiveBack(copy.data(), copy.data() + copy.size());
  });
  CGuardedMapping mapping;
  const bool open = mapping.Open(path);
  opened.store(true);
  giving_back.join();
  ASSERT_TRUE(open);
  EXPECT_EQ(copy, bytes);
  EXPECT_EQ(mapping.bytes(), PagesOfBytes(4));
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
