/*
 * Drives the registry of one group's files through real files in a temporary folder. A record
 * starts as a pending upload, becomes active when its key is confirmed, and only then is listed,
 * saved and opened. The tests cover the registry file's bytes and its recovery from damage, the
 * choice of ids, access by assignment, removal, and the timing of saves under a fake clock.
 * Restarts are played by building a second registry on the same folder, and the last test runs
 * jobs, saves and requests on three threads.
 */
#include "server/module/tmworker/project/project_file_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/tick.h"
#include "server/module/tmworker/project/document_merge.h"
#include "shared/binary_io.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"
#include "tests/support/hex_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using testing_docs::Doc;
using testing_docs::ServerDataFile;

using test::kGroup;

using test::HexBytes;

// Builds the registry file by hand: the magic, a two-byte version (00 01, which is 256) and the
// record list. The length 6 is given because the literal contains a zero byte, where a plain
// string conversion would stop.
std::string RegistryFile(const std::vector<FileInfo>& list) {
  std::string bytes("DATA\x00\x01", 6);
  BinaryWriter writer(&bytes);
  EXPECT_TRUE(writer.WriteFileInfoList(list));
  return bytes;
}

// A record with the fields these tests need. Tests that upload pass id 0, since AddUploadedFile
// picks the id itself.
FileInfo Record(uint32_t id, const std::u16string& key) {
  FileInfo info;
  info.FileId = id;
  info.ProjectId = kGroup;
  info.Key = key;
  return info;
}

// Owns only the folder, with the two subfolders the registry works in. Each test builds its own
// registry, so it can put files in place before loading and open a second registry on what the
// first one left.
class ProjectFileRegistryTest : public ::testing::Test {
 protected:
  ProjectFileRegistryTest() {
    CreateFolder(folder_.Path("database"));
    CreateFolder(folder_.Path("files"));
  }

  std::string PrjPath() const { return folder_.Path("database/GROUP7.PRJ"); }

  // An uploaded, confirmed file with its document on disk.
  uint32_t AddFile(CProjectFileRegistry& registry, const std::u16string& key,
                   const std::string& doc_spec, std::vector<FileAssignment> assignments = {}) {
    FileInfo info;
    info.Key = key;
    // The id must be known before the document can be written, because it is part of the file
    // name: id 1 of group 7 is "files/VD1.7".
    FileInfo stored = registry.AddUploadedFile(info, 9);
    EXPECT_TRUE(folder_.WriteFile("files/VD" + std::to_string(stored.FileId) + ".7",
                                  ServerDataFile(Doc(doc_spec))));
    EXPECT_TRUE(registry.CompleteUpload(stored.FileId, key));
    // Assignments go in by a later update because AddUploadedFile clears those it is given.
    // `stored` still carries the key, which UpdateFileInfo checks.
    stored.Assignments = std::move(assignments);
    EXPECT_TRUE(registry.UpdateFileInfo(stored));
    return stored.FileId;
  }

  test::CTempFolder folder_;
};

TEST_F(ProjectFileRegistryTest, GoldenFileLoadsAndSavesByteForByte) {
  // One record: id 1, group 7, user 9, revision 3, "n", "k", no note, the
  // assignment (0, user 5).
  const std::string golden =
      "44 41 54 41 00 01 01 "
      "00 00 00 00 10 00 00 00 01 00 00 00 07 00 00 00 09 00 00 00 "
      "5E DB 62 09 20 00 00 00 03 00 00 00 02 00 00 00 01 00 00 00 "
      "00 00 00 00 01 6E 00 01 6B 00 00 01 00 00 00 00 05 00 00 00";
  // The values differ where fields stand side by side, so a swapped pair would show in the bytes;
  // Reserved, the reviewed count and the note keep their empty defaults.
  FileInfo info = Record(1, u"k");
  info.HeaderSize = 16;
  info.UserId = 9;
  info.UploadTime = 0x0962DB5E;
  info.DataSize = 32;
  info.Revision = 3;
  info.UnitCount = 2;
  info.TranslatedCount = 1;
  info.Name = std::u16string(u"n");
  info.Assignments = {{0, 5}};
  const std::string bytes = RegistryFile({info});
  ASSERT_EQ(HexBytes(bytes), golden);
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ", bytes));

  CProjectFileRegistry registry(folder_.path(), kGroup);
  ASSERT_TRUE(registry.Load());
  ProjectFileRecord record;
  ASSERT_TRUE(registry.GetRecord(1, &record));
  EXPECT_EQ(record.State, kFileRecordActive);
  EXPECT_EQ(record.Info, info);
  // Loading alone must not mark the registry as changed, or each start would cause a save.
  EXPECT_FALSE(registry.NeedsSave());
  ASSERT_TRUE(registry.Save());
  EXPECT_EQ(HexBytes(folder_.ReadFile("database/GROUP7.PRJ")), golden);
}

