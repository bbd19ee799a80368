/*
 * Formats text in one pass over the format string, copying plain characters and rebuilding each
 * conversion as a narrow spec. Numbers go through snprintf with that spec, while %c and %s are
 * padded here because their text is UTF-16. Arguments are taken strictly in order, and CFormatArg
 * converts its stored value to what the conversion asks for.
 */
#include "platform/ui/u16_format.h"

#include <cstdio>
#include <string>

namespace vorn::win {

int64_t CFormatArg::AsSigned() const {
  switch (kind_) {
    case Kind::kSigned: return signed_;
    case Kind::kUnsigned: return static_cast<int64_t>(unsigned_);
    // Drops the fraction towards zero: -2.7 gives -2. The value must fit in 64 bits.
    case Kind::kDouble: return static_cast<int64_t>(double_);
    case Kind::kText: return 0;
  }
  return 0;
}

uint64_t CFormatArg::AsUnsigned() const {
  switch (kind_) {
    case Kind::kSigned: return static_cast<uint64_t>(signed_);
    case Kind::kUnsigned: return unsigned_;
    // Goes through the signed type because converting a negative double straight to unsigned is
    // undefined; -1.0 becomes the largest 64-bit value.
    case Kind::kDouble: return static_cast<uint64_t>(static_cast<int64_t>(double_));
    case Kind::kText: return 0;
  }
  return 0;
}

double CFormatArg::AsDouble() const {
  switch (kind_) {
    case Kind::kSigned: return static_cast<double>(signed_);
    case Kind::kUnsigned: return static_cast<double>(unsigned_);
    case Kind::kDouble: return double_;
    case Kind::kText: return 0;
  }
  return 0;
}

namespace {

void AppendAscii(std::u16string* out, const char* s) {
  for (; *s; ++s) out->push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
}

// Pads `body` to `width` on the left (or right with '-').
void AppendPadded(std::u16string* out, std::u16string_view body, int width, bool left) {
  // Width counts UTF-16 units and is a minimum: "abc" in width 6 gets 3 blanks, and longer text is
  // not cut.
  const int pad = width > static_cast<int>(body.size()) ? width - static_cast<int>(body.size()) : 0;
  if (!left) out->append(static_cast<size_t>(pad), u' ');
  out->append(body);
  if (left) out->append(static_cast<size_t>(pad), u' ');
}

bool IsFlag(char16_t c) { return c == u'-' || c == u'0' || c == u'+' || c == u' ' || c == u'#'; }

}  // namespace

std::u16string FormatU16Args(std::u16string_view format, std::span<const CFormatArg> args) {
  std::u16string out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Keeps the place of the '%', so a conversion that can't be carried out can be copied as
    // written.
    const size_t start = i++;
    std::string spec = "%";
    while (i < format.size() && IsFlag(format[i])) spec.push_back(static_cast<char>(format[i++]));
    int width = 0;
    // Stopping once width reaches 10000 keeps it at 99999 or less, so the int can't overflow.
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && width < 10000) {
      width = width * 10 + (format[i] - u'0');
      spec.push_back(static_cast<char>(format[i++]));
    }
    int precision = -1;
    if (i < format.size() && format[i] == u'.') {
      spec.push_back('.');
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && precision < 10000) {
        precision = precision * 10 + (format[i] - u'0');
        spec.push_back(static_cast<char>(format[i++]));
      }
    }
    while (i < format.size() && (format[i] == u'h' || format[i] == u'l' || format[i] == u'L')) ++i;
    // The format ended inside a conversion, so its tail is copied unchanged.
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    const char16_t conv = format[i++];
    // Uses up no argument.
    if (conv == u'%') {
      out.push_back(u'%');
      continue;
    }
    const std::u16string_view as_written = format.substr(start, i - start);
    const bool known = std::u16string_view(u"diuxXcsfFeEgG").find(conv) != std::u16string_view::npos;
    // An unknown conversion leaves next_arg alone, so the following conversion still gets that
    // argument.
    if (!known || next_arg >= args.size()) {
      out.append(as_written);
      continue;
    }
    const CFormatArg& arg = args[next_arg++];
    // The spec holds only flags, digits and a point so far, so a '-' can only be the flag.
    const bool left = spec.find('-') != std::string::npos;
    char buffer[512];
    switch (conv) {
      case u'd':
      case u'i':
        // The length is "ll" whatever the format said, to match the 64-bit value passed.
        spec += "lld";
        std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(arg.AsSigned()));
        AppendAscii(&out, buffer);
        break;
      case u'u':
      case u'x':
      case u'X':
        spec += "ll";
        spec.push_back(static_cast<char>(conv));
        std::snprintf(buffer, sizeof buffer, spec.c_str(),
                      static_cast<unsigned long long>(arg.AsUnsigned()));
        AppendAscii(&out, buffer);
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
        spec.push_back(static_cast<char>(conv));
        std::snprintf(buffer, sizeof buffer, spec.c_str(), arg.AsDouble());
        AppendAscii(&out, buffer);
        break;
      case u'c': {
        const char16_t ch = static_cast<char16_t>(arg.AsUnsigned());
        AppendPadded(&out, std::u16string_view(&ch, 1), width, left);
        break;
      }
      case u's': {
        // An argument that isn't text prints as empty, leaving just the padding.
        std::u16string_view text = arg.kind() == CFormatArg::Kind::kText ? arg.AsText() : u"";
        // Precision counts UTF-16 units: "%.3s" of "abcdef" gives "abc".
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) {
          text = text.substr(0, static_cast<size_t>(precision));
        }
        AppendPadded(&out, text, width, left);
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace vorn::win
