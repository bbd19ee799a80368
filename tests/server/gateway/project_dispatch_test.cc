// What CProjectDispatch sends to the worker for each command and role,
// seen through HTTP: the real vornserver runs the thin fake worker, which
// answers every request with its message type, parameter word and payload.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/gateway/gateway_test_util.h"

namespace vorn {
namespace {

using test::GetAs;
using test::PostAs;

class ProjectDispatchWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server passes its environment on to the worker it starts.
    setenv("VORN_FAKE_WORKER_WIRE", "1", 1);
    ASSERT_TRUE(CopyFile(VORN_FAKE_WORKER_PATH, server_.temp().Path("tmworker.mod"), true));
    ASSERT_TRUE(test::PrepareAccounts(server_.temp().path(), &accounts_));
    server_.set_log_refusals(true);
    server_.WriteConfig("admin-pw");
    const bool started = server_.StartServer();
    unsetenv("VORN_FAKE_WORKER_WIRE");
    ASSERT_TRUE(started);
    alice_ = test::Login(server_.port(), "alice");
    bob_ = test::Login(server_.port(), "bob");
    carol_ = test::Login(server_.port(), "carol");
  }
  // Every request the server refused said why in its log, and no other.
  void TearDown() override {
    for (const std::string& fault : server_.RefusalLogFaults()) ADD_FAILURE() << fault;
  }

  // Stops the server (which writes out its log) and answers the log.
  std::string StopAndReadLog() {
    EXPECT_EQ(server_.StopServer(), 1);
    return server_.ReadLog();
  }

  std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
    return text;
  }

  test::CServerHarness server_;
  test::GatewayAccounts accounts_;
  std::string alice_, bob_, carol_;
};

