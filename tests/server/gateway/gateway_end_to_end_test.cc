// The gateway through HTTP, with the real vornserver and the real tmworker:
// memories, record pages and searches, the role rules, two groups with two
// workers, and the workers' ends (SIGKILL, SIGUSR1 at the end of the
// desktop session, SIGTERM of the server), also with the disk full and with
// requests racing the end of the session; a memory and a term base that a
// save found emptied, and the stores answered since, through a kill -9 of
// the server and its workers; the log line of a journal that applied
// nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"
#include "server/module/tmworker/memory/edit_journal_writer.h"
#include "shared/binary_io.h"
#include "shared/content_hash.h"
#include "shared/list_rows.h"
#include "shared/pipe_message.h"
#include "tests/server/gateway/gateway_test_util.h"
#include "tests/support/http_status_lines.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/worker_harness.h"

namespace vorn {
namespace {

using test::GetAs;
using test::RawReply;
using test::WaitFor;

using test::kBad;
using test::kOk;

// The body of a query_tm answer: the worker's result bytes (stamp, has-rows,
// rows) and the user names the server appended.
struct QueryAnswer {
  uint32_t stamp = 0;
  uint8_t has_rows = 0;
  std::vector<RecordPageRow> rows;
  std::vector<std::pair<int32_t, std::u16string>> names;
};

bool DecodeQueryAnswer(const std::string& body, QueryAnswer* out) {
  BinaryReader reader(body.data(), body.size());
  if (!reader.ReadInt32(&out->stamp) || !reader.ReadByte(&out->has_rows)) return false;
  if (out->has_rows != 0 && !ReadRecordList(&reader, &out->rows)) return false;
  if (reader.remaining() == 0) return true;
  uint32_t count = 0;
  if (!reader.ReadLength(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    std::u16string name;
    if (!reader.ReadInt32(&id) || !reader.ReadWString(&name)) return false;
    out->names.emplace_back(id, name);
  }
  return reader.remaining() == 0;
}

class GatewayEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CTempFolder& temp = server_.temp();
    ASSERT_TRUE(CopyFile(VORN_TMWORKER_PATH, temp.Path("tmworker.mod"), true));
    for (const char* page : {"project_info.htm", "browse_tm.htm", "browse_mt.htm"}) {
      temp.WriteFile(std::string("templates/") + page,
                     std::string(page) +
                         "<script><!--#include init_variables--></script><h1><!--#include "
                         "project_name--></h1>");
    }
    ASSERT_TRUE(test::PrepareAccounts(temp.path(), &accounts_));
    server_.set_log_refusals(true);
    server_.WriteConfig("admin-pw");
    ASSERT_TRUE(server_.StartServer());
    alice_ = test::Login(port(), "alice");
    bob_ = test::Login(port(), "bob");
    carol_ = test::Login(port(), "carol");
    dave_ = test::Login(port(), "dave");
    ASSERT_FALSE(alice_.empty() || bob_.empty() || carol_.empty() || dave_.empty());
  }
  // Every request the server refused said why in its log, and no other.
  void TearDown() override {
    for (const std::string& fault : server_.RefusalLogFaults()) ADD_FAILURE() << fault;
  }

  uint16_t port() const { return server_.port(); }
  std::string Url(int32_t group, const std::string& rest) {
    return "/project/" + std::to_string(group) + rest;
  }
  std::string One(const std::string& rest) { return Url(accounts_.group_one, rest); }
  std::vector<int> Workers() { return test::FindProcesses(server_.temp().Path("tmworker.mod")); }

  // A pair stored by alice into group one's English-Chinese memory.
  void StorePair(const std::string& session, int32_t group, const std::string& source) {
    RawReply reply = GetAs(port(), session, Url(group, "/new_tm_database?src=1&tar=2"));
    ASSERT_EQ(reply.StatusLine(), kOk);
    reply = GetAs(port(), session,
                  Url(group, "/store_tm?sl=1&tl=2&src=" + source + "&tar=%E4%BD%A0%E5%A5%BD"));
    ASSERT_EQ(reply.StatusLine(), kOk);
    ASSERT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
  }

  // A pair stored by alice into group one's memory 1 -> 2, answered done.
  // `timeout_ms` as for RawExchange: a store that waits for another
  // worker's save needs more than the default.
  void StoreSource(const std::string& source, int timeout_ms = 10000) {
    RawReply reply =
        test::RawExchange(port(),
                          "GET " + One("/store_tm?sl=1&tl=2&src=" + source + "&tar=x") +
                              " HTTP/1.0\r\n" + test::CookieHeader(alice_) + "\r\n",
                          timeout_ms);
    EXPECT_EQ(reply.StatusLine(), kOk);
    EXPECT_EQ(reply.Body().substr(0, 1), ">") << source << ": " << reply.Body();
  }

