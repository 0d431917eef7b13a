#include "platform/sim/virtual_clock.h"

#include "core/clock/civil_time.h"

namespace orlix {

namespace {
int64_t ToUs(const SystemTime& t) {
  return ToUnixSeconds(t) * 1000000 + int64_t{t.wMilliseconds} * 1000;
}
SystemTime FromUs(int64_t us) {
  int64_t seconds = us / 1000000;
  int64_t rest = us % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return FromUnixSeconds(seconds, static_cast<uint16_t>(rest / 1000));
}
}  // namespace

VirtualClock::VirtualClock(const SystemTime& utc, int32_t biasMinutes)
    : systemOffsetUs_(ToUs(utc)), biasMinutes_(biasMinutes) {}

void VirtualClock::Advance(int64_t microseconds) {
  monotonicUs_ += microseconds;
}

SystemTime VirtualClock::UtcNow() const {
  return FromUs(monotonicUs_ + systemOffsetUs_);
}

std::vector<SystemTime> VirtualClock::Settings() const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settings_;
}

uint32_t VirtualClock::TickMs() {
  return static_cast<uint32_t>(monotonicUs_ / 1000);
}

int64_t VirtualClock::PerformanceCounter() {
  // Stands still while the PC sleeps.
  return monotonicUs_ - suspendedUs_;
}

SystemTime VirtualClock::LocalNow() {
  return FromUs(monotonicUs_ + systemOffsetUs_ - int64_t{biasMinutes_} * 60 * 1000000);
}

bool VirtualClock::UtcToLocal(const SystemTime& utc, SystemTime& local) {
  local = FromUs(ToUs(utc) - int64_t{biasMinutes_} * 60 * 1000000);
  return true;
}

uint32_t VirtualClock::SetSystemTime(const SystemTime& utc) {
  if (failCode_ != 0) return failCode_;
  systemOffsetUs_ = ToUs(utc) - monotonicUs_;
  std::lock_guard<std::mutex> hold(settingsLock_);
  settings_.push_back(utc);
  settingTimes_.push_back(monotonicUs_);
  return 0;
}

std::vector<int64_t> VirtualClock::SettingTimes() const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settingTimes_;
}

}  // namespace orlix
