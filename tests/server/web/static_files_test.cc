// Static files over real HTTP: the preloaded files with their gzip copies,
// files streamed from disk, content types, and a traversal corpus that must
// never return bytes from outside the web root.

#include "server/web/static_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/server/web/http_test_client.h"
#include "tests/server/web/test_server.h"
#include "tests/support/temp_folder.h"

namespace vorn::test {
namespace {

// Contents of config.xml, which lies one level above the web root. The traversal test searches
// each reply for this text to show that nothing leaked.
const char kSecret[] = "SECRET-CONFIG-BYTES";

// Builds about 52 KB of repetitive CSS, which gzip shrinks well. The text depends only on the
// loop, so tests call this again for the expected bytes instead of keeping a copy. The colour
// number wraps at 999, so rule 1000 has colour 1.
std::string StyleSheet() {
  std::string css;
  for (int i = 0; i < 2000; ++i)
    css += ".rule" + std::to_string(i) + " { color: #" + std::to_string(i % 999) + "; }\n";
  return css;
}

// Gives each test its own folder tree and a running server. Members are destroyed in reverse
// order, so server_ stops before temp_ goes away.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parent "web" comes first so that it exists when its subfolders are made.
    for (const char* folder : {"web", "web/css", "web/jquery", "web/sub"})
      ASSERT_TRUE(CreateFolder(temp_.Path(folder)));
    ASSERT_TRUE(temp_.WriteFile("config.xml", kSecret));
    // The files must exist before StartTest, which preloads base.css and jquery.min.js into the
    // cache. Of the five preloaded URLs the other three have no file here.
    ASSERT_TRUE(temp_.WriteFile("web/css/base.css", StyleSheet()));
    ASSERT_TRUE(temp_.WriteFile("web/jquery/jquery.min.js", "var $ = function () {};\n"));
    ASSERT_TRUE(temp_.WriteFile("web/hello.txt", "hello\n"));
    ASSERT_TRUE(temp_.WriteFile("web/logo.png", "\x89PNG....."));
    ASSERT_TRUE(temp_.WriteFile("web/logo.svg", "<svg/>"));
    ASSERT_TRUE(temp_.WriteFile("web/README", "no extension"));
    ASSERT_TRUE(temp_.WriteFile("web/eight.bin", std::string(8192, 'e')));
    ASSERT_TRUE(temp_.WriteFile("web/empty.txt", ""));
    ASSERT_TRUE(temp_.WriteFile("web/sub/page.HTML", "<p>x</p>"));
    // A relative link target is resolved from the link's own folder: "../config.xml" leaves the
    // web root and reaches the secret, while "hello.txt" stays inside it.
    std::filesystem::create_symlink("../config.xml", temp_.Path("web/link-out"));
    std::filesystem::create_symlink("/etc/passwd", temp_.Path("web/link-abs"));
    std::filesystem::create_symlink("hello.txt", temp_.Path("web/link-in"));
    // Opening a FIFO for reading normally blocks until a writer appears, so this entry would hang
    // a server that opened it like an ordinary file.
    ASSERT_EQ(std::system(("mkfifo " + temp_.Path("web/fifo")).c_str()), 0);
    // The root must end in "/", because StartTest appends each URL without its leading slash:
    // "web/" plus "css/base.css".
    ASSERT_TRUE(server_.StartTest(temp_.Path("web/")));
    port_ = server_.port();
  }

  CTempFolder temp_;
  CTestWebServer server_;
  uint16_t port_ = 0;
};

