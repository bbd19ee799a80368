// The worker's binary replies turned into HTTP answer bodies, and the lists
// the server writes itself. Pure functions over bytes; the reply formatters
// of the project-command table and the project dispatch call them.
//
// Lists the server writes itself (encoding of shared/binary_io.h):
//
//   UserNameEntry    user id (int32 LE), display name (UTF-16 string)
//   MemberListEntry  user id (int32 LE), role (int32 LE: 1 translator,
//                    2 project leader, 3 reviewer), user name (UTF-16 string)
//
// Each list is a length prefix with the count, then the entries. Example:
// one member, user 5, leader, name "a":
//   01  05 00 00 00  02 00 00 00  01 61 00
// An empty list is the single byte 00.

#ifndef VORN_SERVER_GATEWAY_PROJECT_REPLIES_H_
#define VORN_SERVER_GATEWAY_PROJECT_REPLIES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/binary_io.h"

namespace vorn {

struct UserNameEntry {
  int32_t user_id = 0;
  std::u16string name;
};

struct MemberListEntry {
  int32_t user_id = 0;
  int32_t role = 0;
  std::u16string name;
};

bool WriteUserNameList(const std::vector<UserNameEntry>& entries, BinaryWriter* out);
bool WriteMemberList(const std::vector<MemberListEntry>& entries, BinaryWriter* out);

// A record page (0x80000001: rows, int32 total, 8-bit echo text) as the
// DataTables JSON text; `user_name` gives the UTF-8 display name of a user
// id. False when the payload is empty or cannot be read.
bool FormatRecordPage(std::string_view payload,
                      const std::function<std::string(uint32_t)>& user_name, std::string* json);

// Search results (0x80000003: u16 count n, n int32 user ids, the result
// bytes) as the "application/tm_record" body: the result bytes, followed by
// the UserNameEntry list of the ids that `user_name` knows (nothing
// appended when it knows none). False when the payload is too short.
bool FormatSearchResults(std::string_view payload,
                         const std::function<std::optional<std::u16string>(uint32_t)>& user_name,
                         std::string* body);

}  // namespace vorn

#endif  // VORN_SERVER_GATEWAY_PROJECT_REPLIES_H_
