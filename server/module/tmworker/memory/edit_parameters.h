// The parameters of an edit, export or import request, as the worker reads
// them from the request's payload.
//
// The payload is URL-form text ("sl=1&tl=2&src=..."), split and %-decoded
// by the query-string parser; upload_tm and upload_mt end the text at the
// first zero byte and put a binary list after it. Numbers are read the way
// a C text-to-integer conversion reads them: leading blanks, an optional
// sign, digits up to the first other character, 0 when there are none;
// they saturate at the 32-bit limits. Texts are UTF-8 and are handed out
// as UTF-16.
//
// Not thread-safe; one object per request.

#ifndef VORN_SERVER_MODULE_TMWORKER_EDIT_PARAMETERS_H_
#define VORN_SERVER_MODULE_TMWORKER_EDIT_PARAMETERS_H_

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

class CEditParameters {
 public:
  // Parses `text` up to its first zero byte.
  explicit CEditParameters(std::string_view text);

  // False when the text held no name=value pair at all.
  bool HasAny() const { return !params_.empty(); }
  bool Has(std::string_view name) const;

  // The number, or `absent` when the name is missing.
  int32_t Int(std::string_view name, int32_t absent = 0) const;

  // The text converted to UTF-16; empty when missing.
  std::u16string Text(std::string_view name) const;

  // "sl" and "tl": true when both are present (whatever their values).
  bool HasLanguages() const { return Has("sl") && Has("tl"); }
  // True when both read as 1 to 8 and differ; then *source and *target
  // get the store codes (0 to 7).
  bool Languages(uint16_t* source, uint16_t* target) const;

  // A list of record ids separated by ","; pieces that read as 0 or less
  // (empty, not a number) are skipped and each id counts once.
  std::set<uint32_t> RecordIds(std::string_view name) const;

 private:
  QueryParamList params_;
};

// A decimal number read as described above, from UTF-16 text.
int32_t ReadDecimalText(std::u16string_view text);

// `text` without the ASCII white space (blank, TAB, LF, VT, FF, CR) at its
// two ends.
std::u16string TrimEditText(std::u16string_view text);

// The part of a payload before its first zero byte.
std::string_view EditQueryText(std::string_view payload);
// True when the payload holds a zero byte with at least one byte after it;
// *body then gets those bytes.
bool SplitEditBody(std::string_view payload, std::string_view* body);

}  // namespace vorn

#endif  // VORN_SERVER_MODULE_TMWORKER_EDIT_PARAMETERS_H_
