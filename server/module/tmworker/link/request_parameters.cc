/*
 * Turns the text part of a request payload into typed values: numbers, id sets, language pairs,
 * page windows and UTF-16 text. One digit loop serves narrow and UTF-16 text alike and yields 64
 * bits, which the 32-bit readers then clamp, so bad digits and huge values give a defined number
 * instead of an error. The class parses the query once in its constructor, and its getters look a
 * name up in that list and pass the value to the free functions. Payloads with a binary body are
 * cut at their first zero byte.
 */
#include "server/module/tmworker/link/request_parameters.h"

#include <limits>

#include "platform/utf.h"

namespace vorn {
namespace {

// The range from TAB to CR covers LF, VT and FF too. A negative char widened to uint32_t becomes a
// huge value, so UTF-8 bytes above 127 never match.
bool IsAsciiSpace(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads as the header says; digits beyond the saturation point are read
// and ignored.
template <typename Text>
int64_t ReadDecimalUnits(const Text& text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(static_cast<uint32_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. At 922337203685477580 a next
    // digit 7 still fits and gives kMax exactly, while 8 lowers the limit to ...579 and saturates.
    // Once at kMax, the value stays there for all further digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// A plain cast could turn an oversized number into a valid one: 4294967297 would commonly wrap to
// 1, an existing language or id. Clamping gives 2147483647 instead.
int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

bool IsLanguagePair(int64_t source, int64_t target) {
  return source >= kFirstLanguageNumber && source <= kLastLanguageNumber &&
         target >= kFirstLanguageNumber && target <= kLastLanguageNumber && source != target;
}

int32_t ReadDecimal(std::string_view text) { return SaturateToInt32(ReadDecimalUnits(text)); }

int32_t ReadDecimalText(std::u16string_view text) {
  return SaturateToInt32(ReadDecimalUnits(text));
}

int64_t ReadDecimal64(std::string_view text) { return ReadDecimalUnits(text); }

int32_t ReadNumberParam(const QueryParamList& params, std::string_view name, int32_t fallback) {
  const std::string* value = GetQueryValue(params, name);
  // The fallback stands for a missing name only; a value that is present but not a number reads as
  // 0.
  return value == nullptr ? fallback : ReadDecimal(*value);
}

bool ReadLanguagePair(const QueryParamList& params, uint16_t* source, uint16_t* target) {
  const std::string* sl = GetQueryValue(params, "sl");
  const std::string* tl = GetQueryValue(params, "tl");
  if (sl == nullptr || tl == nullptr) return false;
  const int32_t s = ReadDecimal(*sl);
  const int32_t t = ReadDecimal(*tl);
  // Checked before the outputs are written, so they stay untouched on failure, and subtracting 1
  // below gives 0 to 7, which fits uint16_t.
  if (!IsLanguagePair(s, t)) return false;
  *source = static_cast<uint16_t>(s - 1);
  *target = static_cast<uint16_t>(t - 1);
  return true;
}

std::set<uint32_t> ReadIdList(std::string_view text) {
  std::set<uint32_t> ids;
  for (;;) {
    const size_t comma = text.find(',');
    // Without a comma, npos as the length takes the whole rest. A piece counts by its leading
    // digits, so "12ab" is id 12, and the empty piece after a trailing comma reads as 0 and is
    // skipped.
    const int32_t id = ReadDecimal(text.substr(0, comma));
    if (id > 0) ids.insert(static_cast<uint32_t>(id));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

// The result points into the caller's buffer, which must outlive it; TrimEditText returns a copy.
std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::u16string TrimEditText(std::u16string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return std::u16string(text);
}

PageWindow ReadPageWindow(const QueryParamList& params) {
  int32_t start = ReadNumberParam(params, "iDisplayStart", 0);
  int32_t length = ReadNumberParam(params, "iDisplayLength", kMinPageRows);
  if (start < 0) start = 0;
  if (length < kMinPageRows) length = kMinPageRows;
  if (length > kMaxPageRows) length = kMaxPageRows;
  PageWindow window;
  window.start = static_cast<uint32_t>(start);
  // Cannot overflow: the largest start, 2147483647, plus 100 rows still fits uint32_t. A start of
  // -5 with length 500 gives the window 0 to 100.
  window.end = window.start + static_cast<uint32_t>(length);
  return window;
}

std::string_view RequestText(std::string_view payload) {
  const size_t zero = payload.find('\0');
  return zero == std::string_view::npos ? payload : payload.substr(0, zero);
}

bool SplitRequestBody(std::string_view payload, std::string_view* body) {
  const size_t zero = payload.find('\0');
  // A zero byte at the very end means no body: false, with *body unchanged. Later zero bytes
  // belong to the body, as only the first one splits.
  if (zero == std::string_view::npos || zero + 1 >= payload.size()) {
    return false;
  }
  *body = payload.substr(zero + 1);
  return true;
}

CRequestParameters::CRequestParameters(std::string_view payload) {
  ParseQueryString(&params_, payload);
}

bool CRequestParameters::Has(std::string_view name) const {
  return GetQueryValue(params_, name) != nullptr;
}

const std::string* CRequestParameters::Value(std::string_view name) const {
  return GetQueryValue(params_, name);
}

int32_t CRequestParameters::Int(std::string_view name, int32_t absent) const {
  const std::string* value = GetQueryValue(params_, name);
  return value == nullptr ? absent : ReadDecimal(*value);
}

int64_t CRequestParameters::Int64(std::string_view name, int64_t absent) const {
  const std::string* value = GetQueryValue(params_, name);
  return value == nullptr ? absent : ReadDecimal64(*value);
}

std::u16string CRequestParameters::Text(std::string_view name) const {
  const std::string* value = GetQueryValue(params_, name);
  // A missing name and an empty value look the same here; Has tells them apart.
  return value == nullptr ? std::u16string() : Utf8ToUtf16(*value);
}

bool CRequestParameters::Languages(uint16_t* source, uint16_t* target) const {
  return ReadLanguagePair(params_, source, target);
}

std::set<uint32_t> CRequestParameters::RecordIds(std::string_view name) const {
  const std::string* value = GetQueryValue(params_, name);
  return value == nullptr ? std::set<uint32_t>() : ReadIdList(*value);
}

}  // namespace vorn
