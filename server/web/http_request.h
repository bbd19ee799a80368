// The request half of one HTTP exchange: the head as it arrives, its parsed
// method, URL, version and headers, the cookies, and the body.
//
// Bytes are fed in the order the connection received them. The head ends at
// the first CR LF CR LF (a CR after a CR restarts the count, so CR CR LF CR LF
// ends it too; bare LF line ends never do). A body is read when the head
// announces a non-zero "Content-Length" and the body policy accepts it; its
// buffer grows as the bytes arrive (doubling from kFirstBodyCapacity, never
// beyond the announced length), and the policy is asked for each growth.
//
// Not thread-safe: a connection's receives are handed over one at a time, and
// the handler that reads the request runs after the last of them.

#ifndef VORN_SERVER_WEB_HTTP_REQUEST_H_
#define VORN_SERVER_WEB_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// ASCII only: header names, methods and file extensions are ASCII, and a
// locale's rules must not change how they compare.
inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

class CHttpRequest;

// Decides on the body a request announces, while its head is parsed. The
// server implements it; the parser knows nothing else of the server.
class CRequestBodyPolicy {
 public:
  // True when a body of `length` bytes (> 0) may be read. A policy that
  // accepts more than CHttpRequest::kMaxBodyLength for a purpose of its
  // own calls request->SetBodyOwner(this).
  virtual bool CheckRequestSize(CHttpRequest* request, uint32_t length) = 0;
  // Called when a request whose body this policy owns is destroyed.
  virtual void ReleaseRequestBody(CHttpRequest* request) = 0;
  // Asks for `bytes` more memory for the body of `request`, before its
  // buffer grows; never asked for a body that an owner took. False refuses
  // the request: it becomes bad, its body is dropped, and what it was
  // granted is given back at once.
  virtual bool ChargeBodyMemory(CHttpRequest* request, size_t bytes) = 0;
  // Gives back what ChargeBodyMemory granted for the request.
  virtual void ReturnBodyMemory(CHttpRequest* request, size_t bytes) = 0;

 protected:
  ~CRequestBodyPolicy() = default;
};

using HttpFieldList = std::vector<std::pair<std::string, std::string>>;

// Fills `list` from a "Cookie" header value: items separated by `separator`,
// each a name, optionally "=" and a value; names and values are trimmed of
// white space, an item without "=" gets an empty value, items with an empty
// name are skipped. Returns the number of cookies.
// Example: "a=1; b; c=x=y" gives (a, 1), (b, ""), (c, x=y).
size_t ParseCookieHeader(HttpFieldList* list, std::string_view text, char separator);

class CHttpRequest {
 public:
  static constexpr uint32_t kMaxBodyLength = 1048576;  // bytes, unless the server accepts more
  static constexpr size_t kMaxHeadLength = 65536;      // bytes; a longer head is a bad request
  static constexpr size_t kFirstBodyCapacity = 65536;  // bytes the body buffer starts with, at most

  CHttpRequest() = default;
  // Tells the body owner (if any) that the body goes, and gives back the
  // body's memory to the policy that granted it.
  ~CHttpRequest();
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;

  // Takes the next received bytes. Bytes after the end of the request are
  // ignored. `policy` decides on announced body lengths; without one a body
  // may hold at most kMaxBodyLength bytes.
  void Feed(CRequestBodyPolicy* policy, const char* bytes, size_t length);

  // Parses the complete head text; false when the request is bad. Exposed for
  // the tests; Feed calls it.
  bool ParseHeader(CRequestBodyPolicy* policy);

  // Value of the first header with this name, compared without regard to
  // case; null when there is none.
  const std::string* GetHeader(std::string_view name) const;
  // Value of the first cookie of this name (exact) from the first "Cookie"
  // header; the header is parsed on the first call.
  bool GetCookie(std::string_view name, std::string* value);
  // How many cookies of this name (exact) the first "Cookie" header holds.
  // A browser sends one per path that set it, most specific first, and a
  // service on another port of the host can set one for a deeper path.
  size_t CountCookies(std::string_view name);

  // Set by a policy's CheckRequestSize when it accepts a body above
  // kMaxBodyLength for a purpose of its own; that policy's
  // ReleaseRequestBody is called when the request is destroyed.
  void SetBodyOwner(CRequestBodyPolicy* owner) { body_owner_ = owner; }
  CRequestBodyPolicy* body_owner() const { return body_owner_; }

  // The client's IPv4 address (first octet lowest), so that the size check
  // can tell who sends a large body.
  void set_peer_ipv4(uint32_t address) { peer_ipv4_ = address; }
  uint32_t peer_ipv4() const { return peer_ipv4_; }

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::string& version() const { return version_; }
  const HttpFieldList& headers() const { return headers_; }
  const std::string& head_text() const { return head_; }
  // The body bytes received so far; all of them once complete().
  const std::string& body() const { return body_; }
  uint32_t content_length() const { return content_length_; }
  bool bad() const { return bad_; }
  // Bytes arrived behind the end of the request: the client may send more.
  bool extra_bytes() const { return extra_bytes_; }
  bool complete() const { return complete_; }

 private:
  enum Phase { kHead, kBody };

  void FeedBody(const char* bytes, size_t length);
  // Reads the first "Cookie" header into cookies_ on the first call.
  void ParseCookiesOnce();
  // Makes room for `more` body bytes; false when the policy refuses.
  bool GrowBody(size_t more);
  // Frees the body buffer and gives back what it was charged.
  void DropBody();
  void MarkBad();

  int line_end_count_ = 0;  // state of the CR LF CR LF search
  Phase phase_ = kHead;
  std::string head_;
  CRequestBodyPolicy* body_owner_ = nullptr;
  std::string method_;
  std::string url_;
  std::string version_;
  HttpFieldList headers_;
  HttpFieldList cookies_;
  std::string body_;  // grows as bytes arrive, never beyond content_length_
  // The policy that charged the body's buffer, and how much; null and 0
  // when nothing is charged (no policy, or an owner took the body).
  CRequestBodyPolicy* charged_policy_ = nullptr;
  size_t charged_ = 0;
  uint32_t content_length_ = 0;
  uint32_t peer_ipv4_ = 0;
  bool bad_ = false;
  bool complete_ = false;
  bool cookies_parsed_ = false;
  bool extra_bytes_ = false;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTTP_REQUEST_H_