  // kill -9 of the server and of its workers, then a start and alice's
  // login.
  void KillAllAndRestart() {
    const std::vector<int> workers = Workers();
    ASSERT_TRUE(server_.process().Kill());
    for (int pid : workers) test::SendSignal(pid, "KILL");
    ASSERT_TRUE(WaitFor([&] { return Workers().empty(); }));
    server_.WaitExit();
    ASSERT_TRUE(server_.StartServer());
    alice_ = test::Login(port(), "alice");
    ASSERT_FALSE(alice_.empty());
  }

  QueryAnswer Query(const std::string& session, int32_t group, const std::string& source) {
    RawReply reply = GetAs(port(), session, Url(group, "/query_tm?sl=1&tl=2&src=" + source));
    QueryAnswer answer;
    EXPECT_EQ(reply.StatusLine(), kOk);
    EXPECT_EQ(reply.Header("Content-Type"), "application/tm_record");
    EXPECT_TRUE(DecodeQueryAnswer(reply.Body(), &answer));
    return answer;
  }

  test::CServerHarness server_;
  test::GatewayAccounts accounts_;
  std::string alice_, bob_, carol_, dave_;
};

TEST_F(GatewayEndToEndTest, MemoryRecordsSearchesAndRoles) {
  // The project page starts the worker and escapes the group's name.
  RawReply page = GetAs(port(), alice_, One(""));
  EXPECT_EQ(page.StatusLine(), kOk);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.Body().find("current_group=" + std::to_string(accounts_.group_one) +
                             "; is_admin=false;"),
            std::string::npos)
      << page.Body();
  EXPECT_NE(page.Body().find("Project &lt;One&gt; &amp; co"), std::string::npos) << page.Body();
  // The page itself needs nothing of the worker, so it may be answered
  // before the new process has its own command line.
  EXPECT_TRUE(WaitFor([&] { return Workers().size() == 1; }));
  EXPECT_NE(GetAs(port(), bob_, One("")).Body().find("is_admin=true;"), std::string::npos);

  StorePair(alice_, accounts_.group_one, "Hello+world");
  QueryAnswer answer = Query(alice_, accounts_.group_one, "Hello+world");
  ASSERT_EQ(answer.has_rows, 1);
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].Source, u"Hello world");  // "+" arrived as a blank
  EXPECT_EQ(answer.rows[0].Target, u"你好");
  ASSERT_EQ(answer.names.size(), 1u);
  EXPECT_EQ(answer.names[0], std::make_pair(accounts_.alice, std::u16string(u"alice")));

  // A record page as DataTables JSON. A translator sees her own records;
  // the leader's request carries full rights and sees them too; the
  // reviewer's likewise.
  const std::string page_query =
      "/get_tm_records?sl=1&tl=2&type=0&iDisplayStart=0&iDisplayLength=10&sEcho=3";
  RawReply records = GetAs(port(), alice_, One(page_query));
  EXPECT_EQ(records.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(records.Body(),
            "{\"aaData\":[[\"1\",\"1\",\"alice\",\"Hello world\",\"你好\",\"\"]],"
            "\"iTotalDisplayRecords\":1,\"iTotalRecords\":1,\"sEcho\":\"3\"}");
  EXPECT_EQ(GetAs(port(), bob_, One(page_query)).Body(), records.Body());
  EXPECT_EQ(GetAs(port(), carol_, One(page_query)).Body(), records.Body());
  // A query that carries its own "role" is emptied: refused.
  EXPECT_EQ(GetAs(port(), alice_, One(page_query + "&role=1")).StatusLine(), kBad);
  EXPECT_EQ(GetAs(port(), alice_, One("/query_tm?sl=1&tl=2&src=x&role=2")).StatusLine(), kBad);

  // Confirming: refused for a translator, done by a reviewer.
  EXPECT_EQ(GetAs(port(), alice_, One("/confirm_tm?sl=1&tl=2&record=1")).StatusLine(), kBad);
  RawReply confirmed = GetAs(port(), carol_, One("/confirm_tm?sl=1&tl=2&record=1"));
  EXPECT_EQ(confirmed.StatusLine(), kOk);
  EXPECT_EQ(confirmed.Body(), ">OK");
  EXPECT_NE(
      GetAs(port(), bob_, One("/get_tm_records?sl=1&tl=2&type=1&iDisplayStart=0&iDisplayLength=10"))
          .Body()
          .find("\"iTotalRecords\":1"),
      std::string::npos);

  // Lists, the browse page and the member list.
  RawReply list = GetAs(port(), alice_, One("/tm_list"));
  EXPECT_EQ(list.StatusLine(), kOk);
  RawReply browse = GetAs(port(), alice_, One("/browse_tm?src=1&tar=2&type=x&user=bob"));
  EXPECT_NE(
      browse.Body().find("current_group=" + std::to_string(accounts_.group_one) +
                         "; source_language=1; target_language=2; tm_type=0; role=1; userid=" +
                         std::to_string(accounts_.bob) + ";"),
      std::string::npos)
      << browse.Body();
  RawReply members = GetAs(port(), alice_, One("/get_member_list"));
  EXPECT_EQ(members.Header("Content-Type"), "application/member_list");
  const std::string member_bytes = members.Body();
  BinaryReader reader(member_bytes.data(), member_bytes.size());
  uint32_t count = 0;
  ASSERT_TRUE(reader.ReadLength(&count));
  ASSERT_EQ(count, 3u);
  std::vector<std::pair<int32_t, int32_t>> roles;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0, role = 0;
    std::u16string name;
    ASSERT_TRUE(reader.ReadInt32(&id) && reader.ReadInt32(&role) && reader.ReadWString(&name));
    roles.emplace_back(id, role);
  }
  EXPECT_EQ(roles, (std::vector<std::pair<int32_t, int32_t>>{
                       {accounts_.alice, 1}, {accounts_.bob, 2}, {accounts_.carol, 3}}));
  EXPECT_EQ(GetAs(port(), alice_, One("/support_remote_file")).Body(), ">NOT_SUPPORT");

  // Refusals: no session, not a member, an unknown group or command, a
  // method other than GET and POST, a bad language pair.
  struct Refused {
    const char* session;
    std::string request;
  };
  const Refused refused[] = {
      {"", "GET " + One("/tm_list") + " HTTP/1.0\r\n\r\n"},
      {dave_.c_str(), "GET " + One("/tm_list") + " HTTP/1.0\r\n"},
      {alice_.c_str(), "GET /project/999/tm_list HTTP/1.0\r\n"},
      {alice_.c_str(), "GET /project/0/tm_list HTTP/1.0\r\n"},
      {alice_.c_str(), "GET " + One("/no_such_command") + " HTTP/1.0\r\n"},
      {alice_.c_str(), "HEAD " + One("") + " HTTP/1.0\r\n"},
      {alice_.c_str(), "GET " + One("/new_tm_database?src=2&tar=1") + " HTTP/1.0\r\n"},
      {alice_.c_str(), "GET " + One("/query_tm") + " HTTP/1.0\r\n"},
  };
  for (const Refused& r : refused) {
    std::string request = r.request;
    if (*r.session != '\0') request += test::CookieHeader(r.session) + "\r\n";
    EXPECT_EQ(test::RawExchange(port(), request).StatusLine(), kBad) << request;
  }
}

