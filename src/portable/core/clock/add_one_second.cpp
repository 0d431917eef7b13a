/*
 * Works on unsigned copies of the fields, carries each overflow up the chain from seconds to
 * years, writes the fields back and recomputes the weekday from the day count.
 */
#include "core/clock/add_one_second.h"

#include "core/model/civil_time.h"

namespace orlix {

void AddOneSecond(SystemTime& utc) {
  if (utc.wYear == 0) return;

  unsigned second = utc.wSecond + 1u;
  unsigned minute = utc.wMinute;
  unsigned hour = utc.wHour;
  unsigned day = utc.wDay;
  unsigned month = utc.wMonth;
  unsigned year = utc.wYear;
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;
  }
  if (hour >= 24) {
    hour = 0;
    ++day;
  }
  // The month is tested before its own carry, so 2023-02-28 23:59:59 reaches day 29 > 28 and
  // becomes 03-01.
  if (day > DaysInMonth(year, month)) {
    day = 1;
    ++month;
  }
  if (month > 12) {
    month = 1;
    ++year;
  }

  utc.wYear = static_cast<uint16_t>(year);
  utc.wMonth = static_cast<uint16_t>(month);
  utc.wDay = static_cast<uint16_t>(day);
  utc.wHour = static_cast<uint16_t>(hour);
  utc.wMinute = static_cast<uint16_t>(minute);
  utc.wSecond = static_cast<uint16_t>(second);
  utc.wMilliseconds = 0;
  // 1970-01-01 was a Thursday (day 4 with Sunday as 0).
  const int64_t days = DaysFromCivil(year, month, day);
  // Adding 11 keeps the result non-negative when days is negative: day -1 gives (-1 + 11) % 7 = 3,
  // a Wednesday.
  utc.wDayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);
}

}  // namespace orlix
