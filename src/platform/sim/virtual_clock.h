// A clock that moves only when told to: the simulation's time base and the
// simulated system clock that the demo and the tests set instead of the
// machine's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/system_clock.h"

namespace orlix {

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
  // Every time the clock was set to, in order.
  std::vector<SystemTime> Settings() const;

  uint32_t TickMs() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override { return 1000000; }
  SystemTime LocalNow() override;
  int64_t RealTimeNs() override { return (monotonicUs_ + systemOffsetUs_) * 1000; }
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override;
  uint32_t SetSystemTime(const SystemTime& utc) override;

 private:
  std::atomic<int64_t> monotonicUs_{0};
  std::atomic<int64_t> suspendedUs_{0};
  std::vector<int64_t> settingTimes_;
  std::atomic<int64_t> systemOffsetUs_;  // system clock (µs since 1970) minus monotonic
  std::atomic<uint32_t> failCode_{0};
  int32_t biasMinutes_;
  mutable std::mutex settingsLock_;
  std::vector<SystemTime> settings_;
};

}  // namespace orlix
