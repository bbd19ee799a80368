/*
 * Turns the text of a request into checked values. ReadDecimal is the base: ReadNumberParam,
 * ReadLanguagePair and ReadPageWindow get their numbers through it, so each works with an int32
 * that cannot overflow. Nothing here keeps state, and the functions that return a string_view
 * return a part of the caller's buffer, which must outlive the result.
 */
#include "server/module/tmworker/memory/search_parameters.h"

#include <limits>

namespace vorn {
namespace {

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

int32_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // One past the int32 maximum, so that "-2147483648" reaches 2147483648 and negates to exactly
  // the int32 minimum. Ten times this limit plus 9 still fits int64_t, so the loop cannot
  // overflow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // saturate; digits may go on
  }
  if (negative) value = -value;
  // Only positive input can get here: "2147483648" stops at the limit and becomes 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) {
    value = std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

int32_t ReadNumberParam(const QueryParamList& params, std::string_view name,
                        int32_t fallback) {
  const std::string* value = GetQueryValue(params, name);
  return value == nullptr ? fallback : ReadDecimal(*value);
}

bool ReadLanguagePair(const QueryParamList& params, uint16_t* source,
                      uint16_t* target) {
  const std::string* sl = GetQueryValue(params, "sl");
  const std::string* tl = GetQueryValue(params, "tl");
  if (sl == nullptr || tl == nullptr) return false;
  int32_t s = ReadDecimal(*sl);
  int32_t t = ReadDecimal(*tl);
  // Checked before either output is written, so a refused pair leaves both untouched.
  if (s < 1 || s > 8 || t < 1 || t > 8 || s == t) return false;
  *source = static_cast<uint16_t>(s - 1);
  *target = static_cast<uint16_t>(t - 1);
  return true;
}

std::string_view TrimAsciiSpace(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

PageWindow ReadPageWindow(const QueryParamList& params) {
  int32_t start = ReadNumberParam(params, "iDisplayStart", 0);
  int32_t length = ReadNumberParam(params, "iDisplayLength", kMinPageRows);
  if (start < 0) start = 0;
  if (length < kMinPageRows) length = kMinPageRows;
  if (length > kMaxPageRows) length = kMaxPageRows;
  PageWindow window;
  window.start = static_cast<uint32_t>(start);
  // Cannot wrap: the largest sum is 2147483647 + 100, which fits uint32_t.
  window.end = window.start + static_cast<uint32_t>(length);
  return window;
}

std::string_view RequestText(std::string_view payload) {
  size_t zero = payload.find('\0');
  return zero == std::string_view::npos ? payload : payload.substr(0, zero);
}

}  // namespace vorn
