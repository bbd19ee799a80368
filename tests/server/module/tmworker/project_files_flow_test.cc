// The project files end to end: the real tmworker over its sockets, the
// document file written as the server writes it, and a restart.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/project/project_document.h"
#include "shared/binary_io.h"
#include "shared/document_compression.h"
#include "shared/file_info.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"
#include "tests/support/wait_for.h"
#include "tests/support/worker_harness.h"
#include "tests/support/worker_test_ids.h"

namespace vorn {
namespace {

using test::CWorkerHarness;
using testing_docs::Doc;
using testing_docs::DocText;
using Reply = CWorkerHarness::Reply;

using test::kGroup;
using test::kTranslator;
constexpr uint32_t kUploader = 9;
constexpr uint32_t kReviewer = 6;  // works on the shared document
constexpr uint32_t kLeader = 8;    // not assigned; full rights

// Bytes a process has read through read(2) and its kin, files and sockets
// alike; 0 when its /proc entry cannot be read.
uint64_t BytesReadBy(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::string Body(const ProjectDocument& doc) {
  std::string body;
  BinaryWriter writer(&body);
  EXPECT_TRUE(WriteDocument(doc, writer));
  return body;
}

std::string Compressed(const ProjectDocument& doc) {
  const std::string body = Body(doc);
  std::string out;
  EXPECT_EQ(CompressBuffer(body.data(), body.size(), &out), 0);
  return out;
}

// A reply carrying a compressed document, as fixture text.
std::string DocumentOf(const Reply& reply) {
  if (reply.type != kMsgFileData) return "<type " + std::to_string(reply.type) + ">";
  std::string body;
  if (UncompressBuffer(reply.payload.data(), reply.payload.size(), &body) != 0) {
    return "<bad stream>";
  }
  ProjectDocument doc;
  size_t pos = 0;
  if (!ParseDocument(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &pos, &doc)) {
    return "<bad body>";
  }
  return DocText(doc);
}

std::string TextRecord(const FileInfo& info) {
  std::string payload("upload", 6);
  payload += '\0';
  BinaryWriter writer(&payload);
  EXPECT_TRUE(writer.WriteFileInfo(info));
  return payload;
}

std::vector<FileInfo> FileList(CWorkerHarness& harness, uint32_t user) {
  Reply reply;
  std::vector<FileInfo> files;
  EXPECT_TRUE(harness.Request(kMsgGetFileList, user, "", &reply));
  EXPECT_EQ(reply.type, kMsgFileList);
  BinaryReader reader(reply.payload);
  EXPECT_TRUE(reader.ReadFileInfoList(&files));
  return files;
}

std::string Text(const Reply& reply) {
  return reply.type == kMsgTextReply ? reply.payload : "<type " + std::to_string(reply.type) + ">";
}

// upload_file and the server's document file.
FileInfo AnnounceUpload(CWorkerHarness& harness, const std::string& key,
                        const ProjectDocument& doc) {
  FileInfo info;
  info.HeaderSize = 16;
  info.ProjectId = kGroup;
  info.DataSize = 1000;
  info.Revision = 2;
  info.Name = u"chapter.txt";
  info.Key = std::u16string(key.begin(), key.end());
  Reply reply;
  EXPECT_TRUE(harness.Request(kMsgUploadFile, kUploader, TextRecord(info), &reply));
  EXPECT_EQ(reply.type, kMsgNewUpload);
  FileInfo stored;
  if (reply.payload.empty() || reply.payload[0] != '\0') return stored;
  BinaryReader reader(std::string_view(reply.payload).substr(1));
  EXPECT_TRUE(reader.ReadFileInfo(&stored));
  EXPECT_EQ(stored.UserId, kUploader);
  EXPECT_EQ(stored.DataSize, 0u);
  EXPECT_EQ(stored.Revision, 2u);
  EXPECT_NE(stored.FileId, 0u);

  const std::string vd =
      harness.FilesPath("VD" + std::to_string(stored.FileId) + "." + std::to_string(kGroup));
  std::string file("\x44\x42\x00\x01\x01\x00\x00\x00\x46\x49\x4C\x45\x00\x00\x00\x00", 16);
  file += Body(doc);
  EXPECT_TRUE(SafeReplaceFile(vd, file));
  return stored;
}

// upload_file, the server's document file, upload_completed.
FileInfo UploadFile(CWorkerHarness& harness, const std::string& key, const ProjectDocument& doc) {
  const FileInfo stored = AnnounceUpload(harness, key, doc);
  Reply reply;
  EXPECT_TRUE(harness.Request(kMsgUploadCompleted, stored.FileId, key, &reply));
  EXPECT_EQ(Text(reply), ">" + std::to_string(stored.FileId));
  return stored;
}

TEST(ProjectFilesFlowTest, UploadAssignFetchSyncRemoveAndRestart) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kGroup));
  EXPECT_TRUE(FileList(harness, 0).empty());

