// The machine's clocks, read-only. Setting the clock is a separate class in
// its own source file that only the program links, so no test can reach it.
#pragma once

#include "platform/system_clock.h"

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
};

// The real setter: clock_settime(CLOCK_REALTIME).
class SettableHostClock : public HostClock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;
};

}  // namespace orlix
