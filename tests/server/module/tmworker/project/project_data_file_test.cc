#include "server/module/tmworker/project/project_data_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/project/project_file_registry.h"
#include "shared/binary_io.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using testing_docs::Doc;
using testing_docs::DocText;
using testing_docs::DocumentBytes;
using testing_docs::ServerDataFile;

using test::kGroup;

// The head of the file the server writes for an upload.
constexpr char kServerHead[] =
    "DB\x00\x01\x01\x00\x00\x00"
    "FILE\x00\x00\x00\x00";

bool Parse(const std::string& bytes, std::vector<DocumentPtr>* docs) {
  return ParseDataFile(bytes, docs);
}

TEST(ProjectDataFileTest, TheServersFileLoadsAndWritesBackTheSame) {
  const ProjectDocument doc = Doc("a=A! b");
  const std::string file = ServerDataFile(doc);
  std::vector<DocumentPtr> docs;
  ASSERT_TRUE(Parse(file, &docs));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(DocText(*docs[0]), "a=A! b");

  std::string written;
  BinaryWriter writer(&written);
  ASSERT_TRUE(WriteDataFile({docs[0].get()}, writer));
  EXPECT_EQ(written, file);

  // Two documents: the second entry follows the first body directly.
  const ProjectDocument copy = Doc("a=X! b", 5);
  std::string two;
  BinaryWriter writer2(&two);
  ASSERT_TRUE(WriteDataFile({&doc, &copy}, writer2));
  EXPECT_EQ(two, std::string("DB\x00\x01\x02\x00\x00\x00", 8) + "FILE" + std::string(4, '\0') +
                     DocumentBytes(doc) + "FILE" + std::string(4, '\0') + DocumentBytes(copy));
  ASSERT_TRUE(Parse(two, &docs));
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]->OwnerId, 5u);
}

TEST(ProjectDataFileTest, DamagedFilesDoNotLoad) {
  const std::string body = DocumentBytes(Doc("a b"));
  const std::string good = ServerDataFile(Doc("a b"));
  std::string entry_word = std::string("DB\x00\x01\x02\x00\x00\x00", 8) + "FILE" +
                           std::string("\x01\x00\x00\x00", 4) + body + "FILE" +
                           std::string(4, '\0') + body;
  ProjectDocument no_parts = Doc("a b");
  no_parts.Units[1].Parts.clear();
  std::string no_parts_file = std::string(kServerHead, 16);
  {
    // WriteDocument refuses such a unit, so write its bytes by hand: the
    // good body with the second unit's part list replaced by a count of 0.
    const std::string good_body = DocumentBytes(Doc("a b"));
    // The last unit is: 01 (parts) 00000000 01000000 (part) 00 (text).
    no_parts_file += good_body.substr(0, good_body.size() - 10) + std::string("\x00\x00", 2);
  }
  std::string index_equal = good;
  index_equal[good.size() - 5] = 2;  // the last part names segment 2 of 2
  std::string version = good;
  version[2] = 2;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"exactly the 16-byte head", good.substr(0, 16)},
      {"wrong magic", "DC" + good.substr(2)},
      {"version 258", version},
      {"an entry word of 1", entry_word},
      {"more entries than present", std::string("DB\x00\x01\x02\x00\x00\x00", 8) + good.substr(8)},
      {"no documents", std::string("DB\x00\x01\x00\x00\x00\x00", 8) + std::string(12, '\0')},
      {"a unit with no parts", no_parts_file},
      {"an index equal to the segment count", index_equal},
      {"a body cut short", good.substr(0, good.size() - 1)},
  };
  for (const auto& c : cases) {
    std::vector<DocumentPtr> docs;
    EXPECT_FALSE(Parse(c.bytes, &docs)) << c.name;
  }
  std::vector<DocumentPtr> docs;
  EXPECT_TRUE(Parse(good, &docs));
}

TEST(ProjectDataFileTest, CopiesKeptFollowTheAssignments) {
  const ProjectDocument shared = Doc("a");
  std::vector<DocumentPtr> copies;
  for (uint32_t owner : {5u, 6u, 7u, 0u}) {
    copies.push_back(std::make_unique<ProjectDocument>(Doc("a", owner)));
  }
  auto owners = [&](const std::vector<FileAssignment>& assignments) {
    std::string out;
    for (const ProjectDocument* d : ChooseDocumentsToKeep(shared, copies, assignments)) {
      out += std::to_string(d->OwnerId) + " ";
    }
    return out;
  };
  // The shared document comes first (owner 0).
  EXPECT_EQ(owners({{0, 5}, {1, 6}}), "0 5 ");
  EXPECT_EQ(owners({}), "0 5 6 7 0 ");
  // Only the owner's first assignment counts.
  EXPECT_EQ(owners({{1, 5}, {0, 5}, {0, 7}}), "0 7 ");
}

