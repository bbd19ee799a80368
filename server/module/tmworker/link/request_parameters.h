// Reading the parameters of a request: the one reader every request file
// uses.
//
// A request's payload starts with URL-form text ("sl=1&tl=2&src=..."),
// split and %-decoded by shared/query_string.h. Some requests end that text
// at a zero byte and put a binary body after it (get_sentences, get_terms,
// upload_tm, upload_mt, sync_file, the file records); the query parser
// stops at the zero byte by itself.
//
// Numbers are read as a C text-to-integer conversion reads them: leading
// ASCII white space (blank, TAB, LF, VT, FF, CR), an optional sign, then
// digits up to the first other character; no digits give 0. A value beyond
// the range of the type asked for saturates at its limit. Texts are UTF-8
// and are handed out as UTF-16 where a store wants them.
//
// Example: "sl=1&tl=2&ids=3,x,3,-1,7" gives the pair (0, 1) in store codes
// and the ids {3, 7}.
//
// Not thread-safe; one object per request.

#ifndef VORN_SERVER_MODULE_TMWORKER_LINK_REQUEST_PARAMETERS_H_
#define VORN_SERVER_MODULE_TMWORKER_LINK_REQUEST_PARAMETERS_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "shared/query_string.h"

namespace vorn {

// Language numbers of requests and exchange files run from 1 to 8; the
// stores use 0 to 7.
constexpr int32_t kFirstLanguageNumber = 1;
constexpr int32_t kLastLanguageNumber = 8;

// True when both numbers are languages (1 to 8) and differ.
bool IsLanguagePair(int64_t source, int64_t target);

// The number at the start of `text`, saturated at the int32 or int64 range.
int32_t ReadDecimal(std::string_view text);
int32_t ReadDecimalText(std::u16string_view text);
int64_t ReadDecimal64(std::string_view text);

// The value of `name` read as a number, or `fallback` when absent.
int32_t ReadNumberParam(const QueryParamList& params, std::string_view name, int32_t fallback);

// "sl" and "tl": both present, a language pair. On success the 0-based
// codes go to `*source` and `*target`.
bool ReadLanguagePair(const QueryParamList& params, uint16_t* source, uint16_t* target);

// A list of ids separated by ","; pieces that read as 0 or less (empty,
// not a number) are skipped and each id counts once.
std::set<uint32_t> ReadIdList(std::string_view text);

// `text` without the ASCII white space at its two ends.
std::string_view TrimAsciiSpace(std::string_view text);
std::u16string TrimEditText(std::u16string_view text);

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
// True when the payload holds a zero byte with at least one byte after it;
// *body then gets those bytes.
bool SplitRequestBody(std::string_view payload, std::string_view* body);

// The parameters of one request, parsed once.
class CRequestParameters {
 public:
  // Parses `payload` up to its first zero byte.
  explicit CRequestParameters(std::string_view payload);

  // False when the text held no name=value pair at all.
  bool HasAny() const { return !params_.empty(); }
  bool Has(std::string_view name) const;
  // The raw (decoded UTF-8) value, or null when missing.
  const std::string* Value(std::string_view name) const;

  // The number, or `absent` when the name is missing.
  int32_t Int(std::string_view name, int32_t absent = 0) const;
  int64_t Int64(std::string_view name, int64_t absent = 0) const;

  // The text converted to UTF-16; empty when missing.
  std::u16string Text(std::string_view name) const;

  // "sl" and "tl": true when both are present (whatever their values).
  bool HasLanguages() const { return Has("sl") && Has("tl"); }
  // As ReadLanguagePair.
  bool Languages(uint16_t* source, uint16_t* target) const;

  // As ReadIdList over the value of `name`; empty when missing.
  std::set<uint32_t> RecordIds(std::string_view name) const;

  const QueryParamList& list() const { return params_; }

 private:
  QueryParamList params_;
};

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_LINK_REQUEST_PARAMETERS_H_
