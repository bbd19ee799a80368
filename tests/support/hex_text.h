// Bytes as lower-case hexadecimal, two digits a byte, for comparing digests
// and cipher blocks with published values.
//
// Example: HexText({0x90, 0x01}, 2) gives "9001".

#ifndef VORN_TESTS_SUPPORT_HEX_TEXT_H_
#define VORN_TESTS_SUPPORT_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace vorn::test

#endif  // VORN_TESTS_SUPPORT_HEX_TEXT_H_
