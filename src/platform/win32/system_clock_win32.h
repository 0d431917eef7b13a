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
  // The correction is added to the adjustment found before the first
  // change: the increment itself while the system kept its own rate (the
  // flag set), else the adjustment another program left in force.
  uint32_t AdjustRate(double ppm) override;
  // SE_SYSTEMTIME_NAME enabled in the process token: the adjustment calls
  // need it, and a token (an administrator's, the service's) holds it
  // disabled; SetSystemTime enables it for itself, they do not.
  // ERROR_NOT_ALL_ASSIGNED when the token does not hold it at all.
  uint32_t PrepareRateAdjustment() override;
  // units: the adjustment; systemOwned: the flag that leaves the rate to
  // the system.
  uint32_t ReadRate(ClockRate& rate) override;
  // Writes the adjustment and the flag found; the system takes its rate
  // back when the flag is set.
  uint32_t RestoreRate(const ClockRate& rate) override;

  struct Adjustment {
    uint64_t adjustment = 0;
    uint64_t increment = 0;
    bool disabled = true;
    bool precise = false;
  };
  // The adjustment for a correction, from the system's increment.
  static uint64_t AdjustmentFor(uint64_t increment, double ppm);
  // The same added to the adjustment found before the first change.
  static uint64_t AdjustmentFor(uint64_t found, uint64_t increment, double ppm);

 protected:
  // GetSystemTimeAdjustment[Precise]: reading it changes nothing.
  virtual uint32_t ReadAdjustment(Adjustment& current);
  // SetSystemTimeAdjustment[Precise]; this clock only reads and refuses.
  virtual uint32_t WriteAdjustment(const Adjustment& wanted);

  // The calls that enable the privilege, each as Windows makes it (token:
  // a HANDLE; luid: the LUID's two halves, high in the upper 32 bits).
  // OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES |
  // TOKEN_QUERY).
  virtual bool OpenProcessToken(void*& token);
  // LookupPrivilegeValue(nullptr, SE_SYSTEMTIME_NAME).
  virtual bool LookupSystemTimePrivilege(uint64_t& luid);
  // AdjustTokenPrivileges with that one privilege, SE_PRIVILEGE_ENABLED.
  virtual bool EnablePrivilege(void* token, uint64_t luid);
  virtual uint32_t LastError();
  virtual void CloseToken(void* token);

 private:
  // The adjustment that AdjustRate steers from (the found one).
  bool haveBase_ = false;
  uint64_t base_ = 0;
};

class SettableWin32Clock : public Win32Clock {
 public:
  uint32_t SetSystemTime(const SystemTime& utc) override;

 protected:
  uint32_t WriteAdjustment(const Adjustment& wanted) override;
};

}  // namespace orlix
