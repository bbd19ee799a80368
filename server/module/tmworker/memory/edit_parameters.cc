/*
 * Reads typed values out of a request payload. The constructor splits the text into name and value
 * pairs once, and the lookups convert a value each time they are asked, so a malformed number
 * shows up as a default or a clamped value and not as an error. Narrow and UTF-16 numbers share
 * one template and so follow the same rules.
 */
#include "server/module/tmworker/memory/edit_parameters.h"

#include <limits>

#include "platform/utf.h"

namespace vorn {
namespace {

bool IsAsciiSpaceUnit(uint32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// "12ab" reads as 12, and "-" or "abc" as 0.
template <typename Text>
int32_t ReadDecimalUnits(const Text& text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpaceUnit(static_cast<uint32_t>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{1} << 40;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits past the limit of 2^40 are consumed but not added, so a long number cannot overflow
    // 64 bits. What is kept is still beyond the 32-bit range and gets clamped below.
    if (value < kLimit) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t ReadDecimalText(std::u16string_view text) {
  return ReadDecimalUnits(text);
}

std::u16string TrimEditText(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsAsciiSpaceUnit(text[begin])) ++begin;
  while (end > begin && IsAsciiSpaceUnit(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::string_view EditQueryText(std::string_view payload) {
  size_t zero = payload.find('\0');
  return zero == std::string_view::npos ? payload : payload.substr(0, zero);
}

bool SplitEditBody(std::string_view payload, std::string_view* body) {
  size_t zero = payload.find('\0');
  // A payload that ends with its zero byte counts as having no body, and `*body` stays as it was.
  if (zero == std::string_view::npos || zero + 1 >= payload.size()) {
    return false;
  }
  *body = payload.substr(zero + 1);
  return true;
}

CEditParameters::CEditParameters(std::string_view text) {
  ParseQueryString(&params_, text);
}

bool CEditParameters::Has(std::string_view name) const {
  return GetQueryValue(params_, name) != nullptr;
}

int32_t CEditParameters::Int(std::string_view name, int32_t absent) const {
  const std::string* value = GetQueryValue(params_, name);
  // `absent` stands in only for a missing name; a name with an empty value reads as 0.
  return value == nullptr ? absent : ReadDecimalUnits(std::string_view(*value));
}

std::u16string CEditParameters::Text(std::string_view name) const {
  const std::string* value = GetQueryValue(params_, name);
  return value == nullptr ? std::u16string() : Utf8ToUtf16(*value);
}

bool CEditParameters::Languages(uint16_t* source, uint16_t* target) const {
  // On every false return the outputs are left unwritten. "sl=1&tl=2" gives source 0 and target 1.
  if (!HasLanguages()) return false;
  const int32_t sl = Int("sl");
  const int32_t tl = Int("tl");
  if (sl < kFirstLanguageNumber || sl > kLastLanguageNumber ||
      tl < kFirstLanguageNumber || tl > kLastLanguageNumber || sl == tl) {
    return false;
  }
  *source = static_cast<uint16_t>(sl - 1);
  *target = static_cast<uint16_t>(tl - 1);
  return true;
}

std::set<uint32_t> CEditParameters::RecordIds(std::string_view name) const {
  std::set<uint32_t> ids;
  const std::string* value = GetQueryValue(params_, name);
  if (value == nullptr) return ids;
  std::string_view rest = *value;
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos, which takes the whole rest as the last piece. "3,,x,7,3"
    // yields the set {3, 7}.
    const int32_t id = ReadDecimalUnits(rest.substr(0, comma));
    if (id > 0) ids.insert(static_cast<uint32_t>(id));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace vorn
