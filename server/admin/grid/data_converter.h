// Value conversion for typed fields of the administration window's lists:
// the number format a field definition carries (CFieldDisplayFormat) and
// the one text-to-value converter of the program (CDataConverter).
//
// Window thread only; the converter keeps no state.

#ifndef VORN_SERVER_ADMIN_GRID_DATA_CONVERTER_H_
#define VORN_SERVER_ADMIN_GRID_DATA_CONVERTER_H_

#include <cstdint>
#include <string>

namespace vorn {

// A date value: day, month, year in this order (4 bytes). A field of 0
// means "not given".
struct FieldDate {
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;
};

// The number format of a typed field: "%d" / "%6d" for integers, "%.2lf"
// and the like for reals.
class CFieldDisplayFormat {
 public:
  virtual ~CFieldDisplayFormat() = default;

  // Fill `buffer` and answer its text.
  virtual const char16_t* FormatInt(std::u16string& buffer, int32_t value) const;
  virtual const char16_t* FormatReal(std::u16string& buffer, double value) const;

  int32_t precision = 2;
  int32_t width = -1;  // 0 or less: no width
};

// Text <-> value. Every parse must use the whole text: a sign is only a
// leading "-", never "+", and any character left over fails.
class CDataConverter {
 public:
  virtual ~CDataConverter() = default;

  // "2012/3/5"; the day only with a month; empty for year 0.
  virtual const char16_t* DateToText(std::u16string& buffer, FieldDate date) const;
  virtual bool ParseInt64(int64_t* out, const std::u16string& text) const;
  virtual bool ParseInt64(int64_t* out, const char16_t* text, int length) const;
  // Digits with "." starting the fraction afresh at 0.1 each time, so
  // "1.5.5" is 1 + 0.5 + 0.5.
  virtual bool ParseReal(double* out, const std::u16string& text) const;
  virtual bool ParseReal(double* out, const char16_t* text, int length) const;
  // The largest magnitude is 2147483647 for negative numbers too.
  virtual bool ParseInt32(int32_t* out, const std::u16string& text) const;
  virtual bool ParseInt32(int32_t* out, const char16_t* text, int length) const;
};

// The program's converter, constructed before main and never destroyed.
CDataConverter& TheDataConverter();

}  // namespace vorn

#endif  // VORN_SERVER_ADMIN_GRID_DATA_CONVERTER_H_
