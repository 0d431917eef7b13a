/*
 * Checks that AddOneSecond moves a SystemTime forward by one second in place, carrying into the
 * minute, hour, day, month and year by Gregorian leap rules. The first test runs a table of before
 * and after times through one call each. The second chains sixty calls across a year's end. The
 * table also fixes the edge cases: milliseconds are cleared, a second of 60 rolls over like 59,
 * the day of week steps and wraps from 6 to 0 only when the day changes, and year 0 is left
 * untouched.
 */
#include "core/clock/add_one_second.h"

#include <gtest/gtest.h>

namespace orlix {
namespace {

// Fields in SystemTime order: year, month, day of week, day, hour, minute,
// second, milliseconds.
struct Case {
  // Names the case in the failure message, since the loop shares one EXPECT.
  const char* what;
  SystemTime before;
  SystemTime after;
};

TEST(AddOneSecond, CarriesByTheGregorianCalendar) {
  const Case cases[] = {
      {"second", {2020, 5, 0, 10, 10, 15, 41, 0}, {2020, 5, 0, 10, 10, 15, 42, 0}},
      {"minute", {2020, 5, 0, 10, 10, 15, 59, 0}, {2020, 5, 0, 10, 10, 16, 0, 0}},
      {"hour", {2020, 5, 0, 10, 10, 59, 59, 0}, {2020, 5, 0, 10, 11, 0, 0, 0}},
      {"day", {2021, 3, 0, 14, 23, 59, 59, 0}, {2021, 3, 1, 15, 0, 0, 0, 0}},
      {"month of 30 days", {2021, 4, 5, 30, 23, 59, 59, 0}, {2021, 5, 6, 1, 0, 0, 0, 0}},
      {"month of 31 days", {2021, 1, 0, 31, 23, 59, 59, 0}, {2021, 2, 1, 1, 0, 0, 0, 0}},
      {"year", {2016, 12, 6, 31, 23, 59, 59, 0}, {2017, 1, 0, 1, 0, 0, 0, 0}},
      {"to 29 February", {2024, 2, 3, 28, 23, 59, 59, 0}, {2024, 2, 4, 29, 0, 0, 0, 0}},
      {"from 29 February", {2024, 2, 4, 29, 23, 59, 59, 0}, {2024, 3, 5, 1, 0, 0, 0, 0}},
      {"no 29 February in 2023", {2023, 2, 2, 28, 23, 59, 59, 0}, {2023, 3, 3, 1, 0, 0, 0, 0}},
      {"no 29 February in 2100", {2100, 2, 0, 28, 23, 59, 59, 0}, {2100, 3, 1, 1, 0, 0, 0, 0}},
      {"29 February in 2000", {2000, 2, 1, 28, 23, 59, 59, 0}, {2000, 2, 2, 29, 0, 0, 0, 0}},
      {"leap second", {2016, 12, 6, 31, 23, 59, 60, 0}, {2017, 1, 0, 1, 0, 0, 0, 0}},
      {"milliseconds dropped", {2020, 5, 0, 10, 10, 15, 41, 999}, {2020, 5, 0, 10, 10, 15, 42, 0}},
      {"day of week not set by the decoder",
       {2017, 1, 0, 1, 0, 0, 0, 0},
       {2017, 1, 0, 1, 0, 0, 1, 0}},
      {"year 0 is no time", {0, 3, 2, 4, 5, 6, 7, 8}, {0, 3, 2, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SystemTime t = c.before;
    AddOneSecond(t);
    // Prints every field, day of week included, so a failure shows the whole time that was
    // computed.
    EXPECT_EQ(t, c.after) << c.what << ": got " << t.wYear << "/" << t.wMonth << "/" << t.wDay
                          << " " << t.wHour << ":" << t.wMinute << ":" << t.wSecond << "."
                          << t.wMilliseconds << " dow " << t.wDayOfWeek;
  }
}

TEST(AddOneSecond, SixtyTimesMakesAMinuteAcrossMidnight) {
  SystemTime t{2019, 12, 2, 31, 23, 59, 30, 0};
  // Going from 2019-12-31 23:59:30, sixty seconds carry through minute, hour, day, month and year
  // at once, to 2020-01-01 00:00:30. The day of week steps from 2 to 3.
  for (int i = 0; i < 60; ++i) AddOneSecond(t);
  EXPECT_EQ(t, (SystemTime{2020, 1, 3, 1, 0, 0, 30, 0}));
}

}  // namespace
}  // namespace orlix
