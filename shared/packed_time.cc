/*
 * Packs calendar fields into one sortable word, unpacks them again, and reads the local clock for
 * a stamp of the current time.
 */
#include "shared/packed_time.h"

#include <algorithm>
#include <ctime>

namespace vorn {

PackedTime PackTime(const CalendarTime& t) {
  // Years are settled before the unsigned subtraction. Since month and day are at least 1 and
  // second at most 59, no packed date can equal either reserved value.
  if (t.year < kPackedTimeFirstYear) return kPackedTimeBefore2010;
  if (t.year > kPackedTimeLastYear) return kPackedTimeAfter2073;
  uint32_t year = static_cast<uint32_t>(t.year - kPackedTimeFirstYear);
  uint32_t month = static_cast<uint32_t>(std::clamp(t.month, 1, 12));
  uint32_t day = static_cast<uint32_t>(std::clamp(t.day, 1, 31));
  uint32_t hour = static_cast<uint32_t>(std::clamp(t.hour, 0, 23));
  uint32_t minute = static_cast<uint32_t>(std::clamp(t.minute, 0, 59));
  // A leap second (60) stays in range of the 6-bit field but would sort
  // after the next minute's 0; 59 keeps the stamps ordered.
  uint32_t second = static_cast<uint32_t>(std::clamp(t.second, 0, 59));
  // Each factor is the size of the next field. For 17 May 2012 13:45:30: 2 * 16 + 5 = 37, then
  // 1201, 38445, 2460525 and 157473630.
  return (((((year * 16 + month) * 32 + day) * 32 + hour) * 64 + minute) * 64 + second);
}

bool UnpackTime(PackedTime stamp, CalendarTime* t) {
  if (stamp == kPackedTimeBefore2010 || stamp == kPackedTimeAfter2073) {
    return false;
  }
  // The fields are not range-checked: a stamp of 1 gives month 0 and day 0.
  t->year = static_cast<int>(stamp >> 26) + kPackedTimeFirstYear;
  t->month = static_cast<int>((stamp >> 22) & 0x0F);
  t->day = static_cast<int>((stamp >> 17) & 0x1F);
  t->hour = static_cast<int>((stamp >> 12) & 0x1F);
  t->minute = static_cast<int>((stamp >> 6) & 0x3F);
  t->second = static_cast<int>(stamp & 0x3F);
  return true;
}

bool GetLocalCalendarTime(CalendarTime* t) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r, unlike std::localtime, shares no buffer between threads.
  if (localtime_r(&now, &local) == nullptr) return false;
  // tm counts years from 1900 and months from 0.
  t->year = local.tm_year + 1900;
  t->month = local.tm_mon + 1;
  t->day = local.tm_mday;
  t->hour = local.tm_hour;
  t->minute = local.tm_min;
  t->second = local.tm_sec;
  return true;
}

PackedTime GetPackedTime() {
  CalendarTime t;
  // A failed clock yields 0, which records read as "no time".
  if (!GetLocalCalendarTime(&t)) return kPackedTimeBefore2010;
  return PackTime(t);
}

}  // namespace vorn