// A caller who is not a member is refused with 400 everywhere; the pages a
// browser opens say why in words, the commands stay bare, and no worker is
// started for him.
TEST_F(GatewayEndToEndTest, NonMembersAreToldWhyOnThePagesOnly) {
  const std::string erin = test::Login(port(), "erin");
  ASSERT_FALSE(erin.empty());
  const std::string group_name = "Project &lt;One&gt; &amp; co";
  struct Case {
    std::string session;
    std::string url;
    const char* reason;  // nullptr: the bare refusal
    bool names_group;
  };
  const Case cases[] = {
      {dave_, One(""), "您不是这个群组的成员。", false},
      {dave_, One("/browse_tm?src=1&tar=2&type=1"), "您不是这个群组的成员。", false},
      {erin, One(""), "您是管理员，但不是群组", true},
      {erin, One("/browse_mt?src=1&tar=2&type=0"), "您是管理员，但不是群组", true},
      {dave_, One("/tm_list"), nullptr, false},
      {erin, One("/get_tm_records?sl=1&tl=2"), nullptr, false},
  };
  for (const Case& c : cases) {
    RawReply reply = GetAs(port(), c.session, c.url);
    EXPECT_EQ(reply.StatusLine(), kBad) << c.url;
    if (c.reason == nullptr) {
      EXPECT_EQ(reply.Body(), std::string(kBad) + "\r\n") << c.url;
      continue;
    }
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8") << c.url;
    EXPECT_NE(reply.Body().find(c.reason), std::string::npos) << c.url << "\n" << reply.Body();
    EXPECT_EQ(reply.Body().find(group_name) != std::string::npos, c.names_group) << c.url << "\n"
                                                                                 << reply.Body();
    EXPECT_EQ(reply.Body().find("群组管理") != std::string::npos, c.names_group) << c.url;
  }
  // A POST of a page's path is no page request.
  EXPECT_EQ(test::PostAs(port(), erin, One(""), "x").Body(), std::string(kBad) + "\r\n");
  EXPECT_TRUE(Workers().empty());
}

