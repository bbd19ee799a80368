#include "platform/files.h"

#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::CTempFolder;

TEST(FilesTest, ProgramFolderIsTheFolderOfThisTestProgram) {
  std::string folder;
  ASSERT_TRUE(GetProgramFolder(&folder));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(fs::path(folder), fs::canonical(fs::path(folder)) / "");
  EXPECT_TRUE(fs::exists(folder + "platform_tests"));
}

TEST(FilesTest, SafeReplaceKeepsBackupAndLeavesNoTemporary) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP7.DBF");
  // First save: no old file, so no backup.
  ASSERT_TRUE(SafeReplaceFile(path, "one"));
  EXPECT_EQ(tmp.ReadFile("GROUP7.DBF"), "one");
  EXPECT_FALSE(tmp.Exists("GROUP7.DBF.BAK"));
  EXPECT_FALSE(tmp.Exists("GROUP7.DBF.$$$"));

  ASSERT_TRUE(SafeReplaceFile(path, "two"));
  EXPECT_EQ(tmp.ReadFile("GROUP7.DBF"), "two");
  EXPECT_EQ(tmp.ReadFile("GROUP7.DBF.BAK"), "one");

  // An older backup is replaced; empty contents are contents too.
  ASSERT_TRUE(SafeReplaceFile(path, ""));
  EXPECT_TRUE(tmp.Exists("GROUP7.DBF"));
  EXPECT_EQ(tmp.ReadFile("GROUP7.DBF"), "");
  EXPECT_EQ(tmp.ReadFile("GROUP7.DBF.BAK"), "two");
  EXPECT_FALSE(tmp.Exists("GROUP7.DBF.$$$"));
}

TEST(FilesTest, AbandonedOrFailedWriteLeavesOldFileAlone) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP7.PRJ");
  ASSERT_TRUE(SafeReplaceFile(path, "old"));
  {
    CSafeFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Append("half of the new"));
    EXPECT_TRUE(tmp.Exists("GROUP7.PRJ.$$$"));
    // Destroyed without Commit, as when the save is cut short.
  }
  EXPECT_EQ(tmp.ReadFile("GROUP7.PRJ"), "old");
  EXPECT_FALSE(tmp.Exists("GROUP7.PRJ.$$$"));
  EXPECT_FALSE(tmp.Exists("GROUP7.PRJ.BAK"));

  // A folder cannot be written: the save fails and nothing changes.
  EXPECT_FALSE(SafeReplaceFile(tmp.Path("missing/GROUP7.PRJ"), "x"));
  CSafeFileWriter writer;
  EXPECT_FALSE(writer.Append("x"));
  EXPECT_FALSE(writer.Commit());
}

TEST(FilesTest, FileFolderAndCopyHelpers) {
  CTempFolder tmp;
  ASSERT_TRUE(CreateFolder(tmp.Path("a")));
  EXPECT_TRUE(CreateFolder(tmp.Path("a")));  // already there
  EXPECT_TRUE(FolderExists(tmp.Path("a")));
  ASSERT_TRUE(tmp.WriteFile("a/f", std::string("x\0y", 3)));
  ASSERT_TRUE(CopyFile(tmp.Path("a/f"), tmp.Path("g"), true));
  EXPECT_EQ(tmp.ReadFile("g"), std::string("x\0y", 3));
  EXPECT_NE(fs::status(tmp.Path("g")).permissions() & fs::perms::owner_exec, fs::perms::none);

  CFile file;
  ASSERT_TRUE(file.Open(tmp.Path("g"), CFile::Mode::kReadWrite));
  EXPECT_EQ(file.Size(), 3);
  ASSERT_TRUE(file.Seek(1));
  char c;
  ASSERT_TRUE(file.ReadExact(&c, 1));
  EXPECT_EQ(c, '\0');
  EXPECT_FALSE(file.ReadExact(&c, 5));
  EXPECT_FALSE(CFile().Open(tmp.Path("none"), CFile::Mode::kRead));

  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(tmp.path(), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "g"}));

  fs::create_directory_symlink(tmp.Path("a"), tmp.Path("a/loop"));
  EXPECT_TRUE(RemoveTree(tmp.Path("a")));
  EXPECT_FALSE(FileExists(tmp.Path("a")));
  EXPECT_TRUE(RemoveTree(tmp.Path("a")));  // nothing left is success
}

// A mapped file shows its bytes as they were when mapped: a save that
// renames a new file into place leaves them alone. What is not a regular
// file is refused, a link never followed.
TEST(FilesTest, MappedFileKeepsItsBytesAndRefusesWhatIsNotARegularFile) {
  CTempFolder tmp;
  const std::string path = tmp.Path("GROUP3.DBF");
  ASSERT_TRUE(SafeReplaceFile(path, "first bytes"));
  CMappedFile mapped;
  ASSERT_TRUE(mapped.Open(path));
  EXPECT_EQ(mapped.bytes(), "first bytes");
  ASSERT_TRUE(SafeReplaceFile(path, "second"));
  EXPECT_EQ(mapped.bytes(), "first bytes");
  CMappedFile moved(std::move(mapped));
  EXPECT_EQ(moved.bytes(), "first bytes");
  EXPECT_TRUE(mapped.bytes().empty());

  ASSERT_TRUE(SafeReplaceFile(tmp.Path("empty"), ""));
  ASSERT_TRUE(CreateSymbolicLink(path, tmp.Path("link")));
  ASSERT_TRUE(CreateFolder(tmp.Path("folder")));
  CMappedFile other;
  EXPECT_TRUE(other.Open(tmp.Path("empty")));
  EXPECT_TRUE(other.bytes().empty());
  for (const char* name : {"link", "folder", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(other.Open(tmp.Path(name)));
    EXPECT_TRUE(other.bytes().empty());
  }
}

}  // namespace
}  // namespace vorn