  FileInfo file = UploadFile(harness, "doc-1", Doc("a=A! b=B!# c"));
  const std::string id = std::to_string(file.FileId);
  const std::string rid = "id=" + id + "&rid=doc-1";
  ASSERT_EQ(FileList(harness, 0).size(), 1u);
  EXPECT_TRUE(FileList(harness, kTranslator).empty()) << "not assigned yet";

  // Assignments.
  file.Assignments = {{kFileTaskOwnCopy, kTranslator}, {kFileTaskShared, kReviewer}};
  Reply reply;
  ASSERT_TRUE(harness.Request(kMsgUpdateFileInfo, 1, TextRecord(file), &reply));
  EXPECT_EQ(Text(reply), ">OK");
  ASSERT_EQ(FileList(harness, kTranslator).size(), 1u);
  ASSERT_TRUE(harness.Request(kMsgGetFileInfo, kTranslator, rid, &reply));
  ASSERT_EQ(reply.type, kMsgFileData);
  {
    BinaryReader reader(reply.payload);
    FileInfo read;
    ASSERT_TRUE(reader.ReadFileInfo(&read));
    EXPECT_EQ(read.Assignments, file.Assignments);
  }

  // The translator sees reviewed work only; others see everything.
  ASSERT_TRUE(harness.Request(kMsgGetFile, kTranslator, "id=" + id, &reply));
  EXPECT_EQ(DocumentOf(reply), "a b=B!# c");
  ASSERT_TRUE(harness.Request(kMsgGetFile, kReviewer, "id=" + id, &reply));
  EXPECT_EQ(DocumentOf(reply), "a=A! b=B!# c");
  ASSERT_TRUE(harness.Request(kMsgGetFile, kLeader, "id=" + id, &reply));
  EXPECT_EQ(reply.type, kMsgError) << "not assigned, no full rights";
  ASSERT_TRUE(harness.Request(kMsgGetFile, kLeader, "id=" + id + "&role=1", &reply));
  EXPECT_EQ(DocumentOf(reply), "a=A! b=B!# c");

  // The translator's sync goes into their copy; the reviewer sees it merged.
  ASSERT_TRUE(harness.Request(kMsgSyncFile, kTranslator,
                              rid + '\0' + Compressed(Doc("a b=X! c=C!*")), &reply));
  EXPECT_EQ(DocumentOf(reply), "a b=B!# c=C!");
  ASSERT_TRUE(harness.Request(kMsgGetFile, kReviewer, "id=" + id, &reply));
  EXPECT_EQ(DocumentOf(reply), "a=A! b=B!# c=C!");
  ASSERT_TRUE(
      harness.Request(kMsgSyncFile, kTranslator, "id=" + id + "&rid=other" + '\0' + "x", &reply));
  EXPECT_EQ(Text(reply), ">FILE_NOT_FOUND");

  // A second file, large enough that fetching it keeps a job busy for a
  // while: removing it is refused while the job holds it. The job holds it
  // from before it reads the file from disk until it has built its view; a
  // removal that comes meanwhile waits for the load and is then refused. So
  // the removal is sent once the worker has read the file's bytes (and
  // again with a new file, should a busy machine keep this thread from
  // sending it until the job is over).
  std::string big_spec;
  for (int i = 0; i < 200000; ++i) big_spec += "segment" + std::to_string(i) + "=T! ";
  big_spec.pop_back();
  const ProjectDocument big = Doc(big_spec);
  bool refused = false;
  FileInfo big_file;
  for (int attempt = 1; attempt <= 5 && !refused; ++attempt) {
    big_file = UploadFile(harness, "big", big);
    const std::string big_id = std::to_string(big_file.FileId);
    const int64_t big_size = FileSizeOf(
        harness.FilesPath("VD" + std::to_string(big_file.FileId) + "." + std::to_string(kGroup)));
    ASSERT_GT(big_size, 0);
    const uint64_t read_before = BytesReadBy(harness.pid());
    const uint32_t fetch = harness.Send(kMsgGetFile, kLeader, "id=" + big_id + "&role=1");
    ASSERT_TRUE(test::WaitFor([&] {
      return BytesReadBy(harness.pid()) >= read_before + static_cast<uint64_t>(big_size);
    }));
    ASSERT_TRUE(harness.Request(kMsgRemoveFile, 1, "id=" + big_id + "&rid=big", &reply));
    refused = Text(reply) == ">Error";
    ASSERT_TRUE(harness.WaitReply(fetch, &reply));
    if (refused) {
      EXPECT_EQ(reply.type, kMsgFileData);
      ASSERT_TRUE(harness.Request(kMsgRemoveFile, 1, "id=" + big_id + "&rid=big", &reply));
      EXPECT_EQ(Text(reply), ">OK");
    }
  }
  EXPECT_TRUE(refused) << "remove_file never met a running get_file";
  EXPECT_EQ(FileList(harness, 0).size(), 1u);

