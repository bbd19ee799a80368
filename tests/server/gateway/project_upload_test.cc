// A project-file upload through HTTP with the real server and worker:
// "request_upload", the slot URL with a body above 1 MiB, the digest check,
// the files written, "upload_completed", then "get_file_content",
// "get_file_list", "get_file" and "sync_file"; and the refusals (no right,
// wrong length, another user's session, a taken slot, a wrong digest, data
// that does not inflate).

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/utf.h"
#include "server/gateway/project_dispatch.h"
#include "server/gateway/upload_slots.h"
#include "server/module/tmworker/project/project_document.h"
#include "shared/binary_io.h"
#include "shared/document_compression.h"
#include "shared/file_info.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/support/http_status_lines.h"

namespace vorn {
namespace {

using test::PostAs;
using test::RawReply;

using test::kBad;
using test::kOk;

std::string CompressedDocument(const std::u16string& text) {
  ProjectDocument doc;
  DocSegment segment;
  segment.Source = text;
  doc.Segments.push_back(segment);
  doc.SegmentCounter = 1;
  DocUnit unit;
  unit.Parts.push_back({0, 0});
  unit.Text = text;
  doc.Units.push_back(unit);
  std::string body;
  BinaryWriter writer(&body);
  EXPECT_TRUE(WriteDocument(doc, writer));
  std::string compressed;
  EXPECT_EQ(CompressBuffer(body.data(), body.size(), &compressed), 0);
  return compressed;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ProjectUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CopyFile(VORN_TMWORKER_PATH, server_.temp().Path("tmworker.mod"), true));
    ASSERT_TRUE(test::PrepareAccounts(server_.temp().path(), &accounts_));
    server_.set_log_refusals(true);
    server_.WriteConfig("admin-pw");
    ASSERT_TRUE(server_.StartServer());
    bob_ = test::Login(port(), "bob");
    alice_ = test::Login(port(), "alice");
    ASSERT_FALSE(bob_.empty() || alice_.empty());
  }
  // Every request the server refused said why in its log, and no other.
  void TearDown() override {
    for (const std::string& fault : server_.RefusalLogFaults()) ADD_FAILURE() << fault;
  }

  uint16_t port() const { return server_.port(); }
  std::string Url(const std::string& rest) {
    return "/project/" + std::to_string(accounts_.group_one) + rest;
  }
  std::string FilePath(const char* prefix, int file_id) {
    return server_.temp().Path("files/" + std::string(prefix) + std::to_string(file_id) + "." +
                               std::to_string(accounts_.group_one));
  }

  std::string Record(const std::string& header, const std::string& data, uint32_t revision,
                     const std::string& key_of = "") {
    FileInfo info;
    info.HeaderSize = static_cast<uint32_t>(header.size());
    info.ProjectId = static_cast<uint32_t>(accounts_.group_one);
    info.DataSize = static_cast<uint32_t>(data.size());
    info.Revision = revision;
    info.Name = u"doc.txt";
    info.Key = Utf8ToUtf16(key_of.empty() ? UploadDigestText(header, data) : key_of);
    std::string record;
    BinaryWriter writer(&record);
    EXPECT_TRUE(writer.WriteFileInfo(info));
    return record;
  }

  // "request_upload" by bob: the slot's URL, or "" with a failure.
  std::string Reserve(const std::string& record) {
    RawReply reply = PostAs(port(), bob_, Url("/request_upload"), record);
    EXPECT_EQ(reply.StatusLine(), kOk);
    const std::string body = reply.Body();
    if (body.empty() || body[0] != '>') {
      ADD_FAILURE() << body;
      return "";
    }
    return Url("/upload?id=" + body.substr(1));
  }

  test::CServerHarness server_;
  test::GatewayAccounts accounts_;
  std::string bob_, alice_;
};