TEST_F(ProjectDispatchWireTest, CommandsRolesAndQueries) {
  const std::string a = Hex(accounts_.alice);
  const std::string b = Hex(accounts_.bob);
  const std::string c = Hex(accounts_.carol);
  struct Case {
    const std::string* session;
    std::string rest;  // after "/project/<group one>"
    std::string body;  // POST when not empty
    std::string sent;  // "<type> <parameter> <payload>"
  };
  const Case cases[] = {
      {&alice_, "/tm_list", "", "1002 " + a + " "},
      {&carol_, "/tm_list", "", "1002 0 "},
      {&bob_, "/mt_list?x=1", "", "1001 0 "},
      {&alice_, "/new_tm_database?src=1&tar=2", "", "1101 10002 "},
      {&alice_, "/new_mt_database?src=2&tar=1", "", "1201 20001 "},
      // "+" became a blank; %-escapes travel unchanged.
      {&alice_, "/query_tm?src=1+2&b=%2B", "", "1108 " + a + " src=1 2&b=%2B"},
      {&bob_, "/query_mt?src=x", "", "1207 " + b + " src=x"},
      {&bob_, "/search_phrase?phrase=x", "", "1107 " + b + " phrase=x"},
      // Full rights for leaders and reviewers where the table says so.
      {&alice_, "/store_tm?src=x", "", "1103 " + a + " src=x"},
      {&bob_, "/store_tm?src=x", "", "1103 " + b + " src=x&role=1"},
      {&carol_, "/store_mt?src=x", "", "1203 " + c + " src=x&role=1"},
      {&carol_, "/get_tm_records?sl=1", "", "1102 " + c + " sl=1&role=1"},
      {&alice_, "/get_mt_records?sl=1", "", "1202 " + a + " sl=1"},
      {&bob_, "/update_tm?id=1", "", "1104 " + b + " id=1&role=1"},
      {&carol_, "/update_mt?id=1", "", "1204 " + c + " id=1&role=1"},
      {&carol_, "/confirm_tm?record=1", "", "1105 " + c + " record=1"},
      {&bob_, "/confirm_mt?record=1", "", "1205 " + b + " record=1"},
      {&alice_, "/remove_tm?record=1", "", "1106 " + a + " record=1"},
      {&bob_, "/remove_mt?record=1", "", "1206 " + b + " record=1&role=1"},
      // Project files: full rights for the leader only.
      {&bob_, "/get_file_list", "", "1303 0 "},
      {&carol_, "/get_file_list", "", "1303 " + c + " "},
      {&bob_, "/get_file_info?id=1", "", "1304 0 id=1"},
      {&alice_, "/get_file_info?id=1", "", "1304 " + a + " id=1"},
      {&bob_, "/get_file?id=1", "", "1306 " + b + " id=1&role=1"},
      {&carol_, "/get_file?id=1", "", "1306 " + c + " id=1"},
      {&bob_, "/remove_file?id=1", "", "1308 " + b + " id=1"},
      // POST: the query, a zero byte (where the text answer ends) and the body.
      {&carol_, "/store_tm?sl=1", "body", "1109 " + c + " sl=1&role=1"},
      {&alice_, "/store_mt?sl=1", "body", "1208 " + a + " sl=1"},
      {&bob_, "/get_terms?sl=1", "body", "1209 " + b + " sl=1"},
      {&bob_, "/get_sentences?sl=1", "body", "110a " + b + " sl=1"},
      {&bob_, "/sync_file?id=1", "body", "1307 " + b + " id=1&role=1"},
      {&alice_, "/sync_file?id=1", "body", "1307 " + a + " id=1"},
      {&bob_, "/update_file_info", "body", "1305 " + b + " "},
  };
  const std::string group = "/project/" + std::to_string(accounts_.group_one);
  for (const Case& x : cases) {
    test::RawReply reply = x.body.empty()
                               ? GetAs(server_.port(), *x.session, group + x.rest)
                               : PostAs(server_.port(), *x.session, group + x.rest, x.body);
    EXPECT_EQ(reply.Body(), x.sent) << x.rest << (x.body.empty() ? "" : " (POST)");
  }

  // Refused before the worker: the role rules and the conditions. Each
  // refusal is a bare 400 on the wire, and the log line the operator
  // switched on says why.
  struct Refusal {
    const std::string* session;
    std::string rest;  // after "/project/<group one>"
    std::string body;  // POST when not empty
    int32_t user;
    std::string reason;
  };
  const std::string none;
  const Refusal refused[] = {
      {&alice_, "/confirm_tm?record=1", "", accounts_.alice,
       "missing right: project leader or reviewer"},
      {&alice_, "/remove_file?id=1", "", accounts_.alice, "missing right: project leader"},
      {&carol_, "/remove_file?id=1", "", accounts_.carol, "missing right: project leader"},
      {&alice_, "/update_file_info", "body", accounts_.alice, "missing right: project leader"},
      {&alice_, "/store_tm?src=x&role=1", "", accounts_.alice,
       "no query, or one that names a role"},
      {&alice_, "/get_file", "", accounts_.alice, "no query, or one that names a role"},
      {&alice_, "/store_tm", "body", accounts_.alice, "no query, or one that names a role"},
      {&alice_, "/new_tm_database?src=1&tar=3", "", accounts_.alice,
       "language pair without Chinese where needed"},
      {&alice_, "/new_mt_database?src=1&tar=3", "", accounts_.alice,
       "language pair without Chinese where needed"},
      {&alice_, "/new_tm_database?src=2&tar=2", "", accounts_.alice, "bad language pair"},
      {&alice_, "/new_tm_database?src=9&tar=2", "", accounts_.alice, "bad language pair"},
      {&alice_, "/new_tm_database?src=1", "", accounts_.alice, "missing src or tar"},
      {&alice_, "/browse_tm?src=1&tar=2", "", accounts_.alice, "missing src, tar or type"},
      {&alice_, "/get_file_content", "", accounts_.alice, "missing id"},
      {&alice_, "/get_terms?sl=1", "", accounts_.alice, "unknown command"},
      {&alice_, "/query_tmx?sl=1", "", accounts_.alice, "unknown command"},
      {&alice_, "", "body", accounts_.alice, "the project page takes GET only"},
      {&bob_, "/request_upload", "xy", accounts_.bob, "body is no file record"},
      {&bob_, "/upload", "xy", accounts_.bob, "missing id"},
      {&none, "/tm_list", "", 0, "no session"},
  };
  const std::string route = "/project/" + std::to_string(accounts_.group_one);
  std::vector<std::string> lines;
  for (const Refusal& x : refused) {
    test::RawReply reply = x.body.empty()
                               ? GetAs(server_.port(), *x.session, group + x.rest)
                               : PostAs(server_.port(), *x.session, group + x.rest, x.body);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 400 Bad Request") << x.rest;
    EXPECT_EQ(reply.Body(), "HTTP/1.0 400 Bad Request\r\n") << x.rest;
    lines.push_back(std::string(x.body.empty() ? "GET " : "POST ") + route +
                    x.rest.substr(0, x.rest.find('?')) + " user " + std::to_string(x.user) + ": " +
                    x.reason);
  }
  // The group part of the URL.
  struct Elsewhere {
    std::string url;
    int32_t user;
    std::string reason;
  };
  const Elsewhere elsewhere[] = {
      {"/project/x/tm_list", accounts_.bob, "no group id"},
      {"/project/999999/tm_list", accounts_.bob, "no such group"},
      {"/project/" + std::to_string(accounts_.group_two) + "/tm_list", accounts_.bob,
       "not a member of the group"},
      // The project page tells a person in a browser why, and logs it too.
      {"/project/" + std::to_string(accounts_.group_two), accounts_.bob,
       "not a member of the group"},
  };
  for (const Elsewhere& x : elsewhere) {
    EXPECT_EQ(GetAs(server_.port(), bob_, x.url).StatusLine(), "HTTP/1.0 400 Bad Request") << x.url;
    lines.push_back("GET " + x.url + " user " + std::to_string(x.user) + ": " + x.reason);
  }
  EXPECT_EQ(test::RawExchange(server_.port(), "HEAD " + route + "/tm_list HTTP/1.0\r\n" +
                                                  test::CookieHeader(bob_) + "\r\n")
                .StatusLine(),
            "HTTP/1.0 400 Bad Request");
  lines.push_back("HEAD " + route + "/tm_list user 0: method is neither GET nor POST");
  EXPECT_EQ(PostAs(server_.port(), bob_, route + "/request_upload", "").StatusLine(),
            "HTTP/1.0 400 Bad Request");
  lines.push_back("POST " + route + "/request_upload user " + std::to_string(accounts_.bob) + ": " +
                  "no body");
  EXPECT_EQ(GetAs(server_.port(), bob_, "/project/").StatusLine(), "HTTP/1.0 400 Bad Request");
  lines.push_back("GET /project/ user 0: no group id");
  // Group two has no worker yet, and its program is gone.
  ASSERT_TRUE(RemoveFile(server_.temp().Path("tmworker.mod")));
  const std::string two = "/project/" + std::to_string(accounts_.group_two) + "/tm_list";
  EXPECT_EQ(GetAs(server_.port(), alice_, two).StatusLine(), "HTTP/1.0 400 Bad Request");
  lines.push_back("GET " + two + " user " + std::to_string(accounts_.alice) + ": " +
                  "the group's worker cannot start");
  // No request reaches these; each guards a state the server does not get
  // into:
  //   "missing right: member": a caller who is no member is refused before
  //     his command is looked up.
  //   "no project server": the gateway is built into the server.
  //   "member list too long to write": a group holds far fewer members.
  //   "the worker link takes no request (ending or full)": only while a
  //     worker ends, or with its request list full under load.
  const std::string log = StopAndReadLog();
  for (const std::string& line : lines) {
    EXPECT_NE(log.find(" Refused " + line + "\r\n"), std::string::npos) << line << "\n" << log;
  }
  // The query never reaches the log: it may hold a password.
  EXPECT_EQ(log.find("record=1"), std::string::npos);
}

