// What the portal's list pages cost as the stores grow: the stores are
// filled to 1,000, 10,000 and 100,000 accounts, public articles, replies
// and mails (one topic holding half the replies, one inbox half the mails,
// all of them unread), then the real vornserver serves each page over HTTP
// and the time from request to the last byte is measured.
//
//   build/bench/store_pages_bench <vornserver binary> [sizes...]
//   e.g. build/bench/store_pages_bench build/vornserver 1000 10000 100000
// run from the repository's top folder (the portal's pages are laid out
// from there by scripts/lay-out-web.sh).
//
// The program folder lies on /dev/shm, so filling costs no disk flushes;
// the pages read what a server on disk keeps in its page cache. The table
// goes to stdout (median and 90th percentile of 300 requests after 30 to
// warm up, in milliseconds).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "platform/utf.h"
#include "server/store/document_store.h"
#include "server/store/message_store.h"
#include "server/store/password_hash.h"
#include "server/store/resource_store.h"
#include "server/store/system_database.h"
#include "server/store/tag_dictionary.h"
#include "server/store/user_store.h"
#include "shared/md5.h"

namespace vorn {
namespace {

constexpr int kWarmUpRequests = 30;
constexpr int kTimedRequests = 300;
// The server's port: the first free one from here on (below the ephemeral
// range, so no client connection takes it before the server binds it).
constexpr uint16_t kFirstPort = 19391;
uint16_t g_port = kFirstPort;

uint16_t FreePort() {
  for (uint16_t port = kFirstPort; port < kFirstPort + 500; ++port) {
    uint16_t bound = 0;
    if (TcpListen(port, 1, &bound).valid()) return port;
  }
  return 0;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

struct Filled {
  std::string big_topic;
};

// Fills the program folder's two databases through the stores themselves.
bool Fill(const std::string& folder, int n, Filled* out) {
  CSystemDatabase system;
  if (!system.Open(folder + "database/system.dbf") || !system.AttachThread()) return false;
  CMessageStore messages;
  if (!messages.CreateDatabase(folder + "database/message.dbf") ||
      !messages.OpenThreadMessageConnection()) {
    return false;
  }
  {
    CUserStore users(&system);
    // The built-in administrator with the password "admin", as config.xml
    // gives it to a server that starts on an empty database.
    users.SetInitialAdminDigest(LegacyPasswordDigest("admin"));
    if (!users.Initialize()) return false;
    for (int i = 0; i < n; ++i) {
      USER_INFO_RECORD record;
      record.name = Utf8ToUtf16(i == 0 ? std::string("reader") : "user" + std::to_string(i));
      // The reader logs in; an account without a password cannot.
      if (i == 0) record.password = DigestField(LegacyPasswordDigest("reader-pass"));
      if (users.AddUser(record) == 0) return false;
    }
    CResourceStore images(&system, folder + "upload/");
    CTagDictionary tags(&system);
    if (!images.Initialize() || !tags.Load()) return false;
    CDocumentStore documents(&system, &images, &tags);
    if (!documents.Load()) return false;
    for (int i = 0; i < n; ++i) {
      if (documents.CreateDocument(3, 0, "article " + std::to_string(i), "<p>text</p>", "",
                                   kDocumentPublic, {}, kDocumentKindArticle) == 0) {
        return false;
      }
    }
    const int32_t big =
        documents.CreateDocument(3, 0, "long topic", "<p>t</p>", "", 0, {}, kDocumentKindTopic);
    const int32_t other =
        documents.CreateDocument(3, 0, "other topic", "<p>t</p>", "", 0, {}, kDocumentKindTopic);
    for (int i = 0; i < n; ++i) {
      if (documents.AddComment(i % 2 ? big : other, 3, "<p>reply " + std::to_string(i) + "</p>",
                               {}) == 0) {
        return false;
      }
    }
    out->big_topic = std::to_string(big);
  }
  for (int i = 0; i < n; ++i) {
    // The reader is account 2 (after the built-in administrator).
    if (messages.SendMail(3, i % 2 ? 2 : 4 + i % 50, 0, "mail " + std::to_string(i), "<p>hi</p>") ==
        0)
      return false;
  }
  messages.CloseThreadMessageConnection();
  messages.Close();
  system.DetachThread();
  system.Close();
  return true;
}

std::string Exchange(const std::string& request) {
  CSocket s = TcpConnectLoopback(g_port);
  std::string reply;
  if (!s.valid() || !TcpSendAll(s.fd(), request.data(), request.size())) return reply;
  TcpReceiveAll(s.fd(), &reply, 30000);
  return reply;
}

std::string Login(const std::string& name, const std::string& password) {
  std::string body = "username=" + name + "&password=" + password;
  std::string reply = Exchange(
      "POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  size_t end = reply.find("\r\n\r\n");
  return reply.rfind("HTTP/1.0 200", 0) == 0 && end != std::string::npos ? reply.substr(end + 4)
                                                                         : std::string();
}

struct Timing {
  double median_ms = 0;
  double p90_ms = 0;
  size_t bytes = 0;
};

Timing TimePage(const std::string& session, const std::string& url) {
  const std::string request = "GET " + url + " HTTP/1.0\r\n" +
                              (session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n") +
                              "\r\n";
  Timing timing;
  for (int i = 0; i < kWarmUpRequests; ++i) timing.bytes = Exchange(request).size();
  std::vector<double> ms;
  for (int i = 0; i < kTimedRequests; ++i) {
    auto start = std::chrono::steady_clock::now();
    Exchange(request);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  timing.median_ms = ms[ms.size() / 2];
  timing.p90_ms = ms[ms.size() * 9 / 10];
  return timing;
}

int Run(const std::string& binary, const std::string& repo, const std::vector<int>& sizes) {
  std::printf("| page | %s |\n|---|",
              [&] {
                std::string head;
                for (int n : sizes) head += (head.empty() ? "" : " | ") + std::to_string(n);
                return head;
              }()
                  .c_str());
  for (size_t i = 0; i < sizes.size(); ++i) std::printf("---|");
  std::printf("\n");
  std::vector<std::vector<std::pair<std::string, Timing>>> columns;
  for (int n : sizes) {
    std::string folder;
    if (!MakeTempFolder("/dev/shm/vorn-pages-", &folder)) return 1;
    folder += '/';
    for (const char* sub : {"database", "log", "upload", "files", "pipe"})
      CreateFolder(folder + sub);
    if (std::system(
            ("'" + repo + "/scripts/lay-out-web.sh' '" + folder + "' >/dev/null").c_str()) != 0)
      return 1;
    g_port = FreePort();
    uint8_t digest[16];
    Md5Digest("admin", 5, digest);
    CSafeFileWriter config;
    if (!config.Open(folder + "config.xml") ||
        !config.Append("<CONFIG><SERVER><PORT>" + std::to_string(g_port) + "</PORT><ADMIN_DIGEST>" +
                       Hex(digest, 16) + "</ADMIN_DIGEST></SERVER></CONFIG>") ||
        !config.Commit(false)) {
      return 1;
    }
    Filled filled;
    auto fill_start = std::chrono::steady_clock::now();
    if (!Fill(folder, n, &filled)) {
      std::fprintf(stderr, "filling %d failed\n", n);
      return 1;
    }
    std::fprintf(
        stderr, "filled %d in %.1f s\n", n,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());
    CopyFile(binary, folder + "vornserver", true);
    CChildProcess server;
    if (!server.Start(folder + "vornserver", {})) return 1;
    std::string admin;
    for (int i = 0; i < 300 && admin.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      admin = Login("admin", "admin");
    }
    const std::string reader = Login("reader", "reader-pass");
    if (admin.empty() || reader.empty()) {
      std::fprintf(stderr, "no login at %d (admin %d, reader %d) in %s\n", n, !admin.empty(),
                   !reader.empty(), folder.c_str());
      return 1;
    }
    const int last_page = (n / 2 + 9) / 10;
    std::vector<std::pair<std::string, Timing>> column;
    column.emplace_back("\"/home\" of the reader (n/2 unread mails)",
                        TimePage(reader, "/home?r=1"));
    column.emplace_back("topic of n/2 replies, first page",
                        TimePage(reader, "/forum/" + filled.big_topic));
    column.emplace_back(
        "topic of n/2 replies, last page",
        TimePage(reader, "/forum/" + filled.big_topic + "?page=" + std::to_string(last_page)));
    column.emplace_back("\"/mail/inbox/list\" of the reader", TimePage(reader, "/mail/inbox/list"));
    column.emplace_back("\"/getuserlist\" (10 rows)",
                        TimePage(admin, "/getuserlist?iDisplayStart=0&iDisplayLength=10&sEcho=1"));
    column.emplace_back("\"/getuserlist\" at the middle offset",
                        TimePage(admin, "/getuserlist?iDisplayStart=" + std::to_string(n / 2) +
                                            "&iDisplayLength=10&sEcho=1"));
    column.emplace_back(
        "\"/getuserlist\" searching \"reader\" (1 match)",
        TimePage(admin, "/getuserlist?iDisplayStart=0&iDisplayLength=10&sSearch=reader&sEcho=1"));
    column.emplace_back(
        "\"/getuserlist\" searching \"user99\" (n/90 matches)",
        TimePage(admin, "/getuserlist?iDisplayStart=0&iDisplayLength=10&sSearch=user99&sEcho=1"));
    column.emplace_back("\"/articles/public/list\"", TimePage("", "/articles/public/list"));
    column.emplace_back(
        "\"/articles/public/list\" at the middle page",
        TimePage("", "/articles/public/list?page=" + std::to_string(n / 2 / 12 + 1)));
    columns.push_back(std::move(column));
    server.Terminate();
    ExitStatus status;
    server.Wait(30000, &status);
    RemoveTree(folder);
  }
  for (size_t row = 0; row < columns[0].size(); ++row) {
    std::printf("| %s |", columns[0][row].first.c_str());
    for (const auto& column : columns) {
      std::printf(" %.3f / %.3f |", column[row].second.median_ms, column[row].second.p90_ms);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_pages_bench <vornserver binary> [sizes...]\n");
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  return vorn::Run(argv[1], ".", sizes);
}
