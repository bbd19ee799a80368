/*
 * Carries one portal request from its first checks to its answer. Prepare fills the portal and
 * context pointers that later steps dereference without a test, FindSession fills the session
 * behind caller(), and ReadQuery fills the parameters that Value and Number look in. Refuse yields
 * false in every case, so a test and its reason fit into one || expression. The free functions
 * further down read numbers and trim or test texts and hold no state.
 */
#include "server/portal/portal_request.h"

#include <limits>
#include <utility>

#include "server/web/html/posted_html.h"

namespace vorn {

CPortalServerInterface* PortalServerOf(CWebServer* server) {
  return dynamic_cast<CPortalServerInterface*>(server);
}

bool CPortalRequest::Prepare() {
  portal_ = PortalServerOf(server_);
  context_ = CWebServer::GetContext(connection_);
  // Without a context there is nowhere to record a reason, so this false carries none.
  if (context_ == nullptr) return false;
  return portal_ != nullptr || Refuse("no portal server");
}

bool CPortalRequest::MethodIs(const char* method) const {
  return context_->request().method() == method;
}

bool CPortalRequest::RequireMethod(const char* method) {
  return MethodIs(method) || Refuse(std::string("method is not ") + method);
}

bool CPortalRequest::FindSession() {
  // Both halves are needed: caller() dereferences online_user, and has_session_ is what tells
  // Refuse that it may do so.
  has_session_ =
      portal_->GetSession(connection_, &session_) != nullptr && session_.online_user != nullptr;
  if (has_session_) context_->set_user_id(caller_id());
  return has_session_ || Refuse("no session");
}

bool CPortalRequest::Refuse(std::string reason) {
  // A refusal may come before Prepare has set context_, so the context is looked up here when
  // needed. Without a session the id recorded is 0.
  CHttpContext* context = context_ != nullptr ? context_ : CWebServer::GetContext(connection_);
  if (context == nullptr) return false;
  return context->Refuse(std::move(reason), has_session_ ? caller_id() : 0);
}

size_t CPortalRequest::ReadQuery(const std::string* query) {
  // Cleared before the null test, so that a missing query leaves no parameters of an earlier read.
  params_.clear();
  if (query == nullptr) return 0;
  return ParseQueryString(&params_, *query);
}

bool CPortalRequest::BeginExactGet(const std::string* query) {
  if (!Prepare() || !RequireMethod("GET")) return false;
  if (query == nullptr || query->empty()) return Refuse("no query");
  if (!FindSession()) return false;
  return ReadQuery(query) != 0 || Refuse("no parameter in the query");
}

int32_t CPortalRequest::Number(std::string_view name, int32_t absent) const {
  const std::string* value = Value(name);
  // Only a missing parameter gives `absent`. With absent = -1, "n=x" still gives 0, because the
  // value is there but has no digits.
  return value == nullptr ? absent : ParsePortalNumber(*value);
}

bool CPortalRequest::Answer(const std::string& body, const char* content_type) {
  CHttpResponse& response = context_->response();
  response.SetBody(body);
  if (content_type != nullptr) response.AddHeader("Content-Type", content_type);
  server_->SendResponse(connection_);
  return true;
}

void CPortalRequest::Log(const std::string& line) { server_->LogString(line); }

int64_t ParsePortalNumber64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number so that the smallest value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. With value at
    // -922337203685477580, a digit 8 still fits and gives exactly kMin; for a digit 9 the bound is
    // -922337203685477579, so the value is held at kMin. Further digits leave it there.
    if (value < (kMin + digit) / 10) {
      value = kMin;
      continue;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // kMin has no positive counterpart, so negating it would overflow; "9223372036854775808" gives
  // the largest value instead.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t ParsePortalNumber(std::string_view text) {
  int64_t value = ParsePortalNumber64(text);
  // Held at the limit before the cast: "4294967297" gives 2147483647, where a bare cast would wrap
  // it to 1.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
         c == 0x00A0 || c == 0x3000;
}

// UTF-8 texts are trimmed of ASCII blanks only: a byte 0xA0 may be part of
// a longer sequence.
bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string TrimText(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsAsciiBlank(text[begin])) ++begin;
  while (end > begin && IsAsciiBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::u16string TrimWide(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool HasControlCharacter(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// On refusal *content keeps pointing at the caller's text. On success it points into posted_html_,
// which a second call uses again, so the first result must be used up before that.
const char* CPortalRequest::CheckPostedHtml(std::set<int>* image_ids, const std::string** content) {
  if (const char* refusal = vorn::CheckPostedHtml(image_ids, **content, &posted_html_))
    return refusal;
  *content = &posted_html_;
  return nullptr;
}

}  // namespace vorn
