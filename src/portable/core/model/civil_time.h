// Calendar arithmetic on the proleptic Gregorian calendar, without the C
// library's time zone state: days since 1970-01-01 and back.
#pragma once

#include <cstdint>

#include "seams/system_clock.h"

namespace orlix {

// The year is counted from March, so the leap day falls at its end. For 1970-01-01: year 1969, era
// 4, yoe 369, doy 306, doe 135080. Then 4*146097 + 135080 = 719468, minus 719468, gives 0.
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Rounds eras towards minus infinity, so years before 0 land in the right 400-year era.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of DaysFromCivil: day 0 gives doe 135080, yoe 369, doy 306, mp 10, which is day 1, month
// 1, year 1600 + 369 + 1 = 1970.
constexpr CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {era * 400 + yoe + (month <= 2), month, day};
}

constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Returns 0 for a month outside 1 to 12.
constexpr unsigned DaysInMonth(int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds since 1970-01-01 00:00:00 of a SystemTime (milliseconds ignored).
constexpr int64_t ToUnixSeconds(const SystemTime& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 +
         t.wSecond;
}

// Negative seconds are floored, not truncated. For example, -1 gives day -1 and rest 86399, which
// is 1969-12-31 23:59:59.
constexpr SystemTime FromUnixSeconds(int64_t seconds, uint16_t milliseconds = 0) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  SystemTime t;
  t.wYear = static_cast<uint16_t>(date.year);
  t.wMonth = static_cast<uint16_t>(date.month);
  t.wDay = static_cast<uint16_t>(date.day);
  // Counted from Sunday as 0: day 0 gives 11%7 = 4, Thursday, and day -1 gives 3.
  t.wDayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  t.wHour = static_cast<uint16_t>(rest / 3600);
  t.wMinute = static_cast<uint16_t>(rest / 60 % 60);
  t.wSecond = static_cast<uint16_t>(rest % 60);
  t.wMilliseconds = milliseconds;
  return t;
}

}  // namespace orlix
