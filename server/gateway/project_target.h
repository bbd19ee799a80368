// ReadProjectTarget: what a target under "/project" names, read from the
// request's one reading (RequestTarget) by the cross-site guard and by the
// dispatcher alike, so that the guard decides on the command that runs.
//
//   /project/<group>[?query]         the project page (GET; the query is
//                                    read by nothing, a "/" in it included)
//   /project/<group>/<word>[?query]  a browse page ("browse_tm",
//                                    "browse_mt") or a command word of the
//                                    table (project_commands.h) for the
//                                    request's method
//
// <group> is a decimal number of 1 to 10 digits, not 0, within 32 bits;
// <word> is written as the table writes it (lower case, no escapes). A
// target that is not plain (request_target.h) or names none of these is
// refused with its reason. Whatever follows the first "?" is never read as
// a word.
//
// Plain functions over their arguments; any thread.

#ifndef VORN_SERVER_GATEWAY_PROJECT_TARGET_H_
#define VORN_SERVER_GATEWAY_PROJECT_TARGET_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "server/gateway/project_commands.h"
#include "server/web/request_target.h"

namespace vorn {

struct ProjectTarget {
  enum Kind { kPage, kBrowsePage, kCommand };
  Kind kind = kPage;
  int32_t group_id = 0;
  std::string word;                         // empty for the project page
  const ProjectCommand* command = nullptr;  // the table's row; null for the project page
};

// Reads `target` (its first segment is "project") for a request of
// `method`. Null when it names exactly one of the above; otherwise why not.
const char* ReadProjectTarget(const RequestTarget& target, std::string_view method,
                              ProjectTarget* out);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_TARGET_H_
