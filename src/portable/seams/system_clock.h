// The clock seam: ticks for time-outs, a high-resolution counter for pulse
// timing, local time for journal stamps, and the one call that moves the
// system clock.
#pragma once

#include <cstdint>

#include "seams/error_text.h"

namespace orlix {

// Same fields and meaning as the Windows SYSTEMTIME record.
struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// The clock's rate in the system's own terms, exactly as it was read, so
// that putting it back changes nothing else. units: Linux the adjtimex
// frequency word (2^-16 ppm); Windows the time adjustment added per
// increment (systemOwned: the flag that leaves the rate to the system, which
// then takes no notice of units).
struct ClockRate {
  int64_t units = 0;
  bool systemOwned = false;

  friend bool operator==(const ClockRate&, const ClockRate&) = default;
};

class SystemClock {
 public:
  virtual ~SystemClock() = default;

  // Milliseconds since an arbitrary origin; wraps at 2^32 like timeGetTime.
  // Compare two ticks only by unsigned difference.
  virtual uint32_t TickMs() = 0;

  // High-resolution counter and its frequency in counts per second.
  virtual int64_t PerformanceCounter() = 0;
  virtual int64_t PerformanceFrequency() = 0;

  // Current local date and time, for journal stamps.
  virtual SystemTime LocalNow() = 0;

  // Converts a UTC time into the machine's local zone. False when the zone
  // rules cannot be applied.
  virtual bool UtcToLocal(const SystemTime& utc, SystemTime& local) = 0;

  // The system clock read now: nanoseconds since 1970-01-01 00:00 UTC. Paired
  // with PerformanceCounter it tells what the system clock showed at an edge.
  virtual int64_t RealTimeNs() = 0;

  // Sets the system clock to the given UTC time. Returns 0 on success, else
  // the operating system's error code.
  virtual uint32_t SetSystemTime(const SystemTime& utc) = 0;

  // The finest step of a setting, in nanoseconds: 1 000 000 where the system
  // takes whole milliseconds only (SetSystemTime), 1 where SetRealTimeNs
  // writes nanoseconds.
  virtual int64_t SettingResolutionNs() { return 1000000; }
  // Sets the system clock to nanoseconds since 1970-01-01 00:00 UTC. Called
  // only where SettingResolutionNs is below a millisecond.
  virtual uint32_t SetRealTimeNs(int64_t utcNs) {
    (void)utcNs;
    return kNotSupported;
  }

  // Steers the clock's rate instead of stepping it: ppm is the correction
  // added to the rate the system kept before the first call (positive: it
  // runs faster), in force until the next call. 0 on success, else the
  // system's error code; a clock that cannot be steered refuses, and is then
  // stepped.
  virtual uint32_t AdjustRate(double ppm) {
    (void)ppm;
    return kNotSupported;
  }
  // The largest correction AdjustRate takes, in ppm.
  virtual double MaxRateAdjustmentPpm() { return 500.0; }

  // What a program that steers the clock must ask of the system first
  // (Windows: the system-time privilege, which a token holds disabled).
  // Asked once, at the start. 0, or the cause that steering will fail with.
  virtual uint32_t PrepareRateAdjustment() { return 0; }
  // Reads the rate the system keeps now (reading changes nothing), so that
  // it can be put back after the program steered.
  virtual uint32_t ReadRate(ClockRate& rate) {
    (void)rate;
    return kNotSupported;
  }
  // Puts back a rate that ReadRate gave; the next AdjustRate steers from it.
  virtual uint32_t RestoreRate(const ClockRate& rate) {
    (void)rate;
    return kNotSupported;
  }

  // What a clock answers for a call it does not have (ERROR_NOT_SUPPORTED on
  // Windows, ENOTSUP on Linux).
  static inline const uint32_t kNotSupported = SystemErrorNumber(SystemFailure::kNotSupported);

  // Time the machine has spent suspended since an arbitrary origin, in
  // microseconds: the performance counter stops while the PC sleeps, so a
  // time carried on it from pulse to pulse is short by that much. 0 where
  // the system can't tell.
  virtual int64_t SuspendedMicroseconds() { return 0; }
};

}  // namespace orlix
