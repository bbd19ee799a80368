#include "server/web/util/request_helpers.h"

#include <cstdio>

namespace vorn {
namespace {

// The narrow forms are ASCII, so the wide ones copy them unit by unit.
char16_t* Widen(const char* narrow, char16_t* wide) {
  size_t i = 0;
  for (; narrow[i] != '\0'; ++i) wide[i] = static_cast<char16_t>(narrow[i]);
  wide[i] = u'\0';
  return wide;
}

void DottedQuad(uint32_t ipv4, char* buffer) {
  std::snprintf(buffer, kIPv4TextSize, "%u.%u.%u.%u", ipv4 & 0xFF, (ipv4 >> 8) & 0xFF,
                (ipv4 >> 16) & 0xFF, ipv4 >> 24);
}

}  // namespace

const std::string* FindQueryValue(const QueryParamList& params, std::string_view name) {
  return GetQueryValue(params, name);
}

const std::string& FormatPeerAddress(std::string* out, uint32_t peer_ipv4) {
  char buffer[kIPv4TextSize];
  DottedQuad(peer_ipv4, buffer);
  *out = buffer;
  return *out;
}

char* FormatPackedTimeA(char* buffer, PackedTime stamp) {
  CalendarTime t;
  if (!UnpackTime(stamp, &t)) {
    buffer[0] = '\0';
    return buffer;
  }
  // Every field is at most two digits wide even in a damaged stamp (the
  // bit widths bound them), so 19 characters always suffice.
  std::snprintf(buffer, kPackedTimeTextSize, "%d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

char16_t* FormatPackedTimeW(char16_t* buffer, PackedTime stamp) {
  char narrow[kPackedTimeTextSize];
  return Widen(FormatPackedTimeA(narrow, stamp), buffer);
}

std::string PackedTimeText(PackedTime stamp) {
  char buffer[kPackedTimeTextSize];
  return FormatPackedTimeA(buffer, stamp);
}

char* FormatIPv4A(char* buffer, uint32_t ipv4) {
  if (ipv4 == 0) {
    buffer[0] = '\0';
  } else {
    DottedQuad(ipv4, buffer);
  }
  return buffer;
}

char16_t* FormatIPv4W(char16_t* buffer, uint32_t ipv4) {
  char narrow[kIPv4TextSize];
  return Widen(FormatIPv4A(narrow, ipv4), buffer);
}

std::string IPv4Text(uint32_t ipv4) {
  char buffer[kIPv4TextSize];
  return FormatIPv4A(buffer, ipv4);
}

}  // namespace vorn