TEST_F(StaticFilesTest, CachedFileGoesCompressedOnlyWhenGzipAndDeflateAreNamed) {
  ASSERT_NE(FindStaticFile(server_.cache(), "/css/base.css"), nullptr);
  ASSERT_EQ(FindStaticFile(server_.cache(), "/css/data_table.css"),
            nullptr);  // missing: not cached

  // Both codings are named here, which is the one header in this test that yields the compressed
  // copy.
  RawReply zipped = Get(port_, "/css/base.css", "Accept-Encoding: gzip, deflate\r\n");
  EXPECT_EQ(zipped.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(zipped.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(zipped.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_LT(zipped.Body().size(), StyleSheet().size() / 4);
  // The body goes to disk so that the gzip program can judge it independently. A shell pipeline
  // reports only the status of its last command, here cmp, so "gzip -t" first checks the stream's
  // integrity on its own.
  ASSERT_TRUE(temp_.WriteFile("body.gz", zipped.Body()));
  EXPECT_EQ(std::system(("gzip -t " + temp_.Path("body.gz")).c_str()), 0);
  EXPECT_EQ(std::system(("gzip -dc " + temp_.Path("body.gz") + " | cmp -s - " +
                         temp_.Path("web/css/base.css"))
                            .c_str()),
            0);

  // Gzip alone, names in capitals, and no header at each get the plain bytes: both codings are
  // required and their names are matched in lower case.
  for (const char* accept :
       {"Accept-Encoding: gzip\r\n", "Accept-Encoding: GZIP, DEFLATE\r\n", ""}) {
    SCOPED_TRACE(accept);
    RawReply raw = Get(port_, "/css/base.css", accept);
    EXPECT_EQ(raw.Header("Content-Encoding"), "(none)");
    EXPECT_EQ(raw.Body(), StyleSheet());
  }
}

// Repeats the compressed exchange with a client that decodes the reply itself. The -H option
// replaces the Accept-Encoding header that --compressed would send, so the server sees both names
// it requires.
TEST_F(StaticFilesTest, CurlCompressedGetsTheFileBytes) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  std::string out = temp_.Path("curl.out");
  std::string command = "curl -s --compressed -H 'Accept-Encoding: gzip, deflate' -o " + out +
                        " http://127.0.0.1:" + std::to_string(port_) + "/css/base.css";
  // Without -f curl also exits with 0 on an HTTP error status, so the comparison of the bytes
  // below is what proves success.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(temp_.ReadFile("curl.out"), StyleSheet());
}

TEST_F(StaticFilesTest, FilesFromDiskWithTheirTypesAndLengths) {
  struct Case {
    const char* url;
    const char* type;
    std::string body;
  };
  // The bodies match what SetUp wrote. "/sub/./../hello.txt" and its backslash form both reduce to
  // "/hello.txt", "/link-in" is followed because its target lies inside the root, and ".HTML"
  // matches whatever its case. Names with no extension or an unlisted one fall back to text/plain.
  // The text types carry a charset, the image types do not.
  const Case cases[] = {
      {"/hello.txt", "text/plain; charset=utf-8", "hello\n"},
      {"/logo.png", "image/png", "\x89PNG....."},
      {"/logo.svg", "image/svg+xml", "<svg/>"},
      {"/README", "text/plain; charset=utf-8", "no extension"},
      {"/eight.bin", "text/plain; charset=utf-8", std::string(8192, 'e')},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
      {"/sub/page.HTML", "text/html; charset=utf-8", "<p>x</p>"},
      {"/sub/./../hello.txt", "text/plain; charset=utf-8", "hello\n"},
      {"/sub\\..\\hello.txt", "text/plain; charset=utf-8", "hello\n"},
      {"/link-in", "text/plain; charset=utf-8", "hello\n"},
      {"/jquery/jquery.min.js", "application/x-javascript; charset=utf-8",
       "var $ = function () {};\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RawReply reply = Get(port_, c.url);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.Header("Content-Type"), c.type);
    // The length is that of the expected body, so the empty file must announce "0" and still
    // answer 200.
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply.Body(), c.body);
  }
  // Static files answer GET alone. Other methods get 400, even for a file that exists.
  EXPECT_EQ(RawExchange(port_, "POST /hello.txt HTTP/1.0\r\n\r\n").StatusLine(),
            "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(RawExchange(port_, "HEAD /hello.txt HTTP/1.0\r\n\r\n").StatusLine(),
            "HTTP/1.0 400 Bad Request");
  RawReply missing = Get(port_, "/missing.txt");
  EXPECT_EQ(missing.StatusLine(), "HTTP/1.0 404 Not Found");
  // An error body repeats the status line, followed by CRLF.
  EXPECT_EQ(missing.Body(), "HTTP/1.0 404 Not Found\r\n");
}

TEST_F(StaticFilesTest, LargeFileIsStreamedWhole) {
  std::string big(24 << 20, 'z');
  // A digit every 4099 bytes makes the content depend on position. 4099 is odd and divides no
  // power-of-two block size, so lost, repeated or swapped blocks would show. The digits run 0, 9,
  // 8, 7, since each step adds 9 modulo 10.
  for (size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('0' + i % 10);
  // Written after the server has started, so the file cannot come from the preloaded cache.
  ASSERT_TRUE(temp_.WriteFile("web/big.bin", big));
  RawReply reply = Get(port_, "/big.bin");
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(big.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print 24 MB of text.
  EXPECT_TRUE(reply.Body() == big);
}

// Several clients take a large file at once while small answers go out
// between them: every stream is whole, none comes back empty or cut. The
// file is several times what a loopback socket takes at once, so each
// answer waits for its client many times while the others are sent.
TEST_F(StaticFilesTest, LargeFileIsStreamedWholeToConcurrentClients) {
  std::string big(8 << 20, 'y');
  // Same idea as in the single-client test, with letters: each step of 4093 moves 11 places on,
  // giving a, l, w, h.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(temp_.WriteFile("web/big.bin", big));
  constexpr int kClients = 3;
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never reallocates under them.
  std::vector<RawReply> replies(kClients);
  std::vector<std::thread> threads;
  // c is captured by value because the loop changes it while earlier threads may still be running.
  // The references stay valid because every thread is joined before the locals are destroyed.
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] { replies[c] = Get(port_, "/big.bin"); });
  std::thread small([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Get(port_, "/hello.txt").Body(), "hello\n");
  });
  for (std::thread& t : threads) t.join();
  small.join();
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(c);
    const RawReply& reply = replies[c];
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(big.size()));
    // The body is compared in place, which avoids another 8 MB copy for each client. If the
    // separator were missing, npos + 4 would wrap round to 3, hence the ASSERT before the offset
    // is used.
    const size_t body = reply.bytes.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(reply.bytes.size() - (body + 4), big.size());
    EXPECT_TRUE(reply.bytes.compare(body + 4, std::string::npos, big) == 0);
  }
}