// The documents of one file, through the registry that owns them.
class DataFileManagerTest : public ::testing::Test {
 protected:
  DataFileManagerTest() : registry_(folder_.path(), kGroup) {
    CreateFolder(folder_.Path("database"));
    CreateFolder(folder_.Path("files"));
  }

  // A confirmed file holding `shared`, with translator 5 on a copy and
  // reviewer 6 on the shared document.
  uint32_t AddFile(const std::string& shared) {
    FileInfo info;
    info.Key = std::u16string(u"k");
    FileInfo stored = registry_.AddUploadedFile(info, 9);
    EXPECT_TRUE(folder_.WriteFile("files/VD" + std::to_string(stored.FileId) + ".7",
                                  ServerDataFile(Doc(shared))));
    EXPECT_TRUE(registry_.CompleteUpload(stored.FileId, u"k"));
    stored.Assignments = {{0, 5}, {1, 6}, {0, 8}};
    EXPECT_TRUE(registry_.UpdateFileInfo(stored));
    return stored.FileId;
  }

  CDataFileManager* Open(uint32_t id) {
    CDataFileManager* file = registry_.OpenDataFile(id, 0);
    EXPECT_NE(file, nullptr);
    opened_.push_back(file);
    return file;
  }

  ~DataFileManagerTest() override {
    for (CDataFileManager* file : opened_) {
      registry_.ReleaseDataFile(file->file_id(), file);
    }
  }

  static std::string Text(const DocumentPtr& doc, bool editors = false) {
    return doc ? DocText(*doc, editors) : "<none>";
  }

  std::string SyncCopy(CDataFileManager* file, const std::string& spec, uint32_t user) {
    ProjectDocument upload = Doc(spec, user);
    return Text(file->SyncCopy(&upload));
  }

  std::string SyncShared(CDataFileManager* file, const std::string& spec, uint32_t user) {
    ProjectDocument upload = Doc(spec, user);
    return Text(file->SyncShared(&upload));
  }

  test::CTempFolder folder_;
  CProjectFileRegistry registry_;
  std::vector<CDataFileManager*> opened_;
};

TEST_F(DataFileManagerTest, ViewsWithoutCopies) {
  CDataFileManager* file = Open(AddFile("a=A!# b=B! c"));
  // A translator sees reviewed units only; a reviewer everything.
  EXPECT_EQ(Text(file->BuildUserView(5)), "a=A!# b c");
  EXPECT_EQ(Text(file->BuildSharedView()), "a=A!# b=B! c");
}

TEST_F(DataFileManagerTest, TranslatorWorksOnACopy) {
  const uint32_t id = AddFile("a=A!# b c");
  CDataFileManager* file = Open(id);
  // The reviewed unit stays whatever the translator sends.
  EXPECT_EQ(SyncCopy(file, "a=X! b=Y!* c", 5), "a=A!# b=Y! c");
  EXPECT_EQ(file->CopyCount(), 1u);
  EXPECT_TRUE(file->IsModified());
  ProjectFileRecord record;
  ASSERT_TRUE(registry_.GetRecord(id, &record));
  EXPECT_EQ(record.Info.UnitCount, 3u);
  EXPECT_EQ(record.Info.TranslatedCount, 2u);
  EXPECT_EQ(record.Info.ReviewedCount, 1u);

  // The translator gets their work back; another translator does not see
  // it; the reviewer sees it merged in.
  EXPECT_EQ(Text(file->BuildUserView(5), true), "a=A!#@0 b=Y!@5 c@0");
  EXPECT_EQ(Text(file->BuildUserView(8)), "a=A!# b c");
  EXPECT_EQ(Text(file->BuildSharedView()), "a=A!# b=Y! c");

  // A sync that changes nothing stores nothing.
  ASSERT_TRUE(file->Save());
  EXPECT_FALSE(file->IsModified());
  EXPECT_EQ(SyncCopy(file, "a b=Y! c", 5), "a=A!# b=Y! c");
  EXPECT_FALSE(file->IsModified());
  EXPECT_EQ(file->CopyCount(), 1u);
}

