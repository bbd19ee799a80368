// PackedTime: a local date and time in one unsigned 32-bit word.
//
//   bits 31-26  year - 2010   (0..63, years 2010 to 2073)
//   bits 25-22  month         (1..12)
//   bits 21-17  day           (1..31)
//   bits 16-12  hour          (0..23)
//   bits 11-6   minute        (0..59)
//   bits  5-0   second        (0..59)
//
// Example: 17 May 2012 13:45:30 is 0x0962DB5E (157473630).
//
// 0 stands for "before 2010" (and, in records, for "no time"), 0xFFFFFFFF
// for "after 2073". Read as unsigned numbers, stamps of valid dates grow
// with time, so records compare and sort their stamps as plain integers.
// Every time stamp that the system stores or sends has this form.

#ifndef VORN_SHARED_PACKED_TIME_H_
#define VORN_SHARED_PACKED_TIME_H_

#include <cstdint>

namespace vorn {

using PackedTime = uint32_t;

constexpr PackedTime kPackedTimeBefore2010 = 0;
constexpr PackedTime kPackedTimeAfter2073 = 0xFFFFFFFFu;
constexpr int kPackedTimeFirstYear = 2010;
constexpr int kPackedTimeLastYear = 2073;

// The calendar fields of a local time, in their natural numbering
// (year 2012, month 1..12, day 1..31).
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Packs `t`. Years before 2010 give 0 and years after 2073 0xFFFFFFFF. The
// other fields are expected in their ranges; a field outside its range is
// clamped into it so that it can never spill into the field above.
PackedTime PackTime(const CalendarTime& t);

// The fields of `stamp`. False for the two reserved values 0 and
// 0xFFFFFFFF, which name no date; `*t` is then left unchanged.
bool UnpackTime(PackedTime stamp, CalendarTime* t);

// The current local calendar time. False, with `*t` unchanged, when the
// clock cannot be read. Thread-safe.
bool GetLocalCalendarTime(CalendarTime* t);

// The current local time, packed. Thread-safe.
PackedTime GetPackedTime();

}  // namespace vorn

#endif  // VORN_SHARED_PACKED_TIME_H_
