/*
 * Calls ProcessFileRequest directly against a registry kept in a temporary folder and decodes what
 * comes back. Upload takes a file through upload_file, the document on disk, upload_completed and
 * update_file_info, in that order, and most checks then send single requests about that file.
 * Three kinds of outcome are told apart: an empty error reply, a text reply stating a result, and
 * a binary reply holding file records or a compressed document. Documents are compared as short
 * fixture text, not as bytes.
 */
#include "server/module/tmworker/project/project_file_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "server/module/tmworker/project/project_file_registry.h"
#include "shared/binary_io.h"
#include "shared/document_compression.h"
#include "shared/file_info.h"
#include "shared/pipe_message.h"
#include "tests/server/module/tmworker/project/document_test_fixture.h"
#include "tests/support/temp_folder.h"

namespace vorn {
namespace {

using testing_docs::Doc;
using testing_docs::DocText;

std::string Record(const FileInfo& info) {
  std::string bytes("client text", 11);
  // The zero byte ends the free text; the binary record starts right after it.
  bytes += '\0';
  BinaryWriter writer(&bytes);
  EXPECT_TRUE(writer.WriteFileInfo(info));
  return bytes;
}

std::string Compressed(const ProjectDocument& doc) {
  std::string body;
  BinaryWriter writer(&body);
  EXPECT_TRUE(WriteDocument(doc, writer));
  std::string out;
  EXPECT_EQ(CompressBuffer(body.data(), body.size(), &out), 0);
  return out;
}

// Failures come back as marker strings, so a failed comparison shows whether unpacking or parsing
// went wrong.
std::string Uncompressed(const std::string& payload) {
  std::string body;
  if (UncompressBuffer(payload.data(), payload.size(), &body) != 0) {
    return "<bad stream>";
  }
  ProjectDocument doc;
  size_t pos = 0;
  if (!ParseDocument(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &pos, &doc)) {
    return "<bad body>";
  }
  return DocText(doc);
}

// Each test gets a new folder and registry, so its first upload receives id 1, which the requests
// below spell out as "id=1".
class ProjectFileRequestsTest : public ::testing::Test {
 protected:
  ProjectFileRequestsTest() : registry_(folder_.path(), 7) {
    CreateFolder(folder_.Path("database"));
    CreateFolder(folder_.Path("files"));
  }

  // The meaning of param depends on type: upload_completed takes the file's id, while get_file and
  // sync_file take the user's.
  FileRequestReply Call(uint32_t type, uint32_t param, const std::string& payload) {
    return ProcessFileRequest(registry_, type, param, payload);
  }

  // upload_file, the server's document file, upload_completed and the
  // assignments: translator 5 on a copy, reviewer 6 on the shared document.
  FileInfo Upload(const std::string& key, const std::string& doc) {
    FileInfo info;
    info.Key = std::u16string(key.begin(), key.end());
    const FileRequestReply reply = Call(kMsgUploadFile, 9, Record(info));
    EXPECT_EQ(reply.type, kMsgNewUpload);
    EXPECT_EQ(reply.payload[0], '\0');
    // Skips the leading zero byte. The reader works on a view into reply.payload, so reply has to
    // stay alive while it reads.
    BinaryReader reader(std::string_view(reply.payload).substr(1));
    FileInfo stored;
    EXPECT_TRUE(reader.ReadFileInfo(&stored));
    // The header is 16 bytes with zeros inside, hence the explicit length. The literal is split
    // before FILE because F is a hex digit and would otherwise be taken into the preceding \x00
    // escape.
    std::string file(
        "DB\x00\x01\x01\x00\x00\x00"
        "FILE\x00\x00\x00\x00",
        16);
    BinaryWriter writer(&file);
    EXPECT_TRUE(WriteDocument(Doc(doc), writer));
    // The name needs the id from the reply, and the suffix 7 is the number given to the registry
    // in the constructor.
    EXPECT_TRUE(folder_.WriteFile("files/VD" + std::to_string(stored.FileId) + ".7", file));
    EXPECT_EQ(Call(kMsgUploadCompleted, stored.FileId, key).payload,
              ">" + std::to_string(stored.FileId));
    stored.Assignments = {{0, 5}, {1, 6}};
    EXPECT_EQ(Call(kMsgUpdateFileInfo, 1, Record(stored)).payload, ">OK");
    // Returned with the assignments filled in, so that it can be sent back as an unchanged record
    // or compared with what get_file_info answers.
    return stored;
  }

