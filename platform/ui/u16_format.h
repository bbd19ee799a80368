// printf-style formatting into UTF-16 text, for the window code's labels and
// counts ("%d", "%6d", "%.2lf", "%8.3lf", "%s" and the like).
//
// Conversions: d i u x X c s f F e E g G and %%; flags - 0 + blank #;
// a width and a precision (numbers only); length letters h l ll L are
// accepted and ignored, since each argument carries its own type. An
// integer given to a floating conversion, or the other way round, is
// converted. A conversion with no argument left, or an unknown one, is
// written out as it stands, so a wrong format never reads past the
// arguments.
//
// Thread-safe (no state).

#ifndef VORN_PLATFORM_UI_U16_FORMAT_H_
#define VORN_PLATFORM_UI_U16_FORMAT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorn::win {

class CFormatArg {
 public:
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kText };

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  CFormatArg(T v) : kind_(Kind::kSigned), signed_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  CFormatArg(T v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  CFormatArg(bool v) : kind_(Kind::kSigned), signed_(v ? 1 : 0) {}
  CFormatArg(char16_t c) : kind_(Kind::kUnsigned), unsigned_(c) {}
  CFormatArg(double v) : kind_(Kind::kDouble), double_(v) {}
  CFormatArg(float v) : kind_(Kind::kDouble), double_(v) {}
  CFormatArg(const char16_t* s) : kind_(Kind::kText), text_(s ? s : u"(null)") {}
  CFormatArg(const std::u16string& s) : kind_(Kind::kText), text_(s) {}
  CFormatArg(std::u16string_view s) : kind_(Kind::kText), text_(s) {}

  Kind kind() const { return kind_; }
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const;
  double AsDouble() const;
  std::u16string_view AsText() const { return text_; }

 private:
  Kind kind_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double double_ = 0;
  std::u16string_view text_;
};

std::u16string FormatU16Args(std::u16string_view format, std::span<const CFormatArg> args);

template <class... Args>
std::u16string FormatU16(std::u16string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatU16Args(format, {});
  } else {
    const CFormatArg list[] = {CFormatArg(args)...};
    return FormatU16Args(format, list);
  }
}

}  // namespace vorn::win

#endif  // VORN_PLATFORM_UI_U16_FORMAT_H_