// Every GET command word, written in each shape that once hid a command
// from the cross-site guard's reading of the target or that a server and a
// browser may read in two ways, sent as a picture in a portal page sends
// it (its language, a Referer of the portal, the leader's cookie, no
// script header): none runs, nothing is stored, removed or created, and
// each refusal is logged with its route and reason. From a client (no
// browser header) the plain shape runs as ever and every other is refused
// by the dispatcher's reading, the same one.
TEST_F(GatewayEndToEndTest, NoShapeOfACommandRunsAsABrowsersPicture) {
  StorePair(alice_, accounts_.group_one, "Kept");
  const std::string own = "vorn.lan:" + std::to_string(port());
  const std::string picture =
      "Host: " + own + "\r\nAccept-Language: en\r\nReferer: http://" + own + "/message/public\r\n";
  const std::string records =
      One("/get_tm_records?sl=1&tl=2&type=0&iDisplayStart=0&iDisplayLength=10");
  auto state = [&] {
    return GetAs(port(), bob_, records).Body() + GetAs(port(), bob_, One("/tm_list")).Body() +
           GetAs(port(), bob_, One("/mt_list")).Body() +
           GetAs(port(), bob_, One("/get_file_list")).Body();
  };
  const std::string before = state();
  ASSERT_NE(before.find("\"iTotalRecords\":1"), std::string::npos) << before;

  const std::vector<std::string> words = {
      "mt_list",         "tm_list",         "query_tm",         "query_mt",
      "search_phrase",   "store_tm",        "store_mt",         "get_tm_records",
      "get_mt_records",  "update_tm",       "update_mt",        "confirm_tm",
      "confirm_mt",      "remove_tm",       "remove_mt",        "new_tm_database",
      "new_mt_database", "get_file_list",   "get_file_info",    "get_file",
      "remove_file",     "get_member_list", "get_file_content", "support_remote_file"};
  const std::string query = "sl=1&tl=2&src=1&tar=2&type=1&record=1&id=1";
  const std::string group = One("");
  struct Shape {
    const char* what;
    std::string (*target)(const std::string& group, const std::string& word,
                          const std::string& query);
  };
  const Shape shapes[] = {
      {"a command behind ?x", [](auto& g, auto& w, auto& q) { return g + "?x/" + w + "?" + q; }},
      {"a command behind ?", [](auto& g, auto& w, auto& q) { return g + "?/" + w + "?" + q; }},
      {"%3F for the ?", [](auto& g, auto& w, auto& q) { return g + "/" + w + "%3F" + q; }},
      {"%3F after the group", [](auto& g, auto& w, auto& q) { return g + "%3F/" + w + "?" + q; }},
      {"%2F for the /", [](auto& g, auto& w, auto& q) { return g + "%2F" + w + "?" + q; }},
      {"//", [](auto& g, auto& w, auto& q) { return g + "//" + w + "?" + q; }},
      {"/./", [](auto& g, auto& w, auto& q) { return g + "/./" + w + "?" + q; }},
      {"/../", [](auto& g, auto& w, auto& q) { return g + "/x/../" + w + "?" + q; }},
      {";", [](auto& g, auto& w, auto& q) { return g + "/" + w + ";x?" + q; }},
      {"a trailing #", [](auto& g, auto& w, auto& q) { return g + "/" + w + "?" + q + "#"; }},
      {"upper case",
       [](auto& g, auto& w, auto& q) {
         std::string upper = w;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return g + "/" + upper + "?" + q;
       }},
      {"%-escaped word",
       [](auto& g, auto& w, auto& q) {
         char escape[4];
         std::snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(w[0]));
         return g + "/" + escape + w.substr(1) + "?" + q;
       }},
      {"plain", [](auto& g, auto& w, auto& q) { return g + "/" + w + "?" + q; }},
  };
  // A command behind the first "?" is read by nothing: the target is the
  // project page, which a browser may open.
  auto behind_mark = [&](const Shape& shape) {
    return shape.target(group, "x", "")[group.size()] == '?';
  };
  for (const Shape& shape : shapes) {
    for (const std::string& word : words) {
      const std::string target = shape.target(group, word, query);
      RawReply reply = test::RawExchange(
          port(), "GET " + target + " HTTP/1.0\r\n" + picture + test::CookieHeader(bob_) + "\r\n");
      if (behind_mark(shape)) {
        EXPECT_EQ(reply.StatusLine(), kOk) << shape.what << ": " << target;
        EXPECT_NE(reply.Body().find("project_info.htm"), std::string::npos) << target;
      } else {
        EXPECT_EQ(reply.StatusLine(), kBad) << shape.what << ": " << target;
      }
    }
  }
  EXPECT_EQ(state(), before);
  // Each refusal names the route, what the target names and why.
  const std::string path = group + "/store_tm";
  for (const std::string& line :
       {" Refused GET " + path +
            " user 0: cross-site guard: no script header; route /project, "
            "command store_tm\r\n",
        " Refused GET " + path +
            "%... user 0: "
            "cross-site guard: no script header; route /project, word "
            "store_tm%..., target "
            "not read: a %-escape, \";\" or \"\\\" in the path\r\n",
        " Refused GET " + group +
            "/STORE_TM user 0: cross-site guard: no script header; route "
            "/project, word STORE_TM, target not read: unknown command\r\n",
        " Refused GET " + group +
            "//store_tm user 0: cross-site guard: no script header; route "
            "/project, target not read: an empty segment in the path\r\n"}) {
    EXPECT_TRUE(WaitFor([&] { return server_.ReadLog().find(line) != std::string::npos; }))
        << line << server_.ReadLog();
  }

  // A client: the dispatcher reads the target as the guard did.
  for (const Shape& shape : shapes) {
    if (std::string(shape.what) == "plain") continue;
    for (const std::string& word : words) {
      const std::string target = shape.target(group, word, query);
      EXPECT_EQ(GetAs(port(), bob_, target).StatusLine(), behind_mark(shape) ? kOk : kBad)
          << shape.what << ": " << target;
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(WaitFor([&] {
    return server_.ReadLog().find(" Refused GET " + group + "/STORE_TM user " +
                                  std::to_string(accounts_.bob) + ": unknown command\r\n") !=
           std::string::npos;
  })) << server_.ReadLog();
  RawReply stored =
      GetAs(port(), bob_, shapes[std::size(shapes) - 1].target(group, "store_tm", query));
  EXPECT_EQ(stored.StatusLine(), kOk);
  EXPECT_EQ(stored.Body().substr(0, 1), ">") << stored.Body();
  EXPECT_NE(state(), before);
}

TEST_F(GatewayEndToEndTest, TwoGroupsTwoWorkersAndTheirEnds) {
  StorePair(alice_, accounts_.group_one, "first");
  StorePair(alice_, accounts_.group_two, "second");
  std::vector<int> workers = Workers();
  ASSERT_EQ(workers.size(), 2u);
  // Each group has its own memory.
  EXPECT_EQ(Query(alice_, accounts_.group_one, "second").rows.size(), 0u);
  EXPECT_EQ(Query(alice_, accounts_.group_two, "second").rows.size(), 1u);

  // End of the desktop session: every worker saves and quits; the server
  // keeps serving and the next request starts a new worker with the data.
  server_.process().Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return Workers().empty(); }));
  EXPECT_TRUE(FileExists(
      server_.temp().Path("database/GROUP" + std::to_string(accounts_.group_one) + ".DBF")));
  EXPECT_EQ(Query(alice_, accounts_.group_one, "first").rows.size(), 1u);

  // SIGKILL while a request is in flight: the stopped worker has the
  // request in its socket; killing it ends that request without an answer.
  std::vector<int> now = Workers();
  ASSERT_EQ(now.size(), 1u);
  test::SendSignal(now[0], "STOP");
  CSocket waiting = TcpConnectLoopback(port());
  const std::string request = "GET " + One("/query_tm?sl=1&tl=2&src=first") + " HTTP/1.0\r\n" +
                              test::CookieHeader(alice_) + "\r\n";
  ASSERT_TRUE(TcpSendAll(waiting.fd(), request.data(), request.size()));
  // The link has written the request once it waits in the stopped worker's
  // socket.
  ASSERT_TRUE(WaitFor([&] { return test::UnreadSocketBytes(now[0]) > 0; }));
  test::SendSignal(now[0], "KILL");
  std::string bytes;
  EXPECT_EQ(TcpReceiveAll(waiting.fd(), &bytes, 20000), 0);
  EXPECT_EQ(bytes, "") << "an answer came from a killed worker";
  // The next request starts a new one, with the data saved at the session's
  // end.
  EXPECT_EQ(Query(alice_, accounts_.group_one, "first").rows.size(), 1u);
  ASSERT_EQ(Workers().size(), 1u);
  EXPECT_NE(Workers()[0], now[0]);

  // SIGTERM: the server stops every worker (they save) and exits 1.
  StorePair(alice_, accounts_.group_two, "third");
  EXPECT_EQ(server_.StopServer(), 1);
  EXPECT_TRUE(Workers().empty());
  EXPECT_TRUE(FileExists(
      server_.temp().Path("database/GROUP" + std::to_string(accounts_.group_two) + ".DBF")));
  ASSERT_TRUE(server_.StartServer());
  alice_ = test::Login(port(), "alice");
  EXPECT_EQ(Query(alice_, accounts_.group_two, "third").rows.size(), 1u);
}

