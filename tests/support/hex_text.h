// Bytes as hexadecimal text: lower-case and packed for comparing digests
// and cipher blocks with published values, upper-case and spaced for
// tables of encoded bytes and for failure messages a reader compares by eye.
//
// Examples: HexText({0x90, 0x01}, 2) gives "9001"; HexBytes("\x80\x05")
// gives "80 05".

#ifndef VORN_TESTS_SUPPORT_HEX_TEXT_H_
#define VORN_TESTS_SUPPORT_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::test {

inline std::string HexText(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

inline std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_HEX_TEXT_H_
