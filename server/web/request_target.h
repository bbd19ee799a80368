// RequestTarget: a request's target read once, into the path's segments
// and the query. Routing, the cross-site guard, the handlers that read
// their rest of the path and the posted-HTML check all decide on this one
// reading, so that no two of them can disagree about what a target names.
//
//   /project/2/store_tm?sl=1&tl=2   segments {"project", "2", "store_tm"},
//                                   query "sl=1&tl=2"
//
// The path ends at the first "?"; nothing after it is ever read as part of
// the path, whatever it holds ("/project/2?x/store_tm" has the segments
// {"project", "2"} and the query "x/store_tm"). Segments and query are kept
// as sent, %-escapes included.
//
// A target is plain when its path holds nothing that a server or a browser
// might read in two ways: no fragment ("#", which a browser never sends),
// no empty segment ("//"), no dot segment ("." or ".."), and no "%", ";"
// or "\" in the path. Routes whose words name commands take plain targets
// only; the static files may take others (a file name with %-escapes).
//
// Plain data; any thread.

#ifndef VORN_SERVER_WEB_REQUEST_TARGET_H_
#define VORN_SERVER_WEB_REQUEST_TARGET_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct RequestTarget {
  std::string path;                   // up to the first "?", as sent
  std::vector<std::string> segments;  // the path cut at each "/", the leading one dropped
  std::string query;                  // after the first "?", as sent; up to a "#" kept
  bool has_query = false;
  // Why the target is not plain (see above); null when it is.
  const char* fault = nullptr;
};

// Reads `target` (origin form, as in a request line). False, with
// out->fault saying why and no segments, when it does not begin with "/";
// otherwise true, with out->fault set when it is not plain.
bool ParseRequestTarget(std::string_view target, RequestTarget* out);

// Resolves an address written in a page at `base_path` (an absolute path
// of this server, such as "/message/public") the way a browser does before
// it asks for it, and reads the result into *out. An absolute http(s)
// address or one starting with "//" names its own path (of any host: a
// server cannot know every name it is reached by); a relative one is
// joined to the base path; "\" counts as "/", dot segments ("%2e" too)
// are removed and %-escapes of unreserved characters decoded, as Chromium
// does. "http:x" is relative for a browser on an http page and a host for
// one on an https page: both readings are given. `address` has its
// character references already decoded and its white space dropped.
// Returns how many readings were given (0: the address names no path of
// an http server, such as a mailto address).
size_t ResolveBrowserAddress(std::string_view address, std::string_view base_path,
                             RequestTarget out[2]);

// What of a path or a path's word may be written to a log: up to its first
// "?" or "%" (an escape such as "%3F" may hide a query, and a query may
// carry a password; the rest is shown as "%..."), at most 200 bytes.
std::string LoggedPathText(std::string_view path);

// Tells whether a GET of a target names a command: a request that a
// browser makes by itself (a picture, a followed link) must not change
// anything. The server's route table answers it.
class CCommandTargetTest {
 public:
  virtual bool NamesCommand(const RequestTarget& target) const = 0;

 protected:
  ~CCommandTargetTest() = default;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_REQUEST_TARGET_H_
