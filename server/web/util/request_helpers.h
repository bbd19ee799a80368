// Small helpers that the request handlers and the administration window
// share: reading a parsed query or form value, and printing client
// addresses and packed time stamps.
//
// All functions are thread-safe and keep no state.

#ifndef VORN_SERVER_WEB_UTIL_REQUEST_HELPERS_H_
#define VORN_SERVER_WEB_UTIL_REQUEST_HELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/packed_time.h"
#include "shared/query_string.h"

namespace vorn {

// The value of the first pair whose name equals `name` exactly
// (case-sensitive), or null. Handlers that receive form bodies use it for
// long values such as a posted "content". The pointer lives as long as
// `params` is not changed.
const std::string* FindQueryValue(const QueryParamList& params, std::string_view name);

// The client address of a connection, an IPv4 address with the first octet
// in the lowest byte (as it lies in a socket address), as "%d.%d.%d.%d";
// 0 gives "0.0.0.0". Returns *out.
const std::string& FormatPeerAddress(std::string* out, uint32_t peer_ipv4);

// Room for the longest text of FormatPackedTime*, "yyyy/mm/dd hh:mm:ss",
// and its terminator.
constexpr size_t kPackedTimeTextSize = 20;
// Room for "255.255.255.255" and its terminator.
constexpr size_t kIPv4TextSize = 16;

// "%d/%02d/%02d %02d:%02d:%02d" of the stamp's year, month, day, hour,
// minute and second; the empty text for 0 and 0xFFFFFFFF. Writes at most 19
// characters and a terminator into `buffer` (kPackedTimeTextSize units) and
// returns it.
char* FormatPackedTimeA(char* buffer, PackedTime stamp);
char16_t* FormatPackedTimeW(char16_t* buffer, PackedTime stamp);
std::string PackedTimeText(PackedTime stamp);

// "%d.%d.%d.%d" from the lowest byte to the highest; the empty text for 0.
// Writes at most 15 characters and a terminator into `buffer`
// (kIPv4TextSize units) and returns it.
char* FormatIPv4A(char* buffer, uint32_t ipv4);
char16_t* FormatIPv4W(char16_t* buffer, uint32_t ipv4);
std::string IPv4Text(uint32_t ipv4);

}  // namespace vorn

#endif  // VORN_SERVER_WEB_UTIL_REQUEST_HELPERS_H_
