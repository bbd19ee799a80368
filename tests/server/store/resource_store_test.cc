/*
 * Checks that uploaded images live as long as something owns them, and that their rows in the
 * system database and their files in an upload folder stay in step. An upload starts with no
 * owner; a document or comment then claims it, and the row and file go when the last claim goes.
 * The fixture can restart the store on a reopened database, where Initialize clears uploads that
 * an earlier run left unclaimed. The crash test shows this by running the same test program as a
 * child process and killing it.
 */
#include "server/store/resource_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/server/store/store_fixture.h"
#include "tests/support/wait_for.h"

namespace vorn::test {
namespace {

// The hex escape ends at P, which is no hex digit. sizeof counts the closing zero, so callers that
// want the whole text subtract one.
constexpr char kPng[] = "\x89PNG fake image bytes";

class ResourceStoreTest : public SystemDatabaseTest {
 protected:
  void SetUp() override {
    SystemDatabaseTest::SetUp();
    ASSERT_TRUE(CreateFolder(folder_.Path("upload")));
    Restart();
  }
  void Restart() {
    // The store holds a raw pointer to the database, so it must go before Reopen.
    images_.reset();
    Reopen();
    images_ = std::make_unique<CResourceStore>(db_.get(), folder_.Path("upload/"));
    ASSERT_TRUE(images_->Initialize());
  }
  int32_t Upload(int32_t type = kImagePng) {
    return images_->AddResource(kPng, sizeof(kPng) - 1, type, kOwnerNone, 0);
  }
  bool HasFile(int32_t id, int32_t type = kImagePng) {
    return FileExists(GetResourceFilePath(folder_.Path("upload/"), id, type));
  }
  int64_t Rows(const std::string& table) { return QueryInt("SELECT count(*) FROM " + table); }

