/*
 * Collects the parts of one answer and writes the head that goes before its body. The setters
 * store status, headers and cookies, BuildHead joins them into text, and body_view() and file()
 * name the bytes that belong behind it. Header and cookie setters refuse line breaks because
 * BuildHead writes their text unescaped. Body and file each have an owned and a shared form, and
 * the accessors decide which one counts.
 */
#include "server/web/http_response.h"

#include <chrono>
#include <cstdio>

namespace vorn {

const char* GetStatusLine(int code) {
  switch (code) {
    case 200:
      return "HTTP/1.0 200 OK";
    case 201:
      return "HTTP/1.0 201 Created";
    case 202:
      return "HTTP/1.0 202 Accepted";
    case 204:
      return "HTTP/1.0 204 No Content";
    case 300:
      return "HTTP/1.0 300 Multiple Choice";
    case 301:
      return "HTTP/1.0 301 Move Permanently";
    case 302:
      return "HTTP/1.0 302 Move Temporarity";
    case 304:
      return "HTTP/1.0 304 Not Modified";
    case 400:
      return "HTTP/1.0 400 Bad Request";
    case 401:
      return "HTTP/1.0 401 Unauthorized";
    case 403:
      return "HTTP/1.0 403 Forbidden";
    case 404:
      return "HTTP/1.0 404 Not Found";
    case 409:
      return "HTTP/1.0 409 Conflict";
    case 501:
      return "HTTP/1.0 501 Not Implemented";
    case 502:
      return "HTTP/1.0 502 Bad Gateway";
    case 503:
      return "HTTP/1.0 503 Service Unavailable";
    default:
      return "HTTP/1.0 500 Internal Server Error";
  }
}

std::string FormatHttpDate(int64_t unix_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  sys_seconds t{seconds{unix_seconds}};
  // floor rounds towards the past, so the time of day is never negative: -1 gives "Wed, 31 Dec
  // 1969 23:59:59 GMT". The names come from fixed tables because HTTP dates are English in every
  // locale.
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  weekday wd{day};
  hh_mm_ss<seconds> hms{t - day};
  char text[64];
  snprintf(text, sizeof(text), "%s, %02u %s %d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
           static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
           static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
           static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return text;
}

void CHttpResponse::SetStatus(int code, bool with_text) {
  status_ = code;
  if (with_text) {
    SetBody(std::string(GetStatusLine(code)) + "\r\n");
  }
}

namespace {

bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Every text this server sends is UTF-8 (pages, scripts, Chinese
// messages); without the charset a browser or client may guess another
// encoding for a short answer.
bool IsTextType(std::string_view type) {
  if (type.find(';') != std::string_view::npos) return false;
  return type.substr(0, 5) == "text/" || type == "application/json" ||
         type == "application/x-javascript" || type == "application/javascript";
}

bool IsContentType(std::string_view name) {
  static constexpr std::string_view kName = "content-type";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

bool CHttpResponse::AddHeader(std::string name, std::string value) {
  if (HoldsLineBreak(name) || HoldsLineBreak(value)) return false;
  // "text/html" becomes "text/html; charset=utf-8", while a value that already has a ";" stays as
  // given.
  if (IsContentType(name) && IsTextType(value)) value += kTextCharset;
  headers_.emplace_back(std::move(name), std::move(value));
  return true;
}

bool CHttpResponse::SetCookie(const std::string& name, const std::string& value, int minutes) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  return SetCookieAt(name, value, minutes, now);
}

bool CHttpResponse::SetLastingCookie(const std::string& name, const std::string& value,
                                     int minutes) {
  // The early return matters: after a refusal cookies_.back() would be an earlier cookie of the
  // handler, or nothing at all. On success the new cookie is the last one, so moving it out leaves
  // the others in order.
  if (!SetCookie(name, value, minutes)) return false;
  lasting_cookies_.push_back(std::move(cookies_.back()));
  cookies_.pop_back();
  return true;
}

bool CHttpResponse::SetCookieAt(const std::string& name, const std::string& value, int minutes,
                                int64_t now) {
  if (HoldsLineBreak(name) || HoldsLineBreak(value)) return false;
  std::string text = value;
  // Widened to 64 bits before the multiplication, because a 32-bit int would overflow above
  // 35791394 minutes. For 30 minutes the date is that of now + 1800.
  if (minutes != 0) text += "; expires=" + FormatHttpDate(now + int64_t{minutes} * 60);
  text += kCookieAttributes;
  cookies_.emplace_back(name, std::move(text));
  return true;
}

bool CHttpResponse::ExpireCookieFor(const std::string& name, const std::string& domain,
                                    const std::string& path) {
  auto breaks = [](const std::string& text) {
    return text.find_first_of(";\r\n") != std::string::npos;
  };
  if (HoldsLineBreak(name) || breaks(domain) || breaks(path)) return false;
  // The text starts with ";", so the cookie's value is empty. For the name "sid", no domain and
  // the path "/", BuildHead writes "sid=; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0;
  // Path=/".
  std::string text = "; expires=" + FormatHttpDate(0) + "; Max-Age=0";
  if (!domain.empty()) text += "; Domain=" + domain;
  text += "; Path=" + path;
  cookies_.emplace_back(name, std::move(text));
  return true;
}

void CHttpResponse::SetBody(std::string body) {
  body_ = std::move(body);
  shared_body_.reset();
}

void CHttpResponse::SetSharedBody(std::shared_ptr<const std::string> bytes) {
  body_.clear();
  shared_body_ = std::move(bytes);
}

// Shared bytes win, so text written through body() after SetSharedBody does not count until
// SetBody drops them. The view holds only until the body is next changed.
std::string_view CHttpResponse::body_view() const {
  if (shared_body_) return *shared_body_;
  return body_;
}

// A valid file of the response's own hides a shared one.
const CServedFile* CHttpResponse::file() const {
  if (file_.valid()) return &file_;
  return shared_file_ ? shared_file_.get() : nullptr;
}

// Keeps status_ and the handler's bound data too, so the caller sets the status of the replacing
// answer itself.
void CHttpResponse::Clear() {
  headers_.clear();
  cookies_.clear();
  body_.clear();
  shared_body_.reset();
  file_.Close();
  shared_file_.reset();
}

size_t CHttpResponse::BuildHead(std::string* head) {
  std::string_view body = body_view();
  // Must come before the header loop. It adds to headers_, so call BuildHead once per response: a
  // second call would write the length twice. With a file and an empty body nothing is added, and
  // the handler's own Content-Length stands.
  if (!body.empty()) AddHeader("Content-Length", std::to_string(body.size()));
  head->clear();
  head->append(GetStatusLine(status_)).append("\r\n");
  for (const auto& header : headers_) {
    head->append(header.first).append(": ").append(header.second).append("\r\n");
  }
  for (const HttpFieldList* list : {&lasting_cookies_, &cookies_}) {
    for (const auto& cookie : *list) {
      head->append("Set-Cookie: ")
          .append(cookie.first)
          .append("=")
          .append(cookie.second)
          .append("\r\n");
    }
  }
  head->append("\r\n");
  return head->size();
}

}  // namespace vorn