// The project page and the two browse pages open in the portal's frame (a
// navigation); every other project URL is a command, which a browser may
// send only from the portal's own scripts.
TEST_F(ProjectDispatchWireTest, OnlyThePagesOpenByNavigation) {
  const std::string group = "/project/" + std::to_string(accounts_.group_one);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  const std::string frame =
      host +
      "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n";
  const std::string script =
      host +
      "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n"
      "X-Requested-With: XMLHttpRequest\r\n";
  const std::string picture =
      host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n";
  const std::string other_port =
      host + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n";
  struct Case {
    std::string rest;
    const std::string* headers;
    bool served;
  };
  const Case cases[] = {
      {"", &frame, true},
      {"?x=1", &frame, true},
      {"/browse_tm?src=1&tar=2&type=0", &frame, true},
      {"/browse_mt?src=1&tar=2&type=0", &frame, true},
      {"", &other_port, false},
      {"/browse_tm?src=1&tar=2&type=0", &other_port, false},
      {"/tm_list", &script, true},
      {"/tm_list", &frame, false},
      {"/remove_tm?record=1", &picture, false},
      {"/remove_tm?record=1", &frame, false},
      {"/new_tm_database?src=1&tar=2", &picture, false},
      {"/browse_tmx", &frame, false},
  };
  for (const Case& c : cases) {
    test::RawReply reply =
        test::Get(server_.port(), group + c.rest, test::CookieHeader(bob_) + *c.headers);
    EXPECT_EQ(reply.StatusLine() == "HTTP/1.0 200 OK", c.served)
        << c.rest << "\n"
        << *c.headers << reply.StatusLine();
  }
}

