// A clock that moves only when told to: the simulation's time base and the
// simulated system clock that the demo and the tests set instead of the
// machine's own.
//
// The time base (the tick) is exact; the performance counter is exact too
// unless given a rate error (a PC's counter crystal drifts like any other,
// while the frequency it reports stays the nominal one). The system
// clock runs on it like a PC's clock runs on its crystal: with a frequency
// error, a slow random wander of that error, and a rate correction that the
// program may steer (as adjtimex or SetSystemTimeAdjustment would); by
// default all three are 0 and the system clock keeps the time base's pace.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "seams/system_clock.h"

namespace orlix::sim {

class VirtualClock : public SystemClock {
 public:
  // utc: where the system clock starts; biasMinutes: the zone, Windows' sign
  // (local = UTC - bias).
  explicit VirtualClock(const SystemTime& utc = SystemTime{2026, 1, 4, 1, 12, 0, 0, 0},
                        int32_t biasMinutes = -60);

  // Moves every clock forward.
  void Advance(int64_t microseconds);
  // The PC sleeps: the system clock and the simulation's time move on, the
  // performance counter stands still.
  void Suspend(int64_t microseconds) {
    suspendedUs_ += microseconds;
    Advance(microseconds);
  }
  int64_t SuspendedMicroseconds() override { return suspendedUs_.load(); }
  // When each setting of Settings() was made (virtual µs).
  std::vector<int64_t> SettingTimes() const;
  int64_t NowUs() const { return monotonicUs_.load(); }

  // The system clock as UTC, with milliseconds.
  SystemTime UtcNow() const;
  // Makes the next SetSystemTime calls fail with this code (0: succeed).
  void FailSetting(uint32_t code) { failCode_ = code; }
  // Every time the clock was set to, in order (milliseconds truncated).
  std::vector<SystemTime> Settings() const;
  // The same, in nanoseconds since 1970.
  std::vector<int64_t> SettingsNs() const;

  // The model of the PC's clock. ppm: its own rate error (positive: it runs
  // fast). wanderPpm: the standard deviation of the change of that error
  // each second (a random walk), from a generator seeded with `seed`.
  void SetFrequencyError(double ppm);
  void SetWander(double wanderPpm, uint64_t seed = 1);
  double FrequencyErrorPpm() const;
  // Someone else moves the system clock by this much.
  void ShiftSystemClock(int64_t microseconds);
  // The finest step of a setting: 1 ns (clock_settime) by default, 1 ms for
  // a clock set like Windows' SetSystemTime.
  void SetSettingResolution(int64_t ns) { resolutionNs_ = ns; }
  // Every setting keeps only its whole second: the clock set to the second
  // the pulse starts with milliseconds 0, whatever the time since the edge
  // (for comparing with a setting that leaves the delay uncorrected).
  void KeepWholeSecondsOnly(bool whole) { wholeSeconds_ = whole; }
  // Makes the next AdjustRate calls fail with this code (0: succeed).
  void FailRateAdjustment(uint32_t code) { rateFailCode_ = code; }
  // Every rate correction applied, in order (ppm, from the rate found
  // before the first).
  std::vector<double> RateAdjustments() const;
  // The rate in force beside the clock's own error (ppm): the steered one,
  // or the one another time service or an earlier run left.
  double RatePpm() const;
  // Another time service (or a run that ended without giving its rate back)
  // sets the rate, in adjtimex units (2^-16 ppm), as ReadRate reads them.
  void SetSystemRate(int64_t units);
  // Every rate put back by RestoreRate, in order.
  std::vector<ClockRate> Restorations() const;
  // The units of a rate in ppm.
  static constexpr double kUnitsPerPpm = 65536.0;

  // The performance counter runs (1 + ppm / 1e6) times as fast as the time
  // base from now on (positive: it counts fast); PerformanceFrequency still
  // says 1 MHz. Held to whole parts per billion, so that every platform
  // counts the same.
  void SetCounterRateError(double ppm);
  double CounterRateErrorPpm() const;
  // The counter's value at a virtual time (µs of the time base) at or after
  // the last change of its rate or of a sleep: what a stamp taken at that
  // instant reads.
  int64_t CounterAt(int64_t virtualUs) const;

  uint32_t TickMs() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override { return 1000000; }
  SystemTime LocalNow() override;
  int64_t RealTimeNs() override;
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override;
  uint32_t SetSystemTime(const SystemTime& utc) override;
  int64_t SettingResolutionNs() override { return resolutionNs_.load(); }
  uint32_t SetRealTimeNs(int64_t utcNs) override;
  uint32_t AdjustRate(double ppm) override;
  uint32_t ReadRate(ClockRate& rate) override;
  uint32_t RestoreRate(const ClockRate& rate) override;

 private:
  // Brings the system clock up to the time base (under modelLock_).
  void Integrate();
  void IntegrateTo(int64_t us);
  double Gaussian();
  int64_t SystemNs() const;
  void Record(int64_t ns);

  std::atomic<int64_t> monotonicUs_{0};
  std::atomic<int64_t> suspendedUs_{0};
  std::atomic<uint32_t> failCode_{0};
  std::atomic<uint32_t> rateFailCode_{0};
  std::atomic<int64_t> resolutionNs_{1};
  std::atomic<bool> wholeSeconds_{false};
  int32_t biasMinutes_;

  // The counter: at running time runBaseUs_ (time base less sleeps) it read
  // counterBase_, and it gains counterPpb_ parts per billion since.
  mutable std::mutex counterLock_;
  int64_t counterPpb_ = 0;
  int64_t runBaseUs_ = 0;
  int64_t counterBase_ = 0;

  mutable std::mutex modelLock_;
  int64_t systemNs_ = 0;    // the system clock at baseUs_ of the time base
  double residueNs_ = 0.0;  // its fraction of a nanosecond
  int64_t baseUs_ = 0;
  double frequencyPpm_ = 0.0;
  double steerPpm_ = 0.0;
  double wanderPpm_ = 0.0;
  uint64_t random_ = 1;
  int64_t nextWanderUs_ = 1000000;
  std::vector<double> rates_;
  // The rate found before the first AdjustRate since a restoring (ppm).
  std::optional<double> basePpm_;
  std::vector<ClockRate> restorations_;

  mutable std::mutex settingsLock_;
  std::vector<SystemTime> settings_;
  std::vector<int64_t> settingsNs_;
  std::vector<int64_t> settingTimes_;
};

}  // namespace orlix::sim
