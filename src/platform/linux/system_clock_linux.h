// The machine's clocks, read-only. Setting the clock is a separate class in
// its own source file that only the program links, so no test can reach it.
#pragma once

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

  // The kernel's frequency word for a correction: ppm in units of 2^-16,
  // within the ±500 ppm the kernel takes.
  static long TimexFrequency(double ppm);
};

// The real setter: clock_settime(CLOCK_REALTIME), and the rate through
// adjtimex (ADJ_FREQUENCY only: the kernel's own phase loop stays off, and
// the status is left as it was, so that nothing here looks like an NTP
// client to the check for one).
class SettableHostClock : public HostClock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;
  uint32_t SetRealTimeNs(int64_t utcNs) override;
  uint32_t AdjustRate(double ppm) override;
};

}  // namespace orlix