// On plain HTTP at a LAN name a browser sends no "Sec-Fetch-*": a
// "Referer", an "Origin" or its "Accept-Language" is all that tells its
// requests from a translation client's. Those need the portal scripts' header for every
// project URL but the pages; clients that send no browser header are
// served as they always were.
TEST_F(ProjectDispatchWireTest, BrowserRequestsNeedTheScriptHeader) {
  const std::string group = "/project/" + std::to_string(accounts_.group_one);
  const std::string own = "http://vorn.lan:" + std::to_string(server_.port());
  const std::string host = "Host: vorn.lan:" + std::to_string(server_.port()) + "\r\n";
  const std::string xrw = "X-Requested-With: XMLHttpRequest\r\n";
  const std::string referer = host + "Referer: " + own + "/project/1\r\n";
  const std::string origin = host + "Origin: " + own + "\r\n";
  const std::string foreign = host + "Referer: http://evil.example/\r\n";
  const std::string other_port = host + "Origin: http://vorn.lan:1\r\n";
  struct Case {
    std::string rest;
    std::string headers;
    bool served;
  };
  const Case cases[] = {
      // Translation clients, curl.
      {"/remove_tm?record=1", "", true},
      {"/remove_tm?record=1", host, true},
      {"/remove_tm?record=1", xrw, true},
      {"/remove_tm?record=1", host + "User-Agent: curl/8\r\nAccept: */*\r\n", true},
      // A picture, a link or a form on a page: its browser says where from.
      {"/remove_tm?record=1", referer, false},
      {"/remove_tm?record=1", origin, false},
      {"/remove_tm?record=1", foreign, false},
      {"/remove_tm?record=1", host + "Sec-Fetch-Mode: no-cors\r\n", false},
      {"/tm_list", referer, false},
      // A page on another port of the name that keeps its referrer back and
      // deleted the browser's cookie: the browser's language still tells.
      {"/remove_tm?record=1", host + "Accept-Language: en-US,en;q=0.9\r\n", false},
      {"/tm_list", host + "Accept-Language: en\r\n", false},
      {"", host + "Accept-Language: en\r\n", true},
      // The portal's own scripts.
      {"/remove_tm?record=1", referer + xrw, true},
      {"/remove_tm?record=1", origin + xrw, true},
      {"/tm_list", referer + xrw, true},
      // A script of another origin could not send the header; if it did,
      // the browser's "Origin" still refuses it.
      {"/remove_tm?record=1", other_port + xrw, false},
      // The pages open by navigation, also from another site's link.
      {"", referer, true},
      {"", foreign, true},
      {"/browse_tm?src=1&tar=2&type=0", referer, true},
      {"", other_port, false},
  };
  for (const Case& c : cases) {
    test::RawReply reply =
        test::Get(server_.port(), group + c.rest, test::CookieHeader(bob_) + c.headers);
    EXPECT_EQ(reply.StatusLine() == "HTTP/1.0 200 OK", c.served) << c.rest << "\n"
                                                                 << c.headers << reply.StatusLine();
  }
  // A POST the same way.
  const std::string body = "x";
  for (const auto& [headers, served] : {std::pair<std::string, bool>{"", true},
                                        {referer, false},
                                        {origin, false},
                                        {origin + xrw, true}}) {
    test::RawReply reply = test::RawExchange(
        server_.port(),
        "POST " + group + "/get_terms?sl=1 HTTP/1.0\r\n" + test::CookieHeader(bob_) + headers +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        30000);
    EXPECT_EQ(reply.StatusLine() == "HTTP/1.0 200 OK", served) << headers;
  }
}

// The command words that the table above leaves out, asked by a client
// that sends no browser header: answered as a script's request is.
TEST_F(ProjectDispatchWireTest, EveryOtherCommandWordAnswersAClient) {
  const std::string group = "/project/" + std::to_string(accounts_.group_one);
  const std::string script =
      "Referer: http://127.0.0.1/\r\nHost: 127.0.0.1\r\nX-Requested-With: XMLHttpRequest\r\n";
  for (const char* rest : {"/get_member_list", "/support_remote_file", "/get_file_content?id=1",
                           "/request_upload?id=1&size=3", "/upload?id=1"}) {
    test::RawReply bare = test::Get(server_.port(), group + rest, test::CookieHeader(alice_));
    test::RawReply scripted =
        test::Get(server_.port(), group + rest, test::CookieHeader(alice_) + script);
    EXPECT_EQ(bare.StatusLine(), scripted.StatusLine()) << rest;
    EXPECT_EQ(bare.Body(), scripted.Body()) << rest;
  }
  EXPECT_EQ(
      test::Get(server_.port(), group + "/support_remote_file", test::CookieHeader(alice_)).Body(),
      ">NOT_SUPPORT");
  EXPECT_EQ(test::Get(server_.port(), group + "/get_member_list", test::CookieHeader(alice_))
                .StatusLine(),
            "HTTP/1.0 200 OK");
}

}  // namespace
}  // namespace vorn