// The disk is full when the session ends: the worker keeps the edits it
// answered as stored and goes on serving, the server's log says which group
// and why, and the edits are saved once there is room. A final save that
// fails at the server's stop is logged as well.
TEST_F(GatewayEndToEndTest, WithTheDiskFullTheWorkerKeepsItsEditsAndTheLogSaysWhy) {
  const std::string group = std::to_string(accounts_.group_one);
  const std::string file = server_.temp().Path("database/GROUP" + group + ".DBF");
  // The next version of the group file is written to ".$$$" first: with a
  // folder in its place, every save fails as on a full disk. (A link to
  // /dev/full no longer does: a save never follows a link it finds there.)
  auto fill_disk = [&] { std::filesystem::create_directory(file + ".$$$"); };
  auto free_disk = [&] { std::filesystem::remove(file + ".$$$"); };
  const std::string worker = "Worker of group " + group + ": ";
  const std::string reason = worker + "tmworker: saving " + file + " failed: Is a directory";

  StorePair(alice_, accounts_.group_one, "kept");
  const std::vector<int> first = Workers();
  ASSERT_EQ(first.size(), 1u);
  fill_disk();
  server_.process().Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return server_.ReadLog().find(reason) != std::string::npos; }))
      << server_.ReadLog();
  ASSERT_TRUE(WaitFor([&] {
    return server_.ReadLog().find(worker + "could not save;") != std::string::npos;
  })) << server_.ReadLog();
  EXPECT_EQ(Workers(), first);
  EXPECT_FALSE(FileExists(file));
  // The same worker answers, with the edit it holds.
  EXPECT_EQ(Query(alice_, accounts_.group_one, "kept").rows.size(), 1u);
  EXPECT_EQ(Workers(), first);

  // Room again: the next end of the session saves and ends the worker; a
  // new one finds the edit in the file.
  free_disk();
  server_.process().Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return Workers().empty(); }));
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(Query(alice_, accounts_.group_one, "kept").rows.size(), 1u);

  // Full again at the server's stop: the worker must end with the server,
  // and the log says where the edits are, before the shutdown line. The
  // next start has them.
  StorePair(alice_, accounts_.group_one, "late");
  fill_disk();
  EXPECT_EQ(server_.StopServer(), 1);
  const std::string log = server_.ReadLog();
  const size_t kept = log.find(
      worker +
      "ended, but its final save failed: the edits since its last save are kept in its journal");
  ASSERT_NE(kept, std::string::npos) << log;
  EXPECT_LT(kept, log.rfind("Server shutdown"));
  EXPECT_NE(log.find("are safe in the journal"), std::string::npos) << log;
  EXPECT_TRUE(Workers().empty());
  free_disk();
  ASSERT_TRUE(server_.StartServer());
  alice_ = test::Login(port(), "alice");
  EXPECT_EQ(Query(alice_, accounts_.group_one, "late").rows.size(), 1u);
}

