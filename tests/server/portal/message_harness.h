// A PortalTest whose program folder holds small page templates that show
// each marker's value between named brackets ("[topic_list]...[/topic_list]"),
// so that a test reads exactly what a handler put into a page, and helpers
// for posted forms.

#ifndef VORN_TESTS_SERVER_PORTAL_MESSAGE_HARNESS_H_
#define VORN_TESTS_SERVER_PORTAL_MESSAGE_HARNESS_H_

#include <fstream>
#include <string>
#include <vector>

#include "tests/server/portal/portal_harness.h"

namespace vorn::test {

class MessagePortalTest : public PortalTest {
 protected:
  void SetUp() override {
    WriteTemplate("inbox.htm", {"topic_list", "page_nav"});
    WriteTemplate("outbox.htm", {"topic_list", "page_nav"});
    WriteTemplate("discuss.htm", {"init_variables", "project_name"});
    WriteTemplate("show_message.htm", {"init_variables", "extra_buttons"});
    WriteTemplate("topic_list.htm", {"tag_list", "init_variables", "topic_list", "page_nav",
                                     "post_button", "project_name"});
    WriteTemplate("show_topic.htm", {"topic_content", "topic_title", "topic_state", "reply_count",
                                     "init_variables", "reply_button", "init_content", "page_nav"});
    PortalTest::SetUp();
  }

  void WriteTemplate(const std::string& name, const std::vector<std::string>& markers) {
    std::string folder =
        server_.binary().substr(0, server_.binary().size() - std::string("vornserver").size());
    std::ofstream file(folder + "templates/" + name, std::ios::binary);
    for (const std::string& marker : markers) {
      file << "[" << marker << "]<!--#include " << marker << "-->[/" << marker << "]\n";
    }
  }

  // POST `body` as a form with the session's cookie.
  RawReply Post(const std::string& session, const std::string& url, const std::string& body) {
    std::string cookie = session.empty() ? "" : "Cookie: SESSIONID=" + session + "\r\n";
    return Send("POST " + url + " HTTP/1.0\r\n" + cookie +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

// The value a test template shows for `marker`, or "(absent)".
inline std::string Marker(const std::string& page, const std::string& marker) {
  std::string open = "[" + marker + "]";
  size_t begin = page.find(open);
  size_t end = page.find("[/" + marker + "]");
  if (begin == std::string::npos || end == std::string::npos) return "(absent)";
  return page.substr(begin + open.size(), end - begin - open.size());
}

// How often `needle` occurs in `text`.
inline size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SERVER_PORTAL_MESSAGE_HARNESS_H_