TEST_F(ProjectUploadTest, LargeUploadThenFileCommands) {
  const std::string header = RandomBytes(1536 * 1024, 1);  // the body is above 1 MiB
  const std::string data = CompressedDocument(u"Hello uploaded world");
  const std::string url = Reserve(Record(header, data, 1));
  ASSERT_FALSE(url.empty());

  // One byte short, or another user's session: refused before the body.
  EXPECT_EQ(PostAs(port(), bob_, url, header + data.substr(1)).StatusLine(), kBad);
  EXPECT_EQ(PostAs(port(), alice_, url, header + data).StatusLine(), kBad);
  // The slot user's session from another address: refused too.
  EXPECT_EQ(test::RawExchange(port(),
                              "POST " + url + " HTTP/1.0\r\n" + test::CookieHeader(bob_) +
                                  "Content-Length: " + std::to_string(header.size() + data.size()) +
                                  "\r\n\r\n",
                              20000, "127.0.0.2")
                .StatusLine(),
            kBad);

  RawReply stored = PostAs(port(), bob_, url, header + data);
  EXPECT_EQ(stored.StatusLine(), kOk);
  ASSERT_EQ(stored.Body(), ">1");  // the worker's "upload_completed" answer
  std::string document_file;
  ASSERT_TRUE(ReadFileToString(FilePath("VD", 1), &document_file));
  EXPECT_EQ(document_file.substr(0, 16), std::string(kUploadDocumentHead, 16));
  std::string header_file;
  ASSERT_TRUE(ReadFileToString(FilePath("VC", 1), &header_file));
  EXPECT_TRUE(header_file == header);
  // The slot is gone.
  EXPECT_EQ(PostAs(port(), bob_, url, header + data).StatusLine(), kBad);

  RawReply content = test::GetAs(port(), alice_, Url("/get_file_content?id=1"));
  EXPECT_EQ(content.Header("Content-Type"), "application/file_content");
  EXPECT_TRUE(content.Body() == header);

  RawReply list = test::GetAs(port(), bob_, Url("/get_file_list"));
  EXPECT_EQ(list.Header("Content-Type"), "application/file_list");
  const std::string list_bytes = list.Body();
  BinaryReader reader(list_bytes.data(), list_bytes.size());
  std::vector<FileInfo> files;
  ASSERT_TRUE(reader.ReadFileInfoList(&files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].FileId, 1u);
  EXPECT_EQ(files[0].Name, u"doc.txt");

  RawReply file = test::GetAs(port(), bob_, Url("/get_file?id=1"));
  EXPECT_EQ(file.Header("Content-Type"), "application/data_file");
  const std::string file_bytes = file.Body();
  std::string body;
  ASSERT_EQ(UncompressBuffer(file_bytes.data(), file_bytes.size(), &body), 0);
  ProjectDocument served;
  size_t position = 0;
  ASSERT_TRUE(ParseDocument(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &position,
                            &served));
  ASSERT_EQ(served.Segments.size(), 1u);
  EXPECT_EQ(served.Segments[0].Source, u"Hello uploaded world");

  RawReply synced =
      PostAs(port(), bob_, Url("/sync_file?id=1&rid=" + UploadDigestText(header, data)),
             CompressedDocument(u"Hello uploaded world"));
  EXPECT_EQ(synced.StatusLine(), kOk);
  EXPECT_EQ(synced.Header("Content-Type"), "application/data_file");
  // A translator may neither announce a file nor remove one.
  EXPECT_EQ(PostAs(port(), alice_, Url("/request_upload"), Record(header, data, 2)).Body(),
            "当前用户没有上传文件的权限。");
  EXPECT_EQ(test::GetAs(port(), alice_, Url("/remove_file?id=1")).StatusLine(), kBad);
}

TEST_F(ProjectUploadTest, SmallUploadsAndTheirMessages) {
  // A header file left from an earlier upload of the next file id goes
  // when an upload without header part takes that id.
  ASSERT_TRUE(
      server_.temp().WriteFile("files/VC1." + std::to_string(accounts_.group_one), "stale"));
  const std::string data = CompressedDocument(u"small");
  std::string url = Reserve(Record("", data, 1));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(PostAs(port(), bob_, url, data).Body(), ">1");
  EXPECT_TRUE(FileExists(FilePath("VD", 1)));
  EXPECT_FALSE(FileExists(FilePath("VC", 1)));
  // Taken already.
  EXPECT_EQ(PostAs(port(), bob_, url, data).Body(), "上传文件超时。");

  // The digest must match the announced key.
  const std::string other = CompressedDocument(u"other");
  const std::string same_size = other.size() == data.size() ? other : data;
  url = Reserve(Record("", data, 2, UploadDigestText("", data) + "0"));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(PostAs(port(), bob_, url, same_size).Body(), "文件信息有错。");

  // Data that is no zlib stream is not stored, and no slot stays behind.
  const std::string garbage = "not a zlib stream at all";
  url = Reserve(Record("", garbage, 3));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(PostAs(port(), bob_, url, garbage).Body(), "无法保存上传的文件。");
  EXPECT_EQ(PostAs(port(), bob_, url, garbage).Body(), "上传文件超时。");

  // A record for another group, or too large.
  FileInfo info;
  info.ProjectId = static_cast<uint32_t>(accounts_.group_two);
  info.DataSize = 10;
  std::string record;
  BinaryWriter writer(&record);
  writer.WriteFileInfo(info);
  EXPECT_EQ(PostAs(port(), bob_, Url("/request_upload"), record).Body(), "文件信息有错。");
  EXPECT_EQ(PostAs(port(), bob_, Url("/request_upload"), "x").StatusLine(), kBad);
}