// Requests that race the end of the session (SIGUSR1, again and again
// during a burst) are all answered: those accepted before a save-and-quit
// by the worker that saves, the later ones by the next worker.
TEST_F(GatewayEndToEndTest, EveryRequestAroundTheEndOfTheSessionIsAnswered) {
  StorePair(alice_, accounts_.group_one, "burst");
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 20;
  std::atomic<int> answered{0};
  std::atomic<int> running{kClients};
  std::mutex failures_mu;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequestsEach; ++i) {
        // Reads and edits alike.
        const std::string url = (i % 2 == 0) ? One("/query_tm?sl=1&tl=2&src=burst")
                                             : One("/store_tm?sl=1&tl=2&src=c" + std::to_string(c) +
                                                   "n" + std::to_string(i) + "&tar=%E4%BD%A0");
        RawReply reply = GetAs(port(), alice_, url);
        if (reply.StatusLine() == kOk && !reply.Body().empty()) {
          ++answered;
        } else {
          std::lock_guard<std::mutex> lock(failures_mu);
          failures.push_back(url + " -> [" + reply.StatusLine() + "]");
        }
      }
      --running;
    });
  }
  // The first end of the session comes at once, so that even a quick burst
  // meets at least two of them (each one starts a new worker). The next
  // comes once a request was answered since the last: ends of the session
  // follow one another as fast as that, but a request that a busy machine
  // keeps from running must not meet an unbounded number of them while no
  // worker gets to answer anything. (Waiting for the next worker as well
  // would let a burst that the first worker answers almost alone meet only
  // one.)
  int signals = 0;
  while (running.load() > 0) {
    const int answered_at_signal = answered.load();
    server_.process().Signal(SIGUSR1);
    ++signals;
    WaitFor([&] { return running.load() == 0 || answered.load() != answered_at_signal; });
  }
  for (auto& client : clients) client.join();
  EXPECT_GE(signals, 2);
  EXPECT_EQ(answered.load(), kClients * kRequestsEach) << ::testing::PrintToString(failures);
  // Every edit answered as stored is there.
  server_.process().Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return Workers().empty(); }));
  for (int c = 0; c < kClients; ++c) {
    EXPECT_GE(Query(alice_, accounts_.group_one, "c" + std::to_string(c) + "n1").rows.size(), 1u);
  }
}

// What alice sees of a group's memory and term base 1 -> 2 through HTTP:
// the lists and both record pages, ids included.
std::string SeenThroughHttp(uint16_t port, const std::string& session, int32_t group) {
  const std::string base = "/project/" + std::to_string(group);
  const std::string page = "?sl=1&tl=2&type=0&iDisplayStart=0&iDisplayLength=100&sEcho=1";
  std::string seen;
  for (const std::string& url :
       {base + "/tm_list", base + "/mt_list", base + "/get_tm_records" + page,
        base + "/get_mt_records" + page}) {
    RawReply reply = GetAs(port, session, url);
    EXPECT_EQ(reply.StatusLine(), kOk) << url;
    seen += reply.Body() + "\n";
  }
  return seen;
}