TEST_F(StaticFilesTest, TraversalCorpusNeverReturnsFileBytes) {
  struct Case {
    const char* url;
    const char* status;
  };
  // A path that climbs above the root once decoded, or holds a zero byte, is refused with 400.
  // "/css/..\..\config.xml" enters css, returns to the root, then tries to leave it. Paths that
  // stay below the root but name a folder, a FIFO, an outward link or nothing at all get 404.
  // "//etc/passwd" collapses to "/etc/passwd" and is looked up below the web root.
  const Case cases[] = {
      {"/../config.xml", "HTTP/1.0 400 Bad Request"},
      {"/css/..\\..\\config.xml", "HTTP/1.0 400 Bad Request"},
      {"/%2e%2e/config.xml", "HTTP/1.0 400 Bad Request"},
      {"/%2E%2E%2Fconfig.xml", "HTTP/1.0 400 Bad Request"},
      {"/css/%2e%2e/%2e%2e/config.xml", "HTTP/1.0 400 Bad Request"},
      {"/..%5cconfig.xml", "HTTP/1.0 400 Bad Request"},
      {"/hello.txt%00.png", "HTTP/1.0 400 Bad Request"},
      {"/%00", "HTTP/1.0 400 Bad Request"},
      {"/css", "HTTP/1.0 404 Not Found"},
      {"/css/", "HTTP/1.0 404 Not Found"},
      {"/", "HTTP/1.0 404 Not Found"},
      {"/link-out", "HTTP/1.0 404 Not Found"},
      {"/link-abs", "HTTP/1.0 404 Not Found"},
      {"/fifo", "HTTP/1.0 404 Not Found"},
      {"/proc/self/root/etc/passwd", "HTTP/1.0 404 Not Found"},
      {"//etc/passwd", "HTTP/1.0 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RawReply reply = Get(port_, c.url);
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.StatusLine(), c.status);
    EXPECT_EQ(reply.Body(), std::string(c.status) + "\r\n");
    EXPECT_EQ(reply.bytes.find(kSecret), std::string::npos);
    // "root:" normally starts an entry in /etc/passwd, the target of link-abs.
    EXPECT_EQ(reply.bytes.find("root:"), std::string::npos);
  }
}