TEST_F(ProjectFileRegistryTest, MissingFileIsAnEmptyRegistry) {
  CProjectFileRegistry registry(folder_.path(), kGroup);
  // No file is a normal first start, so Load succeeds; a damaged file with no good backup also
  // gives an empty registry, but Load then returns false.
  EXPECT_TRUE(registry.Load());
  EXPECT_TRUE(registry.ListFiles(0).empty());
}

TEST_F(ProjectFileRegistryTest, DamagedFilesLoadEmptyAndAreKeptAside) {
  const std::string good = RegistryFile({Record(1, u"a"), Record(2, u"b")});
  std::string version = good;
  version[4] = 1;  // 257
  // In order: no record list at all, a wrong magic, version 257 instead of 256, a last record that
  // lacks one byte, and a record count whose four bytes are all 0xFF with no records behind it.
  const std::string cases[] = {
      std::string("DATA\x00\x01", 6),  // 6 bytes: too short
      "XATA" + good.substr(4),
      version,
      good.substr(0, good.size() - 1),  // the last record cut short
      std::string("DATA\x00\x01\x80\x00\xFF\xFF\xFF\xFF", 12),
  };
  for (const std::string& bytes : cases) {
    // A fresh folder for each case, because the copies set aside are counted below and one left by
    // an earlier case would be counted too.
    test::CTempFolder folder;
    CreateFolder(folder.Path("database"));
    ASSERT_TRUE(folder.WriteFile("database/GROUP7.PRJ", bytes));
    CProjectFileRegistry registry(folder.path(), kGroup);
    EXPECT_FALSE(registry.Load()) << HexBytes(bytes);
    EXPECT_TRUE(registry.ListFiles(0).empty());
    // A second start with the same damaged file makes no second copy.
    CProjectFileRegistry again(folder.path(), kGroup);
    EXPECT_FALSE(again.Load());
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(folder.Path("database"), &names));
    std::vector<std::string> aside;
    for (const std::string& name : names) {
      // Only the start of the name is fixed here; what follows "damaged-" is left open.
      if (name.rfind("GROUP7.PRJ.damaged-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u) << HexBytes(bytes);
    EXPECT_EQ(folder.ReadFile("database/" + aside[0]), bytes);
    // The next save writes a good file; the copy stays.
    registry.AddUploadedFile(Record(0, std::u16string(u"k")), 9);
    // The registry loaded empty and no document is on disk, so the new record gets id 1. Without
    // this confirmation it would stay pending, and the save would leave it out.
    registry.CompleteUpload(1, std::u16string(u"k"));
    registry.SaveAll();
    CProjectFileRegistry reloaded(folder.path(), kGroup);
    EXPECT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.ListFiles(0).size(), 1u);
    EXPECT_EQ(folder.ReadFile("database/" + aside[0]), bytes);
  }
}

TEST_F(ProjectFileRegistryTest, ADamagedFileLoadsTheBackupAndKeepsIt) {
  const std::string good = RegistryFile({Record(1, u"a"), Record(2, u"b")});
  // Nine bytes are the six of magic and version, the count and two bytes of the first record, so
  // the file looks right at first and fails inside the list.
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ", good.substr(0, 9)));
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ.BAK", good));
  CProjectFileRegistry registry(folder_.path(), kGroup);
  // Load counts as a success when the backup supplied the records, unlike the case where nothing
  // could be read.
  ASSERT_TRUE(registry.Load());
  ASSERT_EQ(registry.ListFiles(0).size(), 2u);

  // The first save must not move the damaged bytes over the good copy.
  const FileInfo added = registry.AddUploadedFile(Record(0, std::u16string(u"k")), 9);
  ASSERT_TRUE(registry.CompleteUpload(added.FileId, std::u16string(u"k")));
  registry.SaveAll();
  // A normal save turns the previous file into the ".BAK". Here the previous file is the damaged
  // one, so the backup must stay as it was, with its two records, while the main file gets three.
  EXPECT_EQ(folder_.ReadFile("database/GROUP7.PRJ.BAK"), good);
  CProjectFileRegistry reloaded(folder_.path(), kGroup);
  ASSERT_TRUE(reloaded.Load());
  EXPECT_EQ(reloaded.ListFiles(0).size(), 3u);

  // A damaged file with no loadable backup still starts empty.
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ", good.substr(0, 9)));
  // This time the backup is cut short as well, so neither file can supply the list.
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ.BAK", good.substr(0, 8)));
  CProjectFileRegistry empty(folder_.path(), kGroup);
  EXPECT_FALSE(empty.Load());
  EXPECT_TRUE(empty.ListFiles(0).empty());
}

TEST_F(ProjectFileRegistryTest, FileIdsFillGapsAndSkipStoredDocuments) {
  ASSERT_TRUE(folder_.WriteFile("database/GROUP7.PRJ",
                                RegistryFile({Record(1, u"a"), Record(2, u"b"), Record(4, u"d")})));
  {
    CProjectFileRegistry registry(folder_.path(), kGroup);
    ASSERT_TRUE(registry.Load());
    // Ids 1, 2 and 4 are taken, so the gap 3 comes first. That record is only pending, yet it
    // already holds its id: the next upload skips 3 and 4 and gets 5.
    EXPECT_EQ(registry.AddUploadedFile(Record(0, u"x"), 9).FileId, 3u);
    EXPECT_EQ(registry.AddUploadedFile(Record(0, u"y"), 9).FileId, 5u);
  }
  // After a restart the count begins again: a document left on disk (by a
  // removed file, or an upload whose record was lost) is never reused.
  ASSERT_TRUE(folder_.WriteFile("files/VD3.7", "old"));
  ASSERT_TRUE(folder_.WriteFile("files/VD5.7", "old"));
  CProjectFileRegistry registry(folder_.path(), kGroup);
  ASSERT_TRUE(registry.Load());
  // The two pending records were never saved, so only 1, 2 and 4 are loaded. Ids 3 and 5 have no
  // record but do have a document on disk, which leaves 6.
  EXPECT_EQ(registry.AddUploadedFile(Record(0, u"x"), 9).FileId, 6u);
}

TEST_F(ProjectFileRegistryTest, PendingUploads) {
  CScopedFakeTick tick(1000);
  CProjectFileRegistry registry(folder_.path(), kGroup);
  // Fills in fields that an uploader must not decide: the registry resets the reserved word, the
  // size and the assignments, and takes the user from its second argument, so 9 wins over the 1
  // given here.
  FileInfo info = Record(0, u"key");
  info.Reserved = 5;
  info.DataSize = 100;
  info.UserId = 1;
  info.Assignments = {{0, 3}};
  const FileInfo first = registry.AddUploadedFile(info, 9);
  EXPECT_EQ(first.Reserved, 0u);
  EXPECT_EQ(first.DataSize, 0u);
  EXPECT_EQ(first.UserId, 9u);
  EXPECT_TRUE(first.Assignments.empty());
  EXPECT_NE(first.UploadTime, 0u);

  // The same user and key again: only the second one stays.
  const FileInfo second = registry.AddUploadedFile(info, 9);
  // The replaced upload's id is not given to its successor, so a late confirmation of the first
  // upload cannot hit the second record.
  EXPECT_NE(second.FileId, first.FileId);
  ProjectFileRecord record;
  EXPECT_FALSE(registry.GetRecord(first.FileId, &record));
  // Another user's upload of the same key is a separate record.
  const FileInfo other = registry.AddUploadedFile(info, 10);
  // Pending records are not listed and not saved.
  EXPECT_TRUE(registry.ListFiles(0).empty());
  // Pending records are not written, so they alone give no reason to save.
  EXPECT_FALSE(registry.NeedsSave());

  // Confirmation needs the pending record's exact key, once.
  EXPECT_FALSE(registry.CompleteUpload(second.FileId, u"KEY"));
  EXPECT_TRUE(registry.CompleteUpload(second.FileId, u"key"));
  // The first confirmation made the record active, and an active record cannot be confirmed again.
  EXPECT_FALSE(registry.CompleteUpload(second.FileId, u"key"));
  EXPECT_TRUE(registry.NeedsSave());

  // An hour later the next upload drops the unconfirmed one.
  tick.Advance(kPendingUploadLifetimeMs + 1);
  // Expired records are dropped when an upload is added, hence this extra one. The record of user
  // 10 is past its lifetime and goes; `second` is just as old but confirmed, so it stays.
  registry.AddUploadedFile(Record(0, u"later"), 11);
  EXPECT_FALSE(registry.GetRecord(other.FileId, &record));
  EXPECT_TRUE(registry.GetRecord(second.FileId, &record));
  EXPECT_FALSE(registry.CompleteUpload(other.FileId, u"key"));
}

TEST_F(ProjectFileRegistryTest, ListInfoUpdateAndTasks) {
  CProjectFileRegistry registry(folder_.path(), kGroup);
  const uint32_t a = AddFile(registry, u"a", "x", {{0, 5}, {1, 6}});
  const uint32_t b = AddFile(registry, u"b", "y", {{1, 5}});
  AddFile(registry, u"c", "z");

  // User 0 stands for full rights and sees all three files. Another user gets the files they are
  // assigned to: user 6 has one, user 5 has two, and user 8 has none.
  EXPECT_EQ(registry.ListFiles(0).size(), 3u);
  ASSERT_EQ(registry.ListFiles(6).size(), 1u);
  EXPECT_EQ(registry.ListFiles(6)[0].FileId, a);
  EXPECT_EQ(registry.ListFiles(5).size(), 2u);
  EXPECT_TRUE(registry.ListFiles(8).empty());

  // The task is the assignment's first number plus one, so that 0 can mean "no assignment": (0, 5)
  // gives 1 and (1, 6) gives 2. An unknown file id, such as 99, gives 0 too.
  EXPECT_EQ(registry.GetUserTask(a, 5), 1u);
  EXPECT_EQ(registry.GetUserTask(a, 6), 2u);
  EXPECT_EQ(registry.GetUserTask(b, 5), 2u);
  EXPECT_EQ(registry.GetUserTask(b, 6), 0u);
  EXPECT_EQ(registry.GetUserTask(99, 5), 0u);

  FileInfo info;
  EXPECT_TRUE(registry.GetFileInfo(a, u"a", 0, &info));
  EXPECT_TRUE(registry.GetFileInfo(a, u"a", 6, &info));
  // The key is right, but user 7 has no assignment on this file; both must fit unless the user is
  // 0.
  EXPECT_FALSE(registry.GetFileInfo(a, u"a", 7, &info));
  EXPECT_FALSE(registry.GetFileInfo(a, u"b", 0, &info));
  // Starts at 9 so that the 0 read below is known to have been written by the call. Unlike
  // GetFileInfo, CheckFileKey succeeds for a user without an assignment and leaves the decision to
  // the caller through the task.
  uint32_t task = 9;
  EXPECT_TRUE(registry.CheckFileKey(b, u"b", 6, &task));
  EXPECT_EQ(task, 0u);
  EXPECT_FALSE(registry.CheckFileKey(b, u"a", 6, &task));

  // update_file_info changes the assignments and the note only.
  ASSERT_TRUE(registry.Save());
  ASSERT_FALSE(registry.NeedsSave());
  ASSERT_TRUE(registry.GetFileInfo(b, u"b", 0, &info));
  EXPECT_TRUE(registry.UpdateFileInfo(info));
  EXPECT_FALSE(registry.NeedsSave()) << "nothing changed";
  FileInfo changed = info;
  changed.Note = std::u16string(u"note");
  // The update returns true although the name and the user are ignored. The name stays empty
  // because AddFile never set one, and the user stays 9.
  changed.Name = std::u16string(u"other name");
  changed.UserId = 77;
  EXPECT_TRUE(registry.UpdateFileInfo(changed));
  EXPECT_TRUE(registry.NeedsSave());
  ASSERT_TRUE(registry.GetFileInfo(b, u"b", 0, &info));
  EXPECT_EQ(info.Note, u"note");
  EXPECT_EQ(info.Name, u"");
  EXPECT_EQ(info.UserId, 9u);
  changed.Key = std::u16string(u"wrong");
  EXPECT_FALSE(registry.UpdateFileInfo(changed));
}

TEST_F(ProjectFileRegistryTest, OpeningNeedsAnActiveRecordAndAnAssignment) {
  CProjectFileRegistry registry(folder_.path(), kGroup);
  const uint32_t id = AddFile(registry, u"a", "x", {{0, 5}});
  EXPECT_EQ(registry.OpenDataFile(id, 6), nullptr) << "not assigned";
  CDataFileManager* by_user = registry.OpenDataFile(id, 5);
  ASSERT_NE(by_user, nullptr);
  CDataFileManager* full_rights = registry.OpenDataFile(id, 0);
  // Both callers get the same object, so a file has one manager and its users share one state.
  // Each open still needs its own release.
  EXPECT_EQ(full_rights, by_user);
  registry.ReleaseDataFile(id, by_user);
  registry.ReleaseDataFile(id, full_rights);
  EXPECT_EQ(registry.OpenDocumentCount(), 1u) << "kept open by the map";

  // A pending upload's document is not served, not even with full rights.
  const FileInfo pending = registry.AddUploadedFile(Record(0, u"p"), 9);
  ASSERT_TRUE(folder_.WriteFile("files/VD" + std::to_string(pending.FileId) + ".7",
                                ServerDataFile(Doc("y"))));
  EXPECT_EQ(registry.OpenDataFile(pending.FileId, 0), nullptr);
  // A damaged document is not opened.
  const uint32_t bad = AddFile(registry, u"b", "x");
  // Replaces the document with fewer bytes than the 16-byte head a data file starts with. The
  // record itself stays active, so the refusal comes from loading the document.
  ASSERT_TRUE(folder_.WriteFile("files/VD" + std::to_string(bad) + ".7", "DB\x00\x01"));
  EXPECT_EQ(registry.OpenDataFile(bad, 0), nullptr);
}

TEST_F(ProjectFileRegistryTest, RemoveWaitsForJobsAndSavingLastDeletesFile) {
  CProjectFileRegistry registry(folder_.path(), kGroup);
  const uint32_t id = AddFile(registry, u"a", "x");
  ASSERT_TRUE(registry.Save());
  ASSERT_TRUE(registry.Save());  // the first one left no ".BAK"
  ASSERT_TRUE(FileExists(PrjPath() + ".BAK"));

  CDataFileManager* held = registry.OpenDataFile(id, 0);
  ASSERT_NE(held, nullptr);
  // Removal would take the manager from the job that still uses its pointer, so it is refused
  // outright; the caller has to try again after the release.
  EXPECT_FALSE(registry.RemoveFile(id, u"a")) << "a job holds the document";
  registry.ReleaseDataFile(id, held);
  EXPECT_FALSE(registry.RemoveFile(id, u"b")) << "wrong key";
  EXPECT_TRUE(registry.RemoveFile(id, u"a"));
  // The map kept the document open after the last release; removing the record must drop that
  // entry as well.
  EXPECT_EQ(registry.OpenDocumentCount(), 0u);
  EXPECT_FALSE(registry.RemoveFile(id, u"a"));
  EXPECT_TRUE(FileExists(folder_.Path("files/VD1.7"))) << "documents stay";

  EXPECT_TRUE(registry.NeedsSave());
  registry.SaveAll();
  // With no records left, the save deletes the registry file instead of writing an empty list, and
  // the earlier backup stays.
  EXPECT_FALSE(FileExists(PrjPath()));
  EXPECT_TRUE(FileExists(PrjPath() + ".BAK"));
  EXPECT_FALSE(registry.NeedsSave());
}

TEST_F(ProjectFileRegistryTest, DueSavesWaitForQuietAndFiveMinutes) {
  CScopedFakeTick tick(1000);
  CProjectFileRegistry registry(folder_.path(), kGroup);
  const uint32_t id = AddFile(registry, u"a", "x y", {{0, 5}});
  const std::string vd = folder_.ReadFile("files/VD1.7");

  // A translator's sync changes the document.
  int syncs = 0;
  // The counter gives each sync a new target, "X0", "X1" and so on, because a sync that changes
  // nothing does not mark the document as modified. The file is released each time, as a finished
  // job would do.
  auto sync = [&]() {
    CDataFileManager* file = registry.OpenDataFile(id, 5);
    ASSERT_NE(file, nullptr);
    ProjectDocument upload = Doc("x=X" + std::to_string(syncs++) + "! y", 5);
    ASSERT_NE(file->SyncCopy(&upload), nullptr);
    registry.ReleaseDataFile(id, file);
  };
  sync();
  // Not before five minutes have passed since the (initial) last save...
  tick.Set(kDueSaveIntervalMs - 1);
  registry.SaveDueFiles();
  EXPECT_EQ(folder_.ReadFile("files/VD1.7"), vd);
  // ...and not while the document is used every few seconds.
  for (int i = 0; i < 10; ++i) {
    // The first step already passes the five minutes, so from here on only the recent use holds
    // the save back. The sync comes right before the check, so no quiet time has passed.
    tick.Advance(5000);
    sync();
    registry.SaveDueFiles();
    EXPECT_EQ(folder_.ReadFile("files/VD1.7"), vd) << i;
  }
  // Ten seconds of quiet: saved.
  tick.Advance(kDocumentQuietMs);
  registry.SaveDueFiles();
  const std::string saved = folder_.ReadFile("files/VD1.7");
  EXPECT_NE(saved, vd);
  EXPECT_FALSE(registry.NeedsSave()) << "the registry was saved too";
  EXPECT_TRUE(FileExists(PrjPath()));

  // A change right after a due save waits another five minutes, but the
  // save of everything writes it at once.
  sync();
  tick.Advance(kDocumentQuietMs);
  // The document is quiet again, but the interval counts from the due save just made. The disk
  // therefore still holds "X10" from the loop, not "X11", until SaveAll, which observes neither
  // wait.
  registry.SaveDueFiles();
  EXPECT_EQ(folder_.ReadFile("files/VD1.7"), saved);
  registry.SaveAll();
  EXPECT_NE(folder_.ReadFile("files/VD1.7"), saved);
}

// The threads that meet in the registry (a document job, the autosave, the
// dispatcher's inline requests) each take their locks in the documented
// order; run them together for a while and check nothing is lost.
TEST_F(ProjectFileRegistryTest, JobsSavesAndRequestsTogether) {
  CProjectFileRegistry registry(folder_.path(), kGroup);
  const uint32_t shared_id = AddFile(registry, u"s", "a b c", {{0, 5}});
  std::atomic<bool> stop{false};
  std::thread job([&] {
    for (int i = 0; i < 300; ++i) {
      // Opens and releases in each round, so the autosave meets the document both held and free.
      CDataFileManager* file = registry.OpenDataFile(shared_id, 5);
      ASSERT_NE(file, nullptr);
      ProjectDocument upload = Doc("a=A" + std::to_string(i) + "! b c", 5);
      ASSERT_NE(file->SyncCopy(&upload), nullptr);
      EXPECT_NE(file->BuildSharedView(), nullptr);
      registry.ReleaseDataFile(shared_id, file);
    }
  });
  // Saves without a pause until told to stop, so saves can fall at any point of the job and of the
  // loop below.
  std::thread autosave([&] {
    while (!stop.load()) {
      registry.SaveDueFiles();
      registry.SaveAll();
    }
  });
  for (int i = 0; i < 100; ++i) {
    // Two letters make the keys distinct: i = 27 gives "fbb", and i = 99 gives "fvd".
    const std::u16string key = u"f" + std::u16string(1, char16_t(u'a' + i % 26)) +
                               std::u16string(1, char16_t(u'a' + i / 26));
    const uint32_t id = AddFile(registry, key, "x y", {{1, 6}});
    // User 6 is assigned only to the file just added, and the one before it has been removed, so
    // exactly one is listed. No job opens these files, so the removal must succeed even while a
    // save is running.
    EXPECT_EQ(registry.ListFiles(6).size(), 1u);
    EXPECT_TRUE(registry.RemoveFile(id, key));
  }
  job.join();
  // Set only after the job has ended, so the autosave runs beside all 300 syncs.
  stop.store(true);
  autosave.join();
  // The autosave's last pass may have begun before the last sync or removal, so one more save is
  // needed before the folder is read again.
  registry.SaveAll();

  CProjectFileRegistry reloaded(folder_.path(), kGroup);
  ASSERT_TRUE(reloaded.Load());
  // The hundred added files were all removed, and only the shared one remains. Its copy must hold
  // the last of the syncs numbered 0 to 299; an older target would mean that a save had lost a
  // change.
  ASSERT_EQ(reloaded.ListFiles(0).size(), 1u);
  CDataFileManager* file = reloaded.OpenDataFile(shared_id, 5);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(testing_docs::DocText(*file->BuildUserView(5)), "a=A299! b c");
  reloaded.ReleaseDataFile(shared_id, file);
}

}  // namespace
}  // namespace vorn