// Every edit answered as done comes back, byte for byte, after kill -9 of
// the worker (the server logs the end it did not ask for and the next
// request starts a new worker) and after kill -9 of the server and its
// workers: ten stored pairs, updates, removals, terms and an uploaded file.
TEST_F(ProjectUploadTest, AnsweredEditsSurviveKilledWorkersAndAKilledServer) {
  auto get = [&](const std::string& session, const std::string& rest) {
    RawReply reply = test::GetAs(port(), session, Url(rest));
    EXPECT_EQ(reply.StatusLine(), kOk) << rest;
    return reply.Body();
  };
  ASSERT_EQ(get(bob_, "/new_tm_database?src=1&tar=2").find("ret"), 2u);
  get(bob_, "/new_mt_database?src=1&tar=2");
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    const std::string answer =
        get(bob_, "/store_tm?sl=1&tl=2&src=line%20" + n + "&tar=zeile%20" + n + "&note=n" + n);
    ASSERT_EQ(answer.substr(0, 1), ">") << answer;
    ids.push_back(answer.substr(1));
  }
  for (const std::string& rest :
       {"/update_tm?sl=1&tl=2&id=" + ids[3] + "&src=line%20three&tar=drei",
        "/remove_tm?sl=1&tl=2&record=" + ids[6],
        std::string("/store_mt?sl=1&tl=2&src=car&tar=auto")}) {
    const std::string answer = get(bob_, rest);
    ASSERT_EQ(answer.substr(0, 1), ">") << rest << " " << answer;
  }
  const std::string header = RandomBytes(4096, 2);
  const std::string data = CompressedDocument(u"Kept document");
  const std::string url = Reserve(Record(header, data, 1));
  ASSERT_FALSE(url.empty());
  ASSERT_EQ(PostAs(port(), bob_, url, header + data).Body(), ">1");

  const std::string pages = "?sl=1&tl=2&iDisplayStart=0&iDisplayLength=100&sEcho=1";
  auto snapshot = [&] {
    return get(bob_, "/get_tm_records" + pages) + "|" + get(bob_, "/get_mt_records" + pages) + "|" +
           get(bob_, "/get_file_list");
  };
  const std::string answered = snapshot();
  const std::string worker_path = server_.temp().Path("tmworker.mod");

  // kill -9 of the worker.
  std::vector<int> workers = test::FindProcesses(worker_path);
  ASSERT_EQ(workers.size(), 1u);
  test::SendSignal(workers[0], "KILL");
  ASSERT_TRUE(test::WaitFor([&] {
    return server_.ReadLog().find("ended without being asked, killed by signal 9") !=
           std::string::npos;
  })) << server_.ReadLog();
  EXPECT_EQ(snapshot(), answered);
  workers = test::FindProcesses(worker_path);
  ASSERT_EQ(workers.size(), 1u);

  // kill -9 of the server, then of its worker.
  server_.process().Signal(SIGKILL);
  server_.WaitExit();
  for (int pid : workers) test::SendSignal(pid, "KILL");
  ASSERT_TRUE(test::WaitFor([&] { return test::FindProcesses(worker_path).empty(); }));
  ASSERT_TRUE(server_.StartServer());
  bob_ = test::Login(port(), "bob");
  EXPECT_EQ(snapshot(), answered) << server_.ReadLog();
}

}  // namespace
}  // namespace vorn
