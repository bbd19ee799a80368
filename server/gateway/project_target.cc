/*
 * Turns a request's path segments and method into a project page, a browse page or a table
 * command. Checks run in order and the first that fails gives the reason, so later steps can rely
 * on the segment count and the method.
 */
#include "server/gateway/project_target.h"

#include <limits>

namespace vorn {

namespace {

constexpr size_t kMaxGroupDigits = 10;

// The group id a segment is; 0 when it is not a number in range.
int32_t ReadGroupId(const std::string& segment) {
  // Ten digits at most keep the sum within 64 bits, so the range check below sees the true value:
  // "2147483647" passes and "2147483648" gives 0. Leading zeros count as digits, so "007" is 7.
  if (segment.empty() || segment.size() > kMaxGroupDigits) return 0;
  int64_t value = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(value);
}

}  // namespace

const char* ReadProjectTarget(const RequestTarget& target, std::string_view method,
                              ProjectTarget* out) {
  *out = ProjectTarget();
  // Set before any check, so a refused target still carries its third segment.
  if (target.segments.size() > 2) out->word = target.segments[2];
  if (target.fault != nullptr) return target.fault;
  if (method != "GET" && method != "POST") return "method is neither GET nor POST";
  if (target.segments.size() < 2 || target.segments[0] != "project") return "no group id";
  if (target.segments.size() > 3) return "more than a group and a command word";
  out->group_id = ReadGroupId(target.segments[1]);
  if (out->group_id == 0) return "no group id";
  if (target.segments.size() == 2) {
    // Its query is read by nothing: "/project/2?x/store_tm" is this page.
    return method == "GET" ? nullptr : "the project page takes GET only";
  }
  out->command = FindProjectUrlCommand(method == "GET" ? ProjectMethod::kGet : ProjectMethod::kPost,
                                       out->word);
  // Browse words must have a table row too, since this check precedes the choice of kind.
  if (out->command == nullptr) return "unknown command";
  out->kind = method == "GET" && (out->word == "browse_tm" || out->word == "browse_mt")
                  ? ProjectTarget::kBrowsePage
                  : ProjectTarget::kCommand;
  return nullptr;
}

}  // namespace vorn
