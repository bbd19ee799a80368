/*
 * Assembles one request from received bytes. Feed collects the head until its closing blank line,
 * ParseHeader then reads it in one pass and settles the body length, and FeedBody gathers what
 * follows up to that length. A failure on this path sets complete_ as well as bad_, so a caller
 * that waits for complete() must still test bad(). Where a policy charges for body memory, it is
 * asked before the buffer grows and repaid by DropBody or the destructor.
 */
#include "server/web/http_request.h"

#include <algorithm>

namespace vorn {

namespace {

bool IsTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimSpace(text[begin])) ++begin;
  while (end > begin && IsTrimSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Reads a "Content-Length" value the way an unsigned decimal conversion
// does: leading white space and a sign are allowed, reading stops at the
// first non-digit, no digits give 0, and a value that does not fit (a
// negative one included) gives 0xFFFFFFFF, which every size check refuses.
uint32_t ParseLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Pinning the value at 32 bits keeps the 64-bit product from wrapping, however many digits
    // follow.
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;
    }
  }
  // "12abc" gives 12, "-0" gives 0 and "-5" gives 0xFFFFFFFF.
  if (overflow || (negative && value != 0)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

}  // namespace

size_t ParseCookieHeader(HttpFieldList* list, std::string_view text, char separator) {
  list->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t name_end = pos;
    while (name_end < text.size() && text[name_end] != '=' && text[name_end] != separator)
      ++name_end;
    std::string name = Trim(text.substr(pos, name_end - pos));
    std::string value;
    size_t next = name_end;
    if (next < text.size() && text[next] == '=') {
      size_t value_end = next + 1;
      while (value_end < text.size() && text[value_end] != separator) ++value_end;
      value = Trim(text.substr(next + 1, value_end - next - 1));
      next = value_end;
    }
    if (!name.empty()) list->emplace_back(std::move(name), std::move(value));
    if (next >= text.size() || text[next] != separator) break;
    // For "a=1; b" the first item ends at index 3, so pos becomes 4 and the blank before "b" is
    // left to Trim.
    pos = next + 1;
  }
  return list->size();
}

// Both policies are held as plain pointers and must outlive the request. The charged amount can be
// 0 here, when the head was accepted but no body byte arrived.
CHttpRequest::~CHttpRequest() {
  if (body_owner_ != nullptr) body_owner_->ReleaseRequestBody(this);
  if (charged_policy_ != nullptr) charged_policy_->ReturnBodyMemory(this, charged_);
}

void CHttpRequest::MarkBad() {
  bad_ = true;
  complete_ = true;
}

