// Which GNSS times the program may write into the PC clock. A receiver can
// name a time that can't be today: a GPS week counter that rolled over
// (dates 1024 weeks early), a two-digit year read in the wrong century, a
// week number without its upper bits. The window of times the program may
// write runs from the day it was built, minus one day, for exactly 1024
// weeks: no wider, so that one reading of a week counter that rolled over
// never names two seconds of the window. A time at least a year (365 days) before the window that
// lands inside it when 1024 or 2048 weeks are added is moved by that amount, as receivers resolve
// their own week counter. A time in the year before the window is refused as too early: it is far
// likelier a receiver's stale or wrong date (or a build made on a machine whose clock ran ahead)
// than a week counter that rolled over, and moving it would write a date some 19.6 years ahead.
// Anything else is refused too.
#pragma once

#include <cstdint>

namespace orlix {

inline constexpr int64_t kSecondsPerGpsWeek = 604800;
inline constexpr int64_t kGpsWeekRollover = 1024;
// How far before the window a time must lie to be taken as rolled over.
inline constexpr int64_t kRolloverMinimumSeconds = 365 * int64_t{86400};

struct PlausibleTime {
  enum class Verdict { kInside, kCorrected, kTooEarly, kTooLate };
  Verdict verdict = Verdict::kInside;
  int64_t seconds = 0;     // the time to use (kInside, kCorrected)
  int64_t weeksAdded = 0;  // 1024 or 2048 for kCorrected
};

class PlausibilityWindow {
 public:
  // The window of a program built on the day that starts at buildDaySeconds.
  explicit PlausibilityWindow(int64_t buildDaySeconds);
  // The window of this build.
  static PlausibilityWindow OfThisBuild();

  // Seconds since 1970 (UTC labels, leap seconds not counted).
  PlausibleTime Check(int64_t seconds) const;

  int64_t First() const { return first_; }
  int64_t Last() const { return last_; }

 private:
  int64_t first_;
  int64_t last_;
};

}  // namespace orlix
