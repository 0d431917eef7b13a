// The machine's clocks, read-only. Setting the clock is a separate class in
// its own source file that only the program links, so no test can reach it.
#pragma once

#include <optional>

#include "seams/system_clock.h"

namespace orlix {

class HostClock : public SystemClock {
 public:
  uint32_t TickMs() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override;
  int64_t SuspendedMicroseconds() override;
  SystemTime LocalNow() override;
  int64_t RealTimeNs() override;
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override;
  // Refuses: this clock only reads (EPERM).
  uint32_t SetSystemTime(const SystemTime& utc) override;
  // clock_settime takes nanoseconds.
  int64_t SettingResolutionNs() override { return 1; }
  // Refuse as well (EPERM).
  uint32_t SetRealTimeNs(int64_t utcNs) override;
  uint32_t AdjustRate(double ppm) override;

  // adjtimex read only (modes 0): the frequency word in force.
  uint32_t ReadRate(ClockRate& rate) override;
  // Refuses as well (EPERM).
  uint32_t RestoreRate(const ClockRate& rate) override;

  // The kernel's frequency word for a correction: ppm in units of 2^-16,
  // within the ±500 ppm the kernel takes.
  static long TimexFrequency(double ppm);
  // The word for a correction added to the word found before the first
  // change, the sum held within the kernel's ±500 ppm.
  static long TimexFrequency(long found, double ppm);
};

// The real setter: clock_settime(CLOCK_REALTIME), and the rate through
// adjtimex (ADJ_FREQUENCY only: the kernel's own phase loop stays off, and
// the status is left as it was, so that nothing here looks like an NTP
// client to the check for one). The correction is added to the frequency
// the kernel had before the first change (a stopped chronyd or ntpd leaves
// the clock's measured error there): the loop's drift, measured before it
// steers, is the error that remains on top of that word.
class SettableHostClock : public HostClock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;
  uint32_t SetRealTimeNs(int64_t utcNs) override;
  uint32_t AdjustRate(double ppm) override;
  uint32_t RestoreRate(const ClockRate& rate) override;

 private:
  std::optional<long> found_;  // the word before the first change
};

}  // namespace orlix