void CHttpRequest::Feed(CRequestBodyPolicy* policy, const char* bytes, size_t length) {
  if (complete_) {
    extra_bytes_ = extra_bytes_ || length > 0;
    return;
  }
  if (phase_ == kBody) {
    FeedBody(bytes, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    char c = bytes[i];
    bool head_done = false;
    // The count is odd after a CR and even after an LF, and it lives in a member so that the end
    // mark may be split between two calls. CR LF CR LF counts 1, 2, 3 and ends at the second LF;
    // CR CR LF CR LF counts 1, 1, 2, 3 and ends there too. CR LF LF falls back to 0.
    if (c == '\r') {
      if (line_end_count_ & 1) line_end_count_ = 0;
      ++line_end_count_;
    } else if (c == '\n') {
      if (line_end_count_ & 1) {
        head_done = line_end_count_ == 3;
        ++line_end_count_;
      } else {
        line_end_count_ = 0;
      }
    } else {
      line_end_count_ = 0;
    }
    if (!head_done) continue;
    head_.append(bytes, i + 1);
    if (head_.size() > kMaxHeadLength || !ParseHeader(policy)) {
      MarkBad();
      return;
    }
    if (content_length_ == 0) {
      complete_ = true;  // bytes behind the head are not part of this request
      extra_bytes_ = i + 1 < length;
      return;
    }
    phase_ = kBody;
    FeedBody(bytes + i + 1, length - i - 1);
    return;
  }
  // No end was found in this buffer, so all of it is head. The limit is tested here too, or a head
  // without an end would grow without bound.
  head_.append(bytes, length);
  if (head_.size() > kMaxHeadLength) MarkBad();
}

void CHttpRequest::FeedBody(const char* bytes, size_t length) {
  size_t wanted = content_length_ - body_.size();
  size_t taken = length < wanted ? length : wanted;
  if (!GrowBody(taken)) {
    DropBody();
    MarkBad();
    return;
  }
  body_.append(bytes, taken);
  extra_bytes_ = length > wanted;
  if (body_.size() == content_length_) complete_ = true;
}

bool CHttpRequest::GrowBody(size_t more) {
  const size_t needed = body_.size() + more;
  if (needed <= body_.capacity()) return true;
  // The cap by content_length_ never falls below needed, because FeedBody asks for no more than
  // the announced rest. With 200000 bytes announced and small receives, the capacity goes 65536,
  // 131072, 200000, and a charging policy is asked for 65536, 65536 and 68928.
  size_t capacity = body_.capacity() * 2;
  if (capacity < kFirstBodyCapacity) capacity = kFirstBodyCapacity;
  if (capacity < needed) capacity = needed;
  if (capacity > content_length_) capacity = content_length_;
  if (charged_policy_ != nullptr) {
    // Charged before the buffer grows, so that a refusal allocates nothing.
    const size_t extra = capacity > charged_ ? capacity - charged_ : 0;
    if (!charged_policy_->ChargeBodyMemory(this, extra)) return false;
    charged_ += extra;
  }
  // A fresh buffer gets exactly this capacity; growing the old one in place
  // may round it up past what was charged.
  std::string grown;
  grown.reserve(capacity);
  grown.append(body_);
  body_.swap(grown);
  return true;
}

void CHttpRequest::DropBody() {
  // Swapping with a temporary frees the buffer, which clear() would usually keep. The policy
  // pointer is reset below so that the destructor does not return the same bytes twice.
  std::string().swap(body_);
  if (charged_policy_ != nullptr && charged_ > 0) charged_policy_->ReturnBodyMemory(this, charged_);
  charged_ = 0;
  charged_policy_ = nullptr;
}

bool CHttpRequest::ParseHeader(CRequestBodyPolicy* policy) {
  // States 0 to 2 read the request line, then 3 and 4 alternate for each header. LF is skipped, so
  // CR alone ends a line; the CR of the closing blank line arrives in state 3 with an empty token
  // and changes nothing.
  int state = 0;
  std::string token;
  std::string value;
  for (char c : head_) {
    if (c == '\n') continue;
    switch (state) {
      case 0:  // method
        if (c == '\r') break;
        if (c != ' ') {
          token.push_back(c);
          break;
        }
        if (token != "GET" && token != "POST" && token != "HEAD") return false;
        method_ = token;
        state = 1;
        break;
      case 1:  // URL
        if (c == '\r') break;
        if (c != ' ') {
          value.push_back(c);
          break;
        }
        {
          size_t start = 0;
          while (start < value.size() && IsTrimSpace(value[start])) ++start;
          // Two blanks before the URL leave url_ empty here and push the URL into the version
          // text, which then fails the "HTTP/" test.
          url_ = value.substr(start);
        }
        value.clear();
        state = 2;
        break;
      case 2:  // version
        if (c != '\r') {
          value.push_back(c);
          break;
        }
        version_ = Trim(value);
        if (version_.compare(0, 5, "HTTP/") != 0) return false;
        token.clear();
        value.clear();
        state = 3;
        break;
      case 3:  // header name
        if (c == '\r') {
          if (!token.empty()) return false;  // a header line without ":"
          break;
        }
        if (c != ':') {
          token.push_back(c);
          break;
        }
        token = Trim(token);
        if (token.empty()) return false;
        value.clear();
        state = 4;
        break;
      case 4:  // header value
        if (c != '\r') {
          value.push_back(c);
          break;
        }
        value = Trim(value);
        if (value.empty()) return false;
        headers_.emplace_back(std::move(token), std::move(value));
        token.clear();
        value.clear();
        state = 3;
        break;
    }
  }
  // A head that never finished its request line names nothing to serve.
  if (state != 3) return false;

  const std::string* length = GetHeader("Content-Length");
  content_length_ = length ? ParseLength(*length) : 0;
  if (content_length_ != 0) {
    // A policy's answer replaces the fixed limit. It must come before the owner test below, since
    // CheckRequestSize may set the owner.
    if (policy == nullptr ? content_length_ > kMaxBodyLength
                          : !policy->CheckRequestSize(this, content_length_)) {
      return false;
    }
    // The body grows as it arrives: an announced length costs nothing until
    // the bytes are really there. A body an owner took is bounded by that
    // owner and not charged.
    if (policy != nullptr && body_owner_ == nullptr) charged_policy_ = policy;
  }
  return true;
}

const std::string* CHttpRequest::GetHeader(std::string_view name) const {
  for (const auto& field : headers_) {
    if (EqualsIgnoreCase(field.first, name)) return &field.second;
  }
  return nullptr;
}

void CHttpRequest::ParseCookiesOnce() {
  if (cookies_parsed_) return;
  // Set even when there is no such header, so cookies may be asked for only after the head is
  // parsed: an earlier call would leave the list empty for good.
  cookies_parsed_ = true;
  if (const std::string* header = GetHeader("Cookie")) ParseCookieHeader(&cookies_, *header, ';');
}

size_t CHttpRequest::CountCookies(std::string_view name) {
  ParseCookiesOnce();
  return static_cast<size_t>(std::count_if(cookies_.begin(), cookies_.end(),
                                           [name](const auto& c) { return c.first == name; }));
}

bool CHttpRequest::GetCookie(std::string_view name, std::string* value) {
  ParseCookiesOnce();
  for (const auto& cookie : cookies_) {
    if (cookie.first == name) {
      *value = cookie.second;
      return true;
    }
  }
  return false;
}

}  // namespace vorn
