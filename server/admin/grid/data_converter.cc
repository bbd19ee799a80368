#include "server/admin/grid/data_converter.h"

#include <cstdio>
#include <limits>

namespace vorn {
namespace {

const char16_t* CopyAscii(std::u16string& buffer, const char* text) {
  buffer.clear();
  for (const char* c = text; *c; ++c) buffer.push_back(static_cast<char16_t>(*c));
  return buffer.c_str();
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Both widths share one parse; the magnitude limit is the positive maximum
// of the type, so "-2147483648" fails for 32 bits as the format promises.
template <class Int>
bool ParseInteger(Int* out, const std::u16string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return false;
  Int value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Overflow is caught exactly here instead of by watching the sign of
    // a wrapped product, which lets some large texts through.
    if (__builtin_mul_overflow(value, Int{10}, &value)) return false;
    if (__builtin_add_overflow(value, static_cast<Int>(text[i] - u'0'), &value)) return false;
  }
  if (i != text.size()) return false;
  *out = negative ? -value : value;
  return true;
}

}  // namespace

const char16_t* CFieldDisplayFormat::FormatInt(std::u16string& buffer, int32_t value) const {
  char format[32];  // room for two 11-character numbers
  if (width <= 0) {
    std::snprintf(format, sizeof format, "%%d");
  } else {
    std::snprintf(format, sizeof format, "%%%dd", width);
  }
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return CopyAscii(buffer, text);
}

const char16_t* CFieldDisplayFormat::FormatReal(std::u16string& buffer, double value) const {
  char format[32];  // room for two 11-character numbers
  if (width <= 0 && precision < 0) {
    std::snprintf(format, sizeof format, "%%lf");
  } else if (width <= 0) {
    std::snprintf(format, sizeof format, "%%.%dlf", precision);
  } else if (precision < 0) {
    std::snprintf(format, sizeof format, "%%%dlf", width);
  } else {
    std::snprintf(format, sizeof format, "%%%d.%dlf", width, precision);
  }
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return CopyAscii(buffer, text);
}

const char16_t* CDataConverter::DateToText(std::u16string& buffer, FieldDate date) const {
  char text[256] = "";
  if (date.year != 0) {
    int n = std::snprintf(text, sizeof text, "%d", date.year);
    // A day without its month would read as a month, so it is left out.
    if (date.month != 0) {
      n += std::snprintf(text + n, sizeof text - n, "/%d", date.month);
      if (date.day != 0) std::snprintf(text + n, sizeof text - n, "/%d", date.day);
    }
  }
  return CopyAscii(buffer, text);
}

bool CDataConverter::ParseInt64(int64_t* out, const std::u16string& text) const {
  return ParseInteger(out, text);
}

bool CDataConverter::ParseInt64(int64_t* out, const char16_t* text, int length) const {
  return ParseInt64(out, std::u16string(text, length < 0 ? 0 : length));
}

bool CDataConverter::ParseInt32(int32_t* out, const std::u16string& text) const {
  return ParseInteger(out, text);
}

bool CDataConverter::ParseInt32(int32_t* out, const char16_t* text, int length) const {
  return ParseInt32(out, std::u16string(text, length < 0 ? 0 : length));
}

bool CDataConverter::ParseReal(double* out, const std::u16string& text) const {
  double value = 0;
  bool in_fraction = false;
  double factor = 0.1;  // the weight of the next fractional digit
  bool negative = false;
  bool digit_seen = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'.') {
      in_fraction = true;
      factor = 0.1;
    } else if (c == u'-' && !digit_seen) {
      negative = true;
    } else if (IsDigit(c)) {
      const int digit = c - u'0';
      if (!in_fraction) {
        value = value * 10 + digit;
      } else {
        value += digit * factor;
        factor *= 0.1;
      }
      digit_seen = true;
    } else {
      break;
    }
  }
  if (!digit_seen || i != text.size()) return false;
  *out = negative ? -value : value;
  return true;
}

bool CDataConverter::ParseReal(double* out, const char16_t* text, int length) const {
  return ParseReal(out, std::u16string(text, length < 0 ? 0 : length));
}

CDataConverter& TheDataConverter() {
  static CDataConverter* converter = new CDataConverter;
  return *converter;
}

}  // namespace vorn