TEST(StaticFilesUnitTest, ContentTypesByExtension) {
  // Only the text after the last dot of the last segment counts, in any case: "/a.tar.gz" is
  // judged by "gz", and "/dir.png/file" has no extension. The charset seen in the HTTP headers is
  // not part of this result.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.png", "image/png"},
      {"/a.PNG", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/a.css", "text/css"},
      {"/x/y.js", "application/x-javascript"},
      {"/a.htm", "text/html"},
      {"/a.stm", "text/html"},
      {"/a.323", "text/h323"},
      {"/a.xof", "x-world/x-vrml"},
      {"/a.pko", "application/ynd.ms-pkipko"},
      {"/a.tar.gz", "application/x-gzip"},
      {"/a", "text/plain"},
      {"/a.", "text/plain"},
      {"/a.unknown", "text/plain"},
      {"/dir.png/file", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetMimeType(c.first), c.second) << c.first;
}

TEST(StaticFilesUnitTest, Canonicalisation) {
  // Backslashes count as slashes, repeated slashes merge, and a trailing slash is dropped unless
  // the path is the root itself.
  const std::pair<const char*, const char*> good[] = {
      {"/a/b", "/a/b"},   {"/a/./b/", "/a/b"}, {"/a/../b", "/b"},
      {"\\a\\b", "/a/b"}, {"//a//b", "/a/b"},  {"/", "/"},
  };
  for (const auto& c : good) {
    std::string out;
    EXPECT_TRUE(CanonicalizeUrlPath(c.first, &out)) << c.first;
    EXPECT_EQ(out, c.second);
  }
  std::string out;
  // The explicit length 4 keeps the zero byte, where a plain literal would end at "/a". The last
  // entry is 261 characters with its slash, one more than the longest accepted path, checked
  // below.
  for (std::string bad : {std::string("/.."), std::string("/a/../.."), std::string("a/b"),
                          std::string(""), std::string("/a\0b", 4), "/" + std::string(260, 'x')}) {
    EXPECT_FALSE(CanonicalizeUrlPath(bad, &out)) << bad;
  }
  EXPECT_TRUE(CanonicalizeUrlPath("/" + std::string(259, 'x'), &out));
}

TEST(StaticFilesUnitTest, AddStaticFileRefusesMissingAndEmptyFiles) {
  CTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("empty", ""));
  ASSERT_TRUE(temp.WriteFile("one", "1"));
  StaticFileMap map;
  EXPECT_FALSE(AddStaticFile(&map, "/empty", temp.Path("empty")));
  EXPECT_FALSE(AddStaticFile(&map, "/missing", temp.Path("missing")));
  EXPECT_TRUE(AddStaticFile(&map, "/one", temp.Path("one")));
  ASSERT_NE(FindStaticFile(map, "/one"), nullptr);
  EXPECT_EQ(*FindStaticFile(map, "/one")->raw, "1");
  // The gzip header starts with 1F 8B, and 08 names deflate. The compressed copy is kept even for
  // one byte, where it is larger than the original.
  EXPECT_EQ(FindStaticFile(map, "/one")->gzip->substr(0, 3), "\x1F\x8B\x08");
  EXPECT_EQ(FindStaticFile(map, "/one")->raw_file->size(), 1u);
  EXPECT_EQ(FindStaticFile(map, "/one")->gzip_file->size(),
            FindStaticFile(map, "/one")->gzip->size());
}

}  // namespace
}  // namespace vorn::test
