/*
 * Sorts a second count into the build's window, into it after adding 1024 or 2048 GPS weeks, or
 * refused as too early or too late. PlausibilityWindow holds only the window's two ends, and Check
 * reads nothing else.
 */
#include "core/clock/time_plausibility.h"

#include <initializer_list>

#include "core/clock/build_date.h"

namespace orlix {

PlausibilityWindow::PlausibilityWindow(int64_t buildDaySeconds)
    : first_(buildDaySeconds - 86400),
      last_(buildDaySeconds - 86400 + kGpsWeekRollover * kSecondsPerGpsWeek - 1) {}

PlausibilityWindow PlausibilityWindow::OfThisBuild() {
  return PlausibilityWindow(kBuildDaySeconds);
}

PlausibleTime PlausibilityWindow::Check(int64_t seconds) const {
  PlausibleTime result;
  result.seconds = seconds;
  if (seconds > last_) {
    result.verdict = PlausibleTime::Verdict::kTooLate;
    return result;
  }
  if (seconds >= first_) return result;
  // The year before the window: too early, never moved.
  if (seconds > first_ - kRolloverMinimumSeconds) {
    result.verdict = PlausibleTime::Verdict::kTooEarly;
    return result;
  }
  // Adding 1024 weeks is tried before 2048. The two moves differ by exactly one window length, so
  // at most one of them can land inside.
  for (int64_t weeks : {kGpsWeekRollover, 2 * kGpsWeekRollover}) {
    const int64_t moved = seconds + weeks * kSecondsPerGpsWeek;
    if (moved >= first_ && moved <= last_) {
      result.verdict = PlausibleTime::Verdict::kCorrected;
      result.seconds = moved;
      result.weeksAdded = weeks;
      return result;
    }
  }
  result.verdict = PlausibleTime::Verdict::kTooEarly;
  return result;
}

}  // namespace orlix
