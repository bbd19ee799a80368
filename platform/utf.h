// Conversion between UTF-8 (files, sockets, 8-bit texts) and UTF-16
// (std::u16string, the system's wide texts).
//
// Invalid input never fails: each maximal ill-formed subsequence of UTF-8
// (bad lead byte, missing or bad continuation, overlong form, surrogate code
// point, value above U+10FFFF) becomes one U+FFFD, and so does each unpaired
// surrogate in UTF-16. Embedded zeros are kept. Thread-safe.

#ifndef VORN_PLATFORM_UTF_H_
#define VORN_PLATFORM_UTF_H_

#include <string>
#include <string_view>

namespace vorn {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace vorn

#endif  // VORN_PLATFORM_UTF_H_
