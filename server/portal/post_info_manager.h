// Request bodies of the portal's POST handlers: an ordinary form post
// (application/x-www-form-urlencoded) is one part holding the whole body; a
// multipart body is split at its boundary into parts with their
// "Content-Disposition" and "Content-Type" headers. Parts point into the
// request's body, so they are valid while the request lives; nothing of the
// data is copied.
//
// A part is taken only when the delimiter line after it ends in CR LF, so
// the closing delimiter ("--" boundary "--") must be followed by CR LF for
// the last part to count. The boundary is the whole rest of the
// "Content-Type" value after "boundary=": a quoted boundary, or one followed
// by another parameter, is not found in the body and yields no part.
//
// Example body for the boundary "XY":
//   "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XY--\r\n"
// gives one part: disposition "form-data; name=\"a\"", data "1".
//
// Stateless; any thread.

#ifndef VORN_SERVER_PORTAL_POST_INFO_MANAGER_H_
#define VORN_SERVER_PORTAL_POST_INFO_MANAGER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/web/http_request.h"
#include "shared/query_string.h"

namespace vorn {

struct PostPart {
  std::string disposition;  // trimmed; empty when absent
  std::string type;         // trimmed; for a plain body the request's type
  const char* data = nullptr;
  uint32_t length = 0;
};

// Horspool's variant of Boyer-Moore: one shift table of 256 entries.
class CBoyerMooreHorspool {
 public:
  explicit CBoyerMooreHorspool(std::string_view pattern);
  // The first match in the buffer, or null. A length of 0 means the buffer
  // is a NUL-terminated text.
  const char* Find(const char* buffer, size_t length) const;

 private:
  std::string pattern_;
  std::array<uint32_t, 256> shift_;
};

class CPostInfoManager {
 public:
  // Clears `parts` and fills it from the request's body; the number of
  // parts. No "Content-Type" or an empty plain body: 0.
  static size_t ParseBody(std::vector<PostPart>* parts, const CHttpRequest& request);
  static size_t SplitMultipart(std::vector<PostPart>* parts, std::string_view boundary,
                               const char* body, size_t length);
};

// The posted form's parameters: the first part's data, every "+" a blank,
// split at "&" and "=" and each name and value %-decoded once. False when
// the body has no part or the first part no pair.
bool ReadPostedForm(const CHttpRequest& request, QueryParamList* params);

}  // namespace vorn

#endif  // VORN_SERVER_PORTAL_POST_INFO_MANAGER_H_