  std::unique_ptr<CResourceStore> images_;
};

TEST_F(ResourceStoreTest, UploadPathsAndReading) {
  int32_t jpg = Upload(kImageJpeg);
  int32_t gif = Upload(kImageGif);
  ASSERT_EQ(gif, jpg + 1);
  std::string path;
  int32_t type = 0;
  ASSERT_TRUE(images_->GetResourcePath(jpg, &path, &type));
  EXPECT_EQ(path, folder_.Path("upload/") + std::to_string(jpg) + ".jpg");
  EXPECT_EQ(type, kImageJpeg);
  EXPECT_FALSE(images_->GetResourcePath(999, &path, &type));
  EXPECT_EQ(type, 0);
  std::string bytes;
  EXPECT_EQ(images_->ReadResource(gif, &type, &bytes), sizeof(kPng) - 1);
  EXPECT_EQ(bytes, std::string(kPng, sizeof(kPng) - 1));
  // An unknown type gives a path with no extension. The folder is joined as it stands, so it must
  // end in a slash.
  EXPECT_EQ(GetResourceFilePath("/u/", 5, 9), "/u/5");
}

TEST_F(ResourceStoreTest, SixteenMebibyteLimit) {
  std::string folder = folder_.Path("upload/");
  std::string big(kMaxResourceFileSize, 'x');
  ASSERT_TRUE(WriteResourceFile(folder, 1, kImagePng, big.data(), big.size()));
  ASSERT_TRUE(WriteResourceFile(folder, 2, kImagePng, big.data(), big.size() - 1));
  std::string bytes;
  // The limit applies to reading and is exclusive: a file of exactly the limit can be written but
  // reads as 0 bytes, as a missing file does, while one byte less is read in full.
  EXPECT_EQ(ReadResourceFile(folder, 1, kImagePng, &bytes), 0u);
  EXPECT_EQ(ReadResourceFile(folder, 2, kImagePng, &bytes), big.size() - 1);
  EXPECT_EQ(ReadResourceFile(folder, 3, kImagePng, &bytes), 0u);
}

TEST_F(ResourceStoreTest, ImageLifecycleAcrossOwners) {
  int32_t shared = Upload();
  int32_t dropped = Upload();
  int32_t kept = Upload();
  // Two documents share one image.
  std::set<int32_t> doc1 = {shared, dropped, kept};
  // Takes the full set the owner should have and leaves in it just the ids newly attached. Ids the
  // owner held before but that are absent from the set are released.
  ASSERT_TRUE(images_->SetOwnerResources(101, kOwnerDocument, &doc1));
  EXPECT_EQ(doc1.size(), 3u);  // all newly attached
  std::set<int32_t> doc2 = {shared};
  ASSERT_TRUE(images_->SetOwnerResources(102, kOwnerDocument, &doc2));
  // The session ends: the unattached marks go, the images stay.
  ASSERT_TRUE(images_->RemoveUnattached({shared, dropped, kept}));
  EXPECT_TRUE(HasFile(shared) && HasFile(dropped) && HasFile(kept));

  // A re-save of document 1 without one image drops that one only.
  std::set<int32_t> resave = {shared, kept};
  ASSERT_TRUE(images_->SetOwnerResources(101, kOwnerDocument, &resave));
  EXPECT_TRUE(resave.empty());  // nothing new
  EXPECT_FALSE(HasFile(dropped));
  EXPECT_TRUE(HasFile(shared) && HasFile(kept));

  // Removing document 1 keeps the shared image for document 2.
  images_->ReleaseOwners({{kOwnerDocument, 101}});
  EXPECT_FALSE(HasFile(kept));
  EXPECT_TRUE(HasFile(shared));
  Restart();
  images_->ReleaseOwners({{kOwnerDocument, 102}});
  EXPECT_FALSE(HasFile(shared));
  EXPECT_EQ(Rows("RESOURCE_INDEX_RECORD"), 0);
  EXPECT_EQ(Rows("RESOURCE_OWNER_RECORD"), 0);
  EXPECT_EQ(Upload(), kept + 1);  // ids never reused
}

TEST_F(ResourceStoreTest, UnattachedUploadDiesWithItsSession) {
  int32_t id = Upload();
  ASSERT_TRUE(images_->RemoveUnattached({id}));
  EXPECT_FALSE(HasFile(id));
  EXPECT_EQ(Rows("RESOURCE_INDEX_RECORD"), 0);
  EXPECT_TRUE(images_->RemoveUnattached({}));
}

TEST_F(ResourceStoreTest, FailedRegistrationLeavesNoFile) {
  FailStatementsStartingWith("INSERT INTO RESOURCE_OWNER_RECORD");
  int32_t id = Upload();
  StopFailing();
  EXPECT_EQ(id, 0);
  // Ids start at 1 in this new database, so this is where the failed upload's file would be.
  EXPECT_FALSE(HasFile(1));
  EXPECT_EQ(Rows("RESOURCE_INDEX_RECORD"), 0);
  EXPECT_EQ(Upload(), 2);  // the failed id stays consumed
  // A failed owner change keeps the old owners and every file.
  std::set<int32_t> ids = {2};
  ASSERT_TRUE(images_->SetOwnerResources(7, kOwnerComment, &ids));
  FailStatementsStartingWith("INSERT INTO RESOURCE_OWNER_RECORD");
  std::set<int32_t> none = {55};
  // Asks to swap image 2 for 55. When the insert fails, the release of 2 must not take effect
  // either, and its file must still be there, since deleting a file cannot be rolled back.
  EXPECT_FALSE(images_->SetOwnerResources(7, kOwnerComment, &none));
  StopFailing();
  EXPECT_TRUE(HasFile(2));
  EXPECT_EQ(QueryInt("SELECT count(*) FROM RESOURCE_OWNER_RECORD WHERE owner_id = 7"), 1);
}

// The child half of the crash test: uploads three images, attaches one,
// says so in a file and waits to be killed.
TEST(ResourceStoreCrashChild, DISABLED_UploadAndWait) {
  const char* folder = std::getenv("VORN_CRASH_FOLDER");
  ASSERT_NE(folder, nullptr);
  CSystemDatabase db;
  ASSERT_TRUE(db.Open(std::string(folder) + "system.dbf"));
  ASSERT_TRUE(db.AttachThread());
  CResourceStore images(&db, std::string(folder) + "upload/");
  ASSERT_TRUE(images.Initialize());
  int32_t a = images.AddResource(kPng, 4, kImagePng, kOwnerNone, 0);
  int32_t b = images.AddResource(kPng, 4, kImagePng, kOwnerNone, 0);
  int32_t c = images.AddResource(kPng, 4, kImageGif, kOwnerNone, 0);
  std::set<int32_t> attached = {a};
  ASSERT_TRUE(images.SetOwnerResources(500, kOwnerDocument, &attached));
  // Written last, because the parent kills this process once the file exists. By then the uploads
  // and the attachment must be stored and the three ids complete.
  ASSERT_TRUE(
      SafeReplaceFile(std::string(folder) + "ready",
                      std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c)));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the parent kills it
}

TEST_F(ResourceStoreTest, StartAfterSigkillPurgesUnattachedUploads) {
  // This process lets go of the database before the child opens the same file, and sets the
  // variable before Start so that the child inherits it.
  images_.reset();
  CloseDatabase();
  setenv("VORN_CRASH_FOLDER", folder_.path().c_str(), 1);
  CChildProcess child;
  ASSERT_TRUE(child.Start("/proc/self/exe", {"--gtest_also_run_disabled_tests",
                                             "--gtest_filter=ResourceStoreCrashChild.*"}));
  ASSERT_TRUE(WaitFor([&] { return folder_.Exists("ready"); }));
  ASSERT_TRUE(child.Kill());
  ExitStatus status;
  ASSERT_TRUE(child.Wait(10000, &status));
  // A killed process does not exit normally, so no destructor in the child could clean up.
  EXPECT_FALSE(status.exited);
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(std::sscanf(folder_.ReadFile("ready").c_str(), "%d %d %d", &a, &b, &c), 3);
  // Both files are on disk before the restart, so their absence afterwards is the work of
  // Initialize.
  EXPECT_TRUE(HasFile(b) && HasFile(c, kImageGif));

  Restart();
  EXPECT_TRUE(HasFile(a));
  EXPECT_FALSE(HasFile(b));
  EXPECT_FALSE(HasFile(c, kImageGif));
  EXPECT_EQ(Rows("RESOURCE_INDEX_RECORD"), 1);
  EXPECT_EQ(Rows("RESOURCE_OWNER_RECORD"), 1);
  EXPECT_EQ(Upload(), c + 1);
}

}  // namespace
}  // namespace vorn::test