  // Quit saves the registry and the documents; a new worker finds them.
  ASSERT_EQ(harness.QuitAndWait(), 0);
  EXPECT_TRUE(FileExists(harness.DatabasePath("GROUP7.PRJ")));
  ASSERT_TRUE(harness.Start(kGroup));
  const std::vector<FileInfo> files = FileList(harness, 0);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].FileId, file.FileId);
  EXPECT_EQ(files[0].UnitCount, 3u);
  // Statistics come from the last synchronised document: the translator's.
  EXPECT_EQ(files[0].TranslatedCount, 2u);
  ASSERT_TRUE(harness.Request(kMsgGetFile, kTranslator, "id=" + id, &reply));
  EXPECT_EQ(DocumentOf(reply), "a b=B!# c=C!") << "the copy survived";
  // The removed file's id is not given out again: its document is on disk.
  FileInfo next;
  next.Key = u"next";
  ASSERT_TRUE(harness.Request(kMsgUploadFile, kUploader, TextRecord(next), &reply));
  BinaryReader reader(std::string_view(reply.payload).substr(1));
  ASSERT_TRUE(reader.ReadFileInfo(&next));
  EXPECT_GT(next.FileId, big_file.FileId);
  EXPECT_EQ(harness.SaveAndQuitAndWait(), 0);
}

// A change of the registry whose file cannot be written is refused and not
// kept, neither in memory nor after a kill -9 and a restart.
TEST(ProjectFilesFlowTest, ARegistryChangeThatCannotBeWrittenIsRefused) {
  CWorkerHarness harness;
  ASSERT_TRUE(harness.Start(kGroup));
  FileInfo kept = UploadFile(harness, "kept", Doc("a=A!"));
  const std::string kept_rid = "id=" + std::to_string(kept.FileId) + "&rid=kept";
  // With no file left the registry file is deleted, not written.
  const FileInfo other = UploadFile(harness, "other", Doc("c=C!"));
  const FileInfo refused = AnnounceUpload(harness, "refused", Doc("b=B!"));
  // A folder where the new registry file should go: every write fails, as
  // on a full disk.
  ASSERT_TRUE(CreateFolder(harness.DatabasePath("GROUP7.PRJ.$$$")));
  FileInfo assigned = kept;
  assigned.Assignments = {{kFileTaskOwnCopy, kTranslator}};
  const struct {
    uint32_t type;
    uint32_t param;
    std::string payload;
    std::string answer;
  } requests[] = {
      {kMsgUploadCompleted, refused.FileId, "refused", "<type 3>"},
      {kMsgUpdateFileInfo, 1, TextRecord(assigned), "<type 3>"},
      {kMsgRemoveFile, 1, kept_rid, ">Error"},
  };
  Reply reply;
  for (const auto& request : requests) {
    ASSERT_TRUE(harness.Request(request.type, request.param, request.payload, &reply));
    EXPECT_EQ(Text(reply), request.answer) << std::hex << request.type;
  }
  auto as_before = [&] {
    const std::vector<FileInfo> files = FileList(harness, 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].FileId, kept.FileId);
    EXPECT_TRUE(files[0].Assignments.empty());
    EXPECT_EQ(files[1].FileId, other.FileId);
  };
  as_before();
  ASSERT_TRUE(harness.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(harness.WaitExit(&status));
  harness.CloseReplySocket();
  harness.CloseRequestSocket();
  ASSERT_TRUE(RemoveTree(harness.DatabasePath("GROUP7.PRJ.$$$")));
  ASSERT_TRUE(harness.Start(kGroup));
  as_before();
  ASSERT_EQ(harness.QuitAndWait(), 0);
}

}  // namespace
}  // namespace vorn