  // Declared before registry_, because members are initialised in this order and the registry's
  // constructor takes the folder's path.
  test::CTempFolder folder_;
  CProjectFileRegistry registry_;
};

TEST_F(ProjectFileRequestsTest, MalformedRequestsGetTheErrorReply) {
  const FileInfo file = Upload("k", "a=A! b");
  FileInfo sample;
  const std::string record = Record(sample);
  const std::string doc = Compressed(Doc("a b"));
  std::string not_a_document;
  // A valid stream with the wrong content: it unpacks, so the row using it reaches the document
  // parser, unlike the "not zlib" row.
  ASSERT_EQ(CompressBuffer("hello", 5, &not_a_document), 0);
  // The parentheses in '\0' + doc matter: adding '\0' straight to a literal is pointer arithmetic
  // and would drop the separator. The id 4294967297 is 2^32 + 1; cut to 32 bits it would become 1,
  // a file user 5 may fetch, so the row catches silent truncation.
  const struct {
    const char* name;
    uint32_t type;
    uint32_t param;
    std::string payload;
  } cases[] = {
      {"upload_file, parameter 0", kMsgUploadFile, 0, record},
      {"upload_file, nothing after the zero", kMsgUploadFile, 9, std::string("text\0", 5)},
      {"upload_file, no zero byte", kMsgUploadFile, 9, "text"},
      {"upload_file, record cut short", kMsgUploadFile, 9, record.substr(0, record.size() - 1)},
      {"upload_completed, parameter 0", kMsgUploadCompleted, 0, "k"},
      {"upload_completed, no key", kMsgUploadCompleted, file.FileId, ""},
      {"get_file_info, empty", kMsgGetFileInfo, 0, ""},
      {"get_file_info, id 0", kMsgGetFileInfo, 0, "id=0&rid=k"},
      {"get_file_info, no rid", kMsgGetFileInfo, 0, "id=1"},
      {"get_file_info, wrong rid", kMsgGetFileInfo, 0, "id=1&rid=K"},
      {"get_file_info, user not assigned", kMsgGetFileInfo, 8, "id=1&rid=k"},
      {"update_file_info, parameter 0", kMsgUpdateFileInfo, 0, Record(file)},
      {"get_file, parameter 0", kMsgGetFile, 0, "id=1"},
      {"get_file, no id", kMsgGetFile, 5, "rid=k"},
      {"get_file, id beyond 32 bits", kMsgGetFile, 5, "id=4294967297"},
      {"get_file, user not assigned", kMsgGetFile, 8, "id=1"},
      {"get_file, no such file", kMsgGetFile, 5, "id=2&role=1"},
      {"sync_file, parameter 0", kMsgSyncFile, 0, "id=1&rid=k" + ('\0' + doc)},
      {"sync_file, no rid", kMsgSyncFile, 5, "id=1" + ('\0' + doc)},
      {"sync_file, no body", kMsgSyncFile, 5, "id=1&rid=k"},
      {"sync_file, body not zlib", kMsgSyncFile, 5, std::string("id=1&rid=k\0xyz", 14)},
      {"sync_file, not a document", kMsgSyncFile, 5, "id=1&rid=k" + ('\0' + not_a_document)},
      {"sync_file, user not assigned", kMsgSyncFile, 8, "id=1&rid=k" + ('\0' + doc)},
      {"remove_file, parameter 0", kMsgRemoveFile, 0, "id=1&rid=k"},
      {"remove_file, id 0", kMsgRemoveFile, 1, "id=0&rid=k"},
      {"remove_file, no rid", kMsgRemoveFile, 1, "id=1"},
      {"not a file request", kMsgQueryTm, 1, "id=1"},
  };
  for (const auto& c : cases) {
    const FileRequestReply reply = Call(c.type, c.param, c.payload);
    EXPECT_EQ(reply.type, kMsgError) << c.name;
    EXPECT_TRUE(reply.payload.empty()) << c.name;
  }
}

TEST_F(ProjectFileRequestsTest, TextAnswers) {
  const FileInfo file = Upload("k", "a=A! b");
  // Only the id differs from the stored record, so the id alone must cause NOT FOUND.
  FileInfo unknown = file;
  unknown.FileId = 99;
  // The length 14 keeps the zero byte after the 13 characters of parameters. The body is invalid
  // on purpose: unpacking it before looking up the key would give the error reply instead of
  // FILE_NOT_FOUND.
  const std::string junk = std::string("id=1&rid=nope\0", 14) + "not zlib";
  // Rows run in order on one registry. Upload has already completed the file, so completing it
  // again is answered like an unknown id, and it must leave the file in place for the update row.
  const struct {
    const char* name;
    uint32_t type;
    uint32_t param;
    std::string payload;
    std::string answer;
  } cases[] = {
      {"completed again", kMsgUploadCompleted, file.FileId, "k", "上传文件超时。"},
      {"completed, unknown id", kMsgUploadCompleted, 42, "k", "上传文件超时。"},
      {"update, nothing changes", kMsgUpdateFileInfo, 1, Record(file), ">OK"},
      {"update, unknown file", kMsgUpdateFileInfo, 1, Record(unknown), ">NOT FOUND"},
      {"sync, unknown key: the body is not even looked at", kMsgSyncFile, 5, junk,
       ">FILE_NOT_FOUND"},
      {"remove, wrong key", kMsgRemoveFile, 1, "id=1&rid=K", ">Error"},
  };
  for (const auto& c : cases) {
    const FileRequestReply reply = Call(c.type, c.param, c.payload);
    EXPECT_EQ(reply.type, kMsgTextReply) << c.name;
    EXPECT_EQ(reply.payload, c.answer) << c.name;
  }
}

TEST_F(ProjectFileRequestsTest, ListsAndInfo) {
  // Has to run before any upload: an empty list is one zero byte, not an empty payload.
  EXPECT_EQ(Call(kMsgGetFileList, 0, "").payload, std::string(1, '\0'));
  const FileInfo a = Upload("a", "x");
  FileInfo pending;
  pending.Key = std::u16string(u"p");
  // Never followed by upload_completed, so this entry stays pending.
  Call(kMsgUploadFile, 9, Record(pending));

  // User 0 gets the completed files whoever is assigned; other users get only those assigned to
  // them.
  auto list = [&](uint32_t user) {
    const FileRequestReply reply = Call(kMsgGetFileList, user, "");
    EXPECT_EQ(reply.type, kMsgFileList);
    BinaryReader reader(reply.payload);
    std::vector<FileInfo> files;
    EXPECT_TRUE(reader.ReadFileInfoList(&files));
    return files.size();
  };
  EXPECT_EQ(list(0), 1u) << "the pending upload is not listed";
  EXPECT_EQ(list(5), 1u);
  EXPECT_EQ(list(8), 0u);

  const FileRequestReply info = Call(kMsgGetFileInfo, 6, "id=1&rid=a");
  ASSERT_EQ(info.type, kMsgFileData);
  BinaryReader reader(info.payload);
  FileInfo read;
  ASSERT_TRUE(reader.ReadFileInfo(&read));
  EXPECT_EQ(read, a);
}

TEST_F(ProjectFileRequestsTest, DocumentsGoOutAndComeBackCompressed) {
  Upload("k", "a=A! b=B!# c");
  // The translator: unreviewed work of others withheld.
  FileRequestReply reply = Call(kMsgGetFile, 5, "id=1");
  ASSERT_EQ(reply.type, kMsgFileData);
  // In the fixture text b carries the # of reviewed work and stays, while a has only ! and loses
  // its translation.
  EXPECT_EQ(Uncompressed(reply.payload), "a b=B!# c");
  // Full rights, and the reviewer's own task: the shared document.
  EXPECT_EQ(Uncompressed(Call(kMsgGetFile, 8, "id=1&role=1").payload), "a=A! b=B!# c");
  EXPECT_EQ(Uncompressed(Call(kMsgGetFile, 6, "id=1").payload), "a=A! b=B!# c");

  // The translator sends back a and b without translations and adds one for c.
  reply = Call(kMsgSyncFile, 5, "id=1&rid=k" + ('\0' + Compressed(Doc("a b c=C!"))));
  ASSERT_EQ(reply.type, kMsgFileData);
  // The reviewed b is restored and c is kept, while A! is still withheld from this user.
  EXPECT_EQ(Uncompressed(reply.payload), "a b=B!# c=C!");
  // The reviewer sees the new c, and the empty a in the sync has not erased A! from the shared
  // document.
  EXPECT_EQ(Uncompressed(Call(kMsgGetFile, 6, "id=1").payload), "a=A! b=B!# c=C!");
}

}  // namespace
}  // namespace vorn
