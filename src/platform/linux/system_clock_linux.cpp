/*
 * Reads the host clocks for the SystemClock interface. The monotonic clock gives the tick count
 * and the performance counter, and the boot-time clock measured against it gives the time spent
 * suspended. The real-time clock gives wall time, turned into SystemTime through FromTm. Every
 * setter here refuses with EPERM; ReadRate only queries adjtimex, and TimexFrequency computes the
 * kernel's frequency word for a correction.
 */
#include "platform/linux/system_clock_linux.h"

#include <sys/timex.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "seams/nanoseconds.h"

namespace orlix {

namespace {

SystemTime FromTm(const std::tm& tm, int milliseconds) {
  SystemTime t;
  // tm counts years from 1900 and months from 0; SystemTime uses the calendar year and months from
  // 1.
  t.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  t.wDay = static_cast<uint16_t>(tm.tm_mday);
  t.wHour = static_cast<uint16_t>(tm.tm_hour);
  t.wMinute = static_cast<uint16_t>(tm.tm_min);
  t.wSecond = static_cast<uint16_t>(tm.tm_sec);
  t.wMilliseconds = static_cast<uint16_t>(milliseconds);
  return t;
}

}  // namespace

uint32_t HostClock::TickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Truncated to 32 bits, the count wraps after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

int64_t HostClock::PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return JoinNs(now.tv_sec, now.tv_nsec);
}

int64_t HostClock::SuspendedMicroseconds() {
  // The boot-time clock runs on while the machine sleeps; the monotonic one
  // (the pulse counter) does not.
  timespec boot{};
  timespec monotonic{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  // The nanosecond difference may be negative and is offset by the seconds: boot 100.2 s and
  // monotonic 90.9 s give 10 000 000 − 700 000 = 9 300 000 µs.
  return (static_cast<int64_t>(boot.tv_sec) - monotonic.tv_sec) * 1000000 +
         (boot.tv_nsec - monotonic.tv_nsec) / 1000;
}

int64_t HostClock::PerformanceFrequency() {
  return kNsPerSecond;
}

int64_t HostClock::RealTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return JoinNs(now.tv_sec, now.tv_nsec);
}

SystemTime HostClock::LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &tm);
  return FromTm(tm, static_cast<int>(now.tv_nsec / 1000000));
}

bool HostClock::UtcToLocal(const SystemTime& utc, SystemTime& local) {
  std::tm tm{};
  tm.tm_year = utc.wYear - 1900;
  tm.tm_mon = utc.wMonth - 1;
  tm.tm_mday = utc.wDay;
  tm.tm_hour = utc.wHour;
  tm.tm_min = utc.wMinute;
  tm.tm_sec = utc.wSecond;
  // timegm reads the fields as UTC rather than local time; the milliseconds are carried over
  // unchanged below.
  const time_t seconds = timegm(&tm);
  if (seconds == static_cast<time_t>(-1)) return false;
  std::tm out{};
  if (localtime_r(&seconds, &out) == nullptr) return false;
  local = FromTm(out, utc.wMilliseconds);
  return true;
}

uint32_t HostClock::SetSystemTime(const SystemTime&) {
  return EPERM;
}

uint32_t HostClock::SetRealTimeNs(int64_t) {
  return EPERM;
}

uint32_t HostClock::AdjustRate(double) {
  return EPERM;
}

uint32_t HostClock::ReadRate(ClockRate& rate) {
  timex reading{};
  reading.modes = 0;
  if (adjtimex(&reading) < 0) return static_cast<uint32_t>(errno);
  rate = ClockRate{reading.freq, false};
  return 0;
}

uint32_t HostClock::RestoreRate(const ClockRate&) {
  return EPERM;
}

long HostClock::TimexFrequency(double ppm) {
  return TimexFrequency(0, ppm);
}

long HostClock::TimexFrequency(long found, double ppm) {
  constexpr long kLimit = 500L * 65536;
  const double clamped = ppm > 500.0 ? 500.0 : ppm < -500.0 ? -500.0 : ppm;
  // For example, found 1 000 000 and 2.5 ppm give 1 000 000 + 163 840 = 1 163 840, while found 30
  // 000 000 and 100 ppm give 36 553 600, held to kLimit, 32 768 000.
  const long word = found + std::lround(clamped * 65536.0);
  return word > kLimit ? kLimit : word < -kLimit ? -kLimit : word;
}

}  // namespace orlix