TEST_F(DataFileManagerTest, TranslatorSplitsAUnit) {
  CDataFileManager* file = Open(AddFile("abcd ef"));
  EXPECT_EQ(SyncCopy(file, "ab=AB! cd ef", 5), "ab=AB! cd ef");
  EXPECT_EQ(Text(file->BuildUserView(5), true), "ab=AB!@5 cd@5 ef@0");
  EXPECT_EQ(Text(file->BuildSharedView()), "ab=AB! cd ef");
}

TEST_F(DataFileManagerTest, SharedSyncTakesMarkedUnitsAndDropsTheCopy) {
  const uint32_t id = AddFile("a=A! b c");
  CDataFileManager* file = Open(id);
  EXPECT_EQ(SyncCopy(file, "a b c=C!", 5), "a b c=C!");
  // Without bit 0 the reviewer cannot overwrite done work; with it they can.
  EXPECT_EQ(SyncShared(file, "a=Z! b=B! c", 6), "a=A! b=B! c=C!");
  EXPECT_EQ(Text(file->CloneDocument(0), true), "a=A!@0 b=B!@0 c=C!@0");
  EXPECT_EQ(SyncShared(file, "a=Z!*# b=B! c", 6), "a=Z!# b=B! c=C!");
  EXPECT_EQ(file->CopyCount(), 1u) << "user 6 had no copy";
  ProjectFileRecord record;
  ASSERT_TRUE(registry_.GetRecord(id, &record));
  EXPECT_EQ(record.Info.ReviewedCount, 1u);
  EXPECT_EQ(record.Info.TranslatedCount, 3u);

  // When the copy's owner syncs the shared document, their own (older)
  // copy neither overrides what they send nor survives it.
  EXPECT_EQ(SyncShared(file, "a=Z!# b=B! c=C2!*", 5), "a=Z!# b=B! c=C2!");
  EXPECT_EQ(file->CopyCount(), 0u);

  // A unit without parts cannot be synchronised; nothing changes.
  ProjectDocument broken = Doc("a b", 6);
  broken.Units.push_back(DocUnit{});
  EXPECT_EQ(file->SyncShared(&broken), nullptr);
  EXPECT_EQ(file->SyncCopy(&broken), nullptr);
  EXPECT_EQ(Text(file->CloneDocument(0)), "a=Z!# b=B! c=C2!");
}

TEST_F(DataFileManagerTest, SaveKeepsCopiesOfAssignedTranslators) {
  const uint32_t id = AddFile("a b");
  CDataFileManager* file = Open(id);
  SyncCopy(file, "a=X! b", 5);
  SyncCopy(file, "a b=Y!", 6);  // 6 works on the shared document
  SyncCopy(file, "a=Z! b", 8);
  ASSERT_EQ(file->CopyCount(), 3u);
  ASSERT_TRUE(file->Save());

  CDataFileManager reloaded(registry_.DataFileOwnerFor(id), kGroup, id);
  ASSERT_TRUE(reloaded.Load());
  ASSERT_EQ(reloaded.CopyCount(), 2u);
  EXPECT_EQ(reloaded.CloneDocument(1)->OwnerId, 5u);
  EXPECT_EQ(reloaded.CloneDocument(2)->OwnerId, 8u);
  EXPECT_EQ(Text(reloaded.CloneDocument(1)), "a=X! b");
  EXPECT_TRUE(FileExists(file->GetPath() + ".BAK"));
}

// A sync that lands while a save writes must not be forgotten: the save
// took the documents before it, so the file still needs writing.
TEST_F(DataFileManagerTest, ChangeDuringSaveStaysModified) {
  CDataFileManager* file = Open(AddFile("a b"));
  SyncCopy(file, "a=X! b", 5);
  file->SetSaveHookForTest([&] { SyncCopy(file, "a=X! b=Y!", 5); });
  ASSERT_TRUE(file->Save());
  file->SetSaveHookForTest(nullptr);
  EXPECT_TRUE(file->IsModified());
  ASSERT_TRUE(file->Save());
  EXPECT_FALSE(file->IsModified());
  CDataFileManager reloaded(registry_.DataFileOwnerFor(file->file_id()), kGroup, file->file_id());
  ASSERT_TRUE(reloaded.Load());
  EXPECT_EQ(Text(reloaded.CloneDocument(1)), "a=X! b=Y!");
}

}  // namespace
}  // namespace vorn
