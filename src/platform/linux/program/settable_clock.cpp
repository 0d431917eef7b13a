// Linked into the program only: the one place that moves the machine's clock.
#include <sys/timex.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/system_clock_linux.h"
#include "seams/nanoseconds.h"

namespace orlix {

// Returns 0 on success, otherwise EINVAL or clock_settime's errno. The fields are shifted to tm's
// bases, so wYear 2000 and wMonth 1 become tm_year 100 and tm_mon 0.
uint32_t SettableHostClock::SetSystemTime(const SystemTime& utc) {
  std::tm tm{};
  tm.tm_year = utc.wYear - 1900;
  tm.tm_mon = utc.wMonth - 1;
  tm.tm_mday = utc.wDay;
  tm.tm_hour = utc.wHour;
  tm.tm_min = utc.wMinute;
  tm.tm_sec = utc.wSecond;
  // Only the year and the month are range-checked here; timegm normalises the other fields.
  if (utc.wYear < 1970 || utc.wMonth < 1 || utc.wMonth > 12) return EINVAL;
  const time_t seconds = timegm(&tm);
  if (seconds == static_cast<time_t>(-1)) return EINVAL;
  timespec when{};
  when.tv_sec = seconds;
  // Milliseconds become nanoseconds: 250 ms gives 250000000.
  when.tv_nsec = static_cast<long>(utc.wMilliseconds) * 1000000L;
  if (clock_settime(CLOCK_REALTIME, &when) != 0) return static_cast<uint32_t>(errno);
  return 0;
}

uint32_t SettableHostClock::SetRealTimeNs(int64_t utcNs) {
  // Negative times, before 1970, are refused.
  if (utcNs < 0) return EINVAL;
  const SecondsAndNs split = SplitNs(utcNs);
  timespec when{};
  when.tv_sec = static_cast<time_t>(split.seconds);
  when.tv_nsec = static_cast<long>(split.ns);
  if (clock_settime(CLOCK_REALTIME, &when) != 0) return static_cast<uint32_t>(errno);
  return 0;
}

uint32_t SettableHostClock::AdjustRate(double ppm) {
  // The rate found on the first call is cached in found_. Later calls scale from it through
  // TimexFrequency. A failed read returns its error and changes nothing.
  if (!found_) {
    ClockRate found;
    if (const uint32_t error = ReadRate(found); error != 0) return error;
    found_ = static_cast<long>(found.units);
  }
  timex change{};
  change.modes = ADJ_FREQUENCY;
  change.freq = TimexFrequency(*found_, ppm);
  if (adjtimex(&change) < 0) return static_cast<uint32_t>(errno);
  return 0;
}

uint32_t SettableHostClock::RestoreRate(const ClockRate& rate) {
  timex change{};
  change.modes = ADJ_FREQUENCY;
  change.freq = static_cast<long>(rate.units);
  if (adjtimex(&change) < 0) return static_cast<uint32_t>(errno);
  // The cache is cleared only after a successful write, so the next AdjustRate reads the restored
  // rate afresh.
  found_.reset();
  return 0;
}

}  // namespace orlix
