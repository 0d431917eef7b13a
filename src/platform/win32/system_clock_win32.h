// The machine's clocks, read-only. The setter lives in its own class and
// source file that only the program links.
#pragma once

#include "seams/system_clock.h"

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

  // The rate through the system's time adjustment: the clock gains
  // `adjustment` per `increment` of real time, so a correction of ppm is an
  // adjustment of increment × (1 + ppm / 10^6), rounded. The precise calls
  // (Windows 10 on) are used where the system has them, the older ones
  // (whose increment is a clock tick, so that one unit is several ppm)
  // otherwise.
  uint32_t AdjustRate(double ppm) override;

  struct Adjustment {
    uint64_t adjustment = 0;
    uint64_t increment = 0;
    bool disabled = true;
    bool precise = false;
  };
  // The adjustment for a correction, from the system's increment.
  static uint64_t AdjustmentFor(uint64_t increment, double ppm);

 protected:
  // GetSystemTimeAdjustment[Precise]: reading it changes nothing.
  virtual uint32_t ReadAdjustment(Adjustment& current);
  // SetSystemTimeAdjustment[Precise]; this clock only reads and refuses.
  virtual uint32_t WriteAdjustment(const Adjustment& wanted);
};

class SettableWin32Clock : public Win32Clock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;

 protected:
  uint32_t WriteAdjustment(const Adjustment& wanted) override;
};

}  // namespace orlix