// The group's memory and term base 1 -> 2 filled and emptied by the real
// worker, as the window's export-and-remove does it (which saves before
// it answers) or by removals of every record followed by a save (here
// forced by another export that removes); then the worker is killed. Its
// database folder is copied into the server's as `cp -a` does.
void EmptyAndSave(int32_t group, uint32_t user, bool by_export, const std::string& into) {
  test::CWorkerHarness worker;
  ASSERT_TRUE(worker.Start(group));
  test::CWorkerHarness::Reply reply;
  ASSERT_TRUE(worker.Request(kMsgNewTmDatabase, (1 << 16) | 2, "", &reply));
  ASSERT_TRUE(worker.Request(kMsgNewMtDatabase, (1 << 16) | 2, "", &reply));
  std::string tm_ids, mt_ids;
  for (const char* word : {"one", "two", "three"}) {
    const std::string payload = std::string("sl=1&tl=2&src=") + word + "&tar=x" + word;
    ASSERT_TRUE(worker.Request(kMsgStoreTm, user, payload, &reply));
    tm_ids += (tm_ids.empty() ? "" : ",") + reply.payload.substr(1);
    ASSERT_TRUE(worker.Request(kMsgStoreMt, user, payload, &reply));
    mt_ids += (mt_ids.empty() ? "" : ",") + reply.payload.substr(1);
  }
  const std::string file = worker.program_folder() + "out.txt";
  if (by_export) {
    constexpr uint32_t kExportAndRemoveAll = 0x80000000u | 0xC000u | 1u;
    ASSERT_TRUE(worker.Request(kMsgFuncExportSentences, kExportAndRemoveAll, file, &reply));
    EXPECT_EQ(reply.param, 1u);
    ASSERT_TRUE(worker.Request(kMsgFuncExportTermDatabase, kExportAndRemoveAll, file, &reply));
    EXPECT_EQ(reply.param, 1u);
  } else {
    ASSERT_TRUE(worker.Request(kMsgRemoveTm, user, "sl=1&tl=2&record=" + tm_ids, &reply));
    EXPECT_EQ(reply.payload, ">OK");
    ASSERT_TRUE(worker.Request(kMsgRemoveMt, user, "sl=1&tl=2&record=" + mt_ids, &reply));
    EXPECT_EQ(reply.payload, ">OK");
    ASSERT_TRUE(worker.Request(kMsgFuncExportSentences, 0x80000000u | 0xC000u | 2u, file, &reply));
  }
  ASSERT_TRUE(worker.Signal(SIGKILL));
  ExitStatus status;
  ASSERT_TRUE(worker.WaitExit(&status));
  const std::string command = "cp -a '" + worker.program_folder() + "database/.' '" + into + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Emptied and saved, then stores answered through HTTP, then kill -9 of the
// server and its workers: after the restart both are listed with every
// answered record, byte for byte; the same with a clean stop in between.
TEST_F(GatewayEndToEndTest, AStoreASaveFoundEmptiedKeepsEveryStoreAnsweredSince) {
  const int32_t groups[] = {accounts_.group_one, accounts_.group_two};
  for (int32_t group : groups) {
    EmptyAndSave(group, accounts_.alice, group == accounts_.group_one,
                 server_.temp().Path("database/"));
  }
  auto restart = [&] {
    ASSERT_TRUE(server_.StartServer());
    alice_ = test::Login(port(), "alice");
    ASSERT_FALSE(alice_.empty());
  };
  std::string answered[2];
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int g = 0; g < 2; ++g) {
      for (const char* kind : {"tm", "mt"}) {
        RawReply reply = GetAs(port(), alice_,
                               Url(groups[g], std::string("/store_") + kind + "?sl=1&tl=2&src=r" +
                                                  std::to_string(round) + "&tar=%E4%BD%A0"));
        ASSERT_EQ(reply.StatusLine(), kOk);
        ASSERT_EQ(reply.Body().substr(0, 1), ">") << reply.Body();
      }
      answered[g] = SeenThroughHttp(port(), alice_, groups[g]);
      // The ids go on from the removed ones.
      EXPECT_EQ(answered[g].find("[\"1\","), std::string::npos) << answered[g];
    }
    if (round == 1) {
      // A clean stop in between.
      ASSERT_EQ(server_.StopServer(), 1) << server_.ReadLog();  // 1: stopped by SIGTERM
      restart();
      for (int g = 0; g < 2; ++g)
        EXPECT_EQ(SeenThroughHttp(port(), alice_, groups[g]), answered[g]);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(KillAllAndRestart());
    for (int g = 0; g < 2; ++g) EXPECT_EQ(SeenThroughHttp(port(), alice_, groups[g]), answered[g]);
  }
}

