// The response half of one HTTP exchange: status, headers, cookies, and a
// body that is text, shared bytes (a cached file) or an open file that
// follows the head.
//
// Every answer is HTTP/1.0 and the connection closes after it; the server
// writes no Connection, Date or Server header of its own.
//
// Not thread-safe: one handler fills a response and sends it once, from
// whichever thread it answers on.

#ifndef VORN_SERVER_WEB_HTTP_RESPONSE_H_
#define VORN_SERVER_WEB_HTTP_RESPONSE_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/served_file.h"
#include "server/web/http_request.h"

namespace vorn {

class CHttpDispatch;

// The status line of `code` without CR LF, such as "HTTP/1.0 404 Not Found".
// Codes missing from the table give "HTTP/1.0 500 Internal Server Error".
// The spellings of 300, 301 and 302 are the ones clients of this server know.
const char* GetStatusLine(int code);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since 1970 (UTC).
std::string FormatHttpDate(int64_t unix_seconds);

class CHttpResponse {
 public:
  CHttpResponse() = default;
  CHttpResponse(const CHttpResponse&) = delete;
  CHttpResponse& operator=(const CHttpResponse&) = delete;

  // With text, the body becomes the status line itself, CR LF included.
  void SetStatus(int code, bool with_text);
  int status() const { return status_; }

  // Appended in order; duplicates are kept. A Content-Type of text without
  // parameters (text/*, JSON, JavaScript) gets kTextCharset appended. A
  // name or value holding CR or LF is refused (false, nothing added):
  // written into the head it would end the header early and let the text
  // after it forge headers or a second response.
  bool AddHeader(std::string name, std::string value);
  static constexpr const char* kTextCharset = "; charset=utf-8";
  // "Set-Cookie: name=value" for minutes 0 (a browser-session cookie);
  // otherwise "; expires=" and the date that many minutes from now (a
  // negative count gives a past date: the browser drops the cookie). Every
  // cookie ends in kCookieAttributes: with "Path=/" an expiry sent from a
  // deep URL still replaces the cookie that "/login" set for the whole site;
  // "HttpOnly" keeps it from every script (posted markup that slipped
  // through cannot read the session), and "SameSite=Strict" keeps it off
  // every request another site starts, navigations included.
  // Refused like a header when the name or value holds CR or LF.
  static constexpr const char* kCookieAttributes = "; Path=/; HttpOnly; SameSite=Strict";
  bool SetCookie(const std::string& name, const std::string& value, int minutes);
  // Same, with the current time given (seconds since 1970, UTC).
  bool SetCookieAt(const std::string& name, const std::string& value, int minutes, int64_t now);
  // Same as SetCookie for a cookie that belongs to the exchange rather than
  // to the handler's answer (the session layer expiring a stale session
  // cookie): Clear() keeps it, so a refusal still carries it. It is written
  // before the handler's own cookies, so a cookie of the same name that the
  // handler sets afterwards wins in the browser.
  bool SetLastingCookie(const std::string& name, const std::string& value, int minutes);
  // An expiry of the cookie `name` as another server of the host name may
  // have set it: for `domain` ("Domain=", empty for the host only) and
  // `path`, which a browser matches exactly when it replaces a cookie.
  // Kept in order with the handler's cookies, so that a cookie set after it
  // wins. Refused (false) when the domain or path could end the attribute.
  bool ExpireCookieFor(const std::string& name, const std::string& domain, const std::string& path);

  // The body text. Setting it drops shared bytes set before.
  std::string& body() { return body_; }
  void SetBody(std::string body);
  // Bytes owned elsewhere and shared, sent as the body without a copy.
  void SetSharedBody(std::shared_ptr<const std::string> bytes);
  // The bytes that go behind the head.
  std::string_view body_view() const;

  // A regular file that follows the head (the handler adds Content-Length).
  void SetFile(CServedFile file) { file_ = std::move(file); }
  // A file owned elsewhere and shared (a cached file); it is read from
  // offset 0, so several answers may send it at once.
  void SetSharedFile(std::shared_ptr<const CServedFile> file) { shared_file_ = std::move(file); }
  // The file that follows the head, or null.
  const CServedFile* file() const;

  // Empties headers, the handler's cookies and body (for an answer that
  // replaces a handler's half-built one); lasting cookies stay.
  void Clear();

  // Appends "Content-Length" to the headers when the body is not empty, then
  // writes the status line, the headers, one "Set-Cookie" per cookie (the
  // lasting ones first) and the empty line into *head. Returns the head's length.
  size_t BuildHead(std::string* head);

  const HttpFieldList& headers() const { return headers_; }
  const HttpFieldList& cookies() const { return cookies_; }
  const HttpFieldList& lasting_cookies() const { return lasting_cookies_; }

  // Per-connection data that a handler binds; released through the
  // handler's ReleaseConnectionData when the connection goes.
  void BindDispatchData(CHttpDispatch* dispatch, void* data) {
    dispatch_ = dispatch;
    dispatch_data_ = data;
  }
  CHttpDispatch* dispatch() const { return dispatch_; }
  void* dispatch_data() const { return dispatch_data_; }
  void* TakeDispatchData() {
    void* data = dispatch_data_;
    dispatch_data_ = nullptr;
    return data;
  }

 private:
  HttpFieldList headers_;
  HttpFieldList cookies_;
  HttpFieldList lasting_cookies_;
  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  CServedFile file_;
  std::shared_ptr<const CServedFile> shared_file_;
  CHttpDispatch* dispatch_ = nullptr;
  void* dispatch_data_ = nullptr;
  int status_ = 200;
};

}  // namespace vorn

#endif  // VORN_SERVER_WEB_HTTP_RESPONSE_H_
