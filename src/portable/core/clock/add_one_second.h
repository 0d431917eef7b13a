// Advancing a UTC time by one second, the way the pulse handling moves the
// last reported second to the one that the current pulse starts.
#pragma once

#include "seams/system_clock.h"

namespace orlix {

// Adds one second in place, carrying into minutes, hours, day, month and year
// by the Gregorian calendar; the day of the week follows the date and the
// milliseconds become 0. A time with year 0 (no time known) is left alone.
// The carries test "reached the limit" rather than "equal to it", so a leap
// second 23:59:60 is followed by 00:00:00 of the next day.
void AddOneSecond(SystemTime& utc);

}  // namespace orlix