// The server killed while its worker's last save waits on the disk (the
// flush of the new group file held by the preloaded library while the
// file "hold-save" exists), and started again at once, as a service
// manager does: the new worker waits for the old one's save, the new
// server answers stores once it has the group, and after a kill -9 of
// everything every store answered by either server is there.
TEST_F(GatewayEndToEndTest, AServerStartedAgainWhileItsOldWorkerSavesLosesNoStore) {
  const std::string hold = server_.temp().Path("hold-save");
  test::CScopedEnvironment environment;
  environment.WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
  environment.Set("VORN_HOLD_GROUP_FLUSH", hold);
  ASSERT_EQ(server_.StopServer(), 1);
  ASSERT_TRUE(server_.StartServer());
  alice_ = test::Login(port(), "alice");
  std::vector<std::string> answered;
  // The new server's stores wait for the old worker's save, which the
  // test lets go only once the server's log, written every ten seconds,
  // shows that the new worker waits.
  auto store = [&](const std::string& source) {
    StoreSource(source, 60000);
    answered.push_back(source);
  };
  ASSERT_EQ(GetAs(port(), alice_, One("/new_tm_database?src=1&tar=2")).StatusLine(), kOk);
  for (int i = 0; i < 5; ++i) store("old" + std::to_string(i));

  ASSERT_TRUE(server_.temp().WriteFile("hold-save", ""));
  const std::string group_file =
      server_.temp().Path("database/GROUP" + std::to_string(accounts_.group_one) + ".DBF");
  ASSERT_TRUE(server_.process().Kill());
  server_.WaitExit();
  // The old worker saw its server go and saves; its flush waits.
  ASSERT_TRUE(WaitFor([&] { return FileExists(group_file + ".$$$"); }));
  ASSERT_TRUE(server_.StartServer());
  alice_ = test::Login(port(), "alice");
  ASSERT_FALSE(alice_.empty());
  std::thread stores([&] {
    for (int i = 0; i < 5; ++i) store("new" + std::to_string(i));
  });
  EXPECT_TRUE(WaitFor([&] {
    return server_.ReadLog().find("is held by another worker") != std::string::npos;
  })) << server_.ReadLog();
  ASSERT_TRUE(RemoveFile(hold));
  stores.join();
  ASSERT_EQ(answered.size(), 10u);

  ASSERT_NO_FATAL_FAILURE(KillAllAndRestart());
  const std::string seen = SeenThroughHttp(port(), alice_, accounts_.group_one);
  for (const std::string& source : answered) {
    EXPECT_NE(seen.find("\"" + source + "\""), std::string::npos) << source << "\n" << seen;
  }
}

// A flush of the journal that the disk holds and then fails: the worker
// ends on its own, and once the disk is good the next store, through the
// same server with no other step, starts it again, is answered and
// survives a kill -9 of everything, as does the store answered before.
TEST_F(GatewayEndToEndTest, AfterAFailedFlushTheNextStoreStartsTheWorkerAgain) {
  const std::string trigger = server_.temp().Path("flush-trigger");
  test::CScopedEnvironment environment;
  environment.WithPreload(VORN_FAIL_FLUSH_PRELOAD_PATH);
  environment.Set("VORN_FAIL_FLUSH_TRIGGER", trigger);
  ASSERT_EQ(server_.StopServer(), 1);
  ASSERT_TRUE(server_.StartServer());
  alice_ = test::Login(port(), "alice");
  ASSERT_EQ(GetAs(port(), alice_, One("/new_tm_database?src=1&tar=2")).StatusLine(), kOk);
  ASSERT_TRUE(server_.temp().WriteFile("flush-trigger", "hold"));
  StoreSource("before");
  ASSERT_TRUE(server_.temp().WriteFile("flush-trigger", "fail"));
  // The server's note on the end, not the process's absence from /proc: a
  // process leaves /proc's command lines before its sockets close, and a
  // store posted in between would reach the ending worker.
  ASSERT_TRUE(WaitFor([&] {
    return server_.ReadLog().find("ended without being asked") != std::string::npos;
  })) << server_.ReadLog();
  ASSERT_TRUE(RemoveFile(trigger));
  StoreSource("after");

  ASSERT_NO_FATAL_FAILURE(KillAllAndRestart());
  const std::string seen = SeenThroughHttp(port(), alice_, accounts_.group_one);
  EXPECT_NE(seen.find("\"before\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"after\""), std::string::npos) << seen;
}

// A journal whose every entry is refused (stores into a memory the group
// file does not have): the worker's log line says that nothing was
// applied, and why each entry was refused.
TEST_F(GatewayEndToEndTest, AJournalThatAppliedNothingSaysSo) {
  const std::string empty_group_file =
      std::string("VPRJ\x00\x01\x00\x00", 8) + std::string(10, '\0');
  JournalHeader header;
  header.generation = 1;
  header.group_file = {HashContent(empty_group_file), empty_group_file.size()};
  std::string journal = EncodeJournalHeader(header);
  for (const char* word : {"one", "two"}) {
    EncodeJournalEntry(1, kMsgStoreTm, static_cast<uint32_t>(accounts_.alice), 0x0962DB5E,
                       std::string("sl=1&tl=2&src=") + word + "&tar=x", &journal);
  }
  const std::string name = "database/GROUP" + std::to_string(accounts_.group_one);
  ASSERT_TRUE(server_.temp().WriteFile(name + ".DBF", empty_group_file));
  ASSERT_TRUE(server_.temp().WriteFile(name + ".JNL", journal));
  EXPECT_EQ(GetAs(port(), alice_, One("/tm_list")).Body(), "[]");
  // The worker's lines reach the log on a thread of their own.
  EXPECT_TRUE(WaitFor(
      [&] { return server_.ReadLog().find("its entries were refused") != std::string::npos; }));
  const std::string log = server_.ReadLog();
  EXPECT_NE(log.find("applied no entry of the journal"), std::string::npos) << log;
  EXPECT_NE(log.find("all 2 of its entries were refused"), std::string::npos) << log;
  EXPECT_NE(
      log.find("a journal entry was not applied: the edit was answered \"不正确的语言种类。\""),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace vorn
