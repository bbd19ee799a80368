// Reading the parameters of the search, record-page and look-up requests.
//
// A request's payload starts with URL-form text ("sl=1&tl=2&src=..."),
// split and decoded by shared/query_string.h; "get_sentences" and
// "get_terms" end that text at a zero byte and put a binary list after it.
// Numbers are read as a standard text-to-integer conversion reads them:
// leading blanks skipped, an optional sign, then digits up to the first
// other character; no digits give 0.

#ifndef VORN_SERVER_MODULE_TMWORKER_SEARCH_PARAMETERS_H_
#define VORN_SERVER_MODULE_TMWORKER_SEARCH_PARAMETERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/query_string.h"

namespace vorn {

// The number at the start of `text`, clamped to the int32 range.
int32_t ReadDecimal(std::string_view text);

// The value of `name` read as a number, or `fallback` when absent.
int32_t ReadNumberParam(const QueryParamList& params, std::string_view name,
                        int32_t fallback);

// "sl" and "tl": both present, each 1 to 8, different. On success the
// 0-based codes go to `*source` and `*target`.
bool ReadLanguagePair(const QueryParamList& params, uint16_t* source,
                      uint16_t* target);

// `text` without leading and trailing ASCII white space (blank, tab, line
// feed, vertical tab, form feed, carriage return).
std::string_view TrimAsciiSpace(std::string_view text);

// The window of a record page: "iDisplayStart" (default 0, below 0 counts
// as 0) and "iDisplayLength" (default 10, clamped to 10..100); `end` is
// start plus length.
struct PageWindow {
  uint32_t start = 0;
  uint32_t end = 0;
};
PageWindow ReadPageWindow(const QueryParamList& params);

// Rows of a record page at least and at most.
constexpr int32_t kMinPageRows = 10;
constexpr int32_t kMaxPageRows = 100;

// The part of a payload before its first zero byte (all of it without
// one).
std::string_view RequestText(std::string_view payload);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_SEARCH_PARAMETERS_H_
