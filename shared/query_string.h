// Query strings: "name=value" pairs joined by "&", each side %-escaped.
//
// Both programs read their parameters this way: the server from the query
// of an HTTP request and from a posted form (after PlusAsBlank), the
// worker from the payload of a pipe request. There is no encoder: the
// system only ever parses query strings.
//
// Example: "a=x%2Fy&b=1+2" gives ("a", "x/y") and ("b", "1+2").

#ifndef VORN_SHARED_QUERY_STRING_H_
#define VORN_SHARED_QUERY_STRING_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One decoded pair. Neither side ever holds a zero byte: a decoded %00 ends
// the text there.
struct QueryParam {
  std::string name;
  std::string value;
};

// The pairs in the order in which they appear in the text; duplicated names
// are kept.
using QueryParamList = std::vector<QueryParam>;

// A decoded name longer than this makes its pair skipped. Values have no
// such limit.
constexpr size_t kMaxQueryNameBytes = 4095;

// Empties `params`, then fills it from `text` and returns the number of
// pairs. `text` ends at its first zero byte when it has one, so a request
// payload of the form query, zero byte, body can be passed whole.
//
// The text is split at `separator`; a piece without "=", or with "=" as its
// first character, is skipped, and so is a piece whose name or value holds
// a bad %-escape ("%" not followed by two hexadecimal digits) or whose name
// decodes to more than kMaxQueryNameBytes. The name is the part before the
// first "=", the value everything after it ("a=b=c" gives "a" and "b=c").
// "+" is kept as it is.
size_t ParseQueryString(QueryParamList* params, std::string_view text, char separator = '&');

// The value of the first pair whose name equals `name` exactly (byte by
// byte, case-sensitive), or null when there is none. The pointer lives as
// long as `params` is not changed.
const std::string* GetQueryValue(const QueryParamList& params, std::string_view name);

// A query or a form body as a browser encodes it
// (application/x-www-form-urlencoded), where a "+" stands for a blank: the
// text with every "+" turned into a blank and the %-escapes kept, for
// ParseQueryString ("a+b%2Bc" gives "a b%2Bc", read as "a b+c"). The one
// place where the server reads "+" so.
std::string PlusAsBlank(std::string_view text);

// %-decodes `text` into `*out`: "%" and two hexadecimal digits (either case)
// become that byte; every other character, "+" included, is copied. Returns
// false, leaving `*out` unspecified, when a "%" is not followed by two
// hexadecimal digits. Zero bytes are kept.
bool PercentDecode(std::string_view text, std::string* out);

// `text` with every byte but the letters, digits, "-", "_", ".", "~" and
// the characters of `also_kept` written as "%" and two upper-case
// hexadecimal digits: what a script's decodeURIComponent reads back, and
// safe in a header's value (nothing kept besides).
std::string PercentEncode(std::string_view text, std::string_view also_kept = {});

}  // namespace vorn

#endif  // VORN_SHARED_QUERY_STRING_H_
