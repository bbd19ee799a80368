// The portal's prefix routes (articles, forum, mail, chat) over HTTP against
// the real server: each reads the segments behind its prefix and its query
// from the core's one reading of the target, so that targets which two
// readings could take apart (an escaped "/" or "?", empty segments, a "?"
// in the query, "+" and "%2B") name what that reading names.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {
namespace {

constexpr int32_t kPrefixAdminId = 1;  // the built-in super administrator

class PrefixTargetTest : public PortalTest {};

TEST_F(PrefixTargetTest, EachRouteTakesTheSegmentsAndQueryOfTheOneReading) {
  struct Row {
    std::string url;
    // Empty: answered 200; else refused with this reason in the log.
    std::string reason;
  };
  const std::vector<Row> rows = {
      // An escaped "/" or "?" is part of its segment, never a cut.
      {"/forum/public%2Flist", "bad topic id"},
      {"/forum/public/list%3Fpage=2", "bad forum path"},
      {"/mail/inbox%2Flist", "bad mail path"},
      {"/articles/public%2Flist", "bad article path"},
      {"/message/history%2Fpublic", "bad group id"},
      // Empty segments are segments.
      {"/forum//public/list", "bad forum path"},
      {"/articles/public//list", "bad article list path"},
      {"/mail/inbox/list/", "bad mail path"},
      {"/message/history/", "not a member of the group"},
      // A segment more is another address.
      {"/message/history/public/x", "bad chat path"},
      {"/articles/all/list/x", "bad article list path"},
      // The path ends at the first "?": what follows is the query,
      // whatever it holds.
      {"/forum/public/list?page=1/2", ""},
      {"/message/public?x/history", ""},
      {"/mail/outbox/list?", ""},
      {"/articles/public/list?page=%32&x=a+b%2Bc/d?e", ""},
      {"/articles/tag/7/list?page=+2", ""},
  };
  // The log line's route, and its end; the user it names is 0 or the
  // admin's, as far as the handler got before it refused.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    RawReply reply = Admin(row.url);
    if (row.reason.empty()) {
      EXPECT_EQ(reply.StatusLine(), kOk) << reply.Body();
      continue;
    }
    EXPECT_EQ(reply.StatusLine(), kBad);
    const size_t cut = row.url.find_first_of("?%");
    lines.emplace_back(" Refused GET " + row.url.substr(0, cut) +
                           (cut != std::string::npos && row.url[cut] == '%' ? "%..." : "") +
                           " user ",
                       ": " + row.reason + "\r\n");
  }
  const std::string log = StopAndReadLog();
  for (const auto& [route, end] : lines) {
    bool found = false;
    for (size_t at = log.find(route); at != std::string::npos && !found;
         at = log.find(route, at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) + 1 - at);
      found = line.ends_with(end) &&
              (line == route + "0" + end || line == route + std::to_string(kPrefixAdminId) + end);
    }
    EXPECT_TRUE(found) << route << "..." << end;
  }
}

// A posted form and a query read "+" as a blank and "%2B" as a plus, once.
TEST_F(PrefixTargetTest, PlusIsABlankAndAnEscapedPlusAPlusOnce) {
  const std::string body = "user_id=1&title=a+b%2Bc%252B&content=x";
  RawReply sent = Send("POST /send_mail HTTP/1.0\r\nCookie: SESSIONID=" + admin_ +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(sent.Body().substr(0, 1), ">") << sent.Body();
  const std::string id = sent.Body().substr(1);
  const std::string mail = Admin("/get_mail?id=+" + id).Body();
  EXPECT_NE(mail.find("\"title\":\"a b+c%2B\""), std::string::npos) << mail;
}

}  // namespace
}  // namespace vorn::test
