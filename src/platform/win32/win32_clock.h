// The machine's clocks, read-only. The setter lives in its own class and
// source file that only the program links.
#pragma once

#include "platform/system_clock.h"

namespace orlix {

class Win32Clock : public SystemClock {
 public:
  uint32_t TickMs() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override;
  int64_t SuspendedMicroseconds() override;
  SystemTime LocalNow() override;
  int64_t RealTimeNs() override;
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override;
  // Refuses with ERROR_PRIVILEGE_NOT_HELD: this clock only reads.
  uint32_t SetSystemTime(const SystemTime& utc) override;
};

class SettableWin32Clock : public Win32Clock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;
};

}  // namespace orlix
