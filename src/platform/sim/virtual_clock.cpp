/*
 * Keeps the simulation's time base and the system clock, performance counter and setting history
 * derived from it. Advance and Suspend move monotonicUs_. Under modelLock_, the system clock is
 * integrated up to the time base whenever it is read or its model changes: elapsed time plus the
 * frequency error, wander and steered rate, with a sub-nanosecond residue carried over. The
 * counter is a separate linear map from running time (the time base less sleeps), under
 * counterLock_, and is rebased when its rate changes. Settings replace the system clock and are
 * logged under settingsLock_.
 */
#include "platform/sim/virtual_clock.h"

#include <algorithm>
#include <cmath>

#include "core/model/civil_time.h"
#include "seams/nanoseconds.h"

namespace orlix::sim {

namespace {
int64_t ToUs(const SystemTime& t) {
  return ToUnixSeconds(t) * 1000000 + int64_t{t.wMilliseconds} * 1000;
}
// Keeps the remainder in [0, 1e6): −1 µs gives second −1 and 999 ms, rather than truncating toward
// zero.
SystemTime FromUs(int64_t us) {
  int64_t seconds = us / 1000000;
  int64_t rest = us % 1000000;
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return FromUnixSeconds(seconds, static_cast<uint16_t>(rest / 1000));
}
// FloorDiv(−1, 1000) is −1 where plain division gives 0, so negative values round down.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}
}  // namespace

VirtualClock::VirtualClock(const SystemTime& utc, int32_t biasMinutes)
    : biasMinutes_(biasMinutes), systemNs_(ToUs(utc) * 1000) {}

void VirtualClock::Advance(int64_t microseconds) {
  std::lock_guard<std::mutex> hold(modelLock_);
  monotonicUs_ += microseconds;
  Integrate();
}

void VirtualClock::IntegrateTo(int64_t us) {
  const int64_t elapsed = us - baseUs_;
  // A repeat call at the same time base, or one behind it, changes nothing.
  if (elapsed <= 0) return;
  systemNs_ += elapsed * 1000;
  const double rate = frequencyPpm_ + steerPpm_;
  if (rate != 0.0) {
    // ppm × µs = thousandths of a ns.
    residueNs_ += rate * static_cast<double>(elapsed) / 1000.0;
    const double whole = std::floor(residueNs_);
    systemNs_ += static_cast<int64_t>(whole);
    residueNs_ -= whole;
  }
  baseUs_ = us;
}

void VirtualClock::Integrate() {
  const int64_t now = monotonicUs_.load();
  // The wander moves the frequency once a second of the time base, however
  // the time is advanced.
  while (wanderPpm_ != 0.0 && nextWanderUs_ <= now) {
    // Integrating to each boundary first lets the old frequency cover time up to it; an Advance of
    // 3.5 s takes three wander steps.
    IntegrateTo(nextWanderUs_);
    frequencyPpm_ += wanderPpm_ * Gaussian();
    nextWanderUs_ += 1000000;
  }
  IntegrateTo(now);
}

double VirtualClock::Gaussian() {
  // xorshift64*, then Box-Muller: the same numbers on every machine.
  auto next = [this] {
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    return static_cast<double>((random_ * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
  };
  // next() can return exactly 0, and log(0) is not finite.
  const double u1 = std::max(next(), 1e-300);
  const double u2 = next();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

int64_t VirtualClock::SystemNs() const {
  return systemNs_;
}

void VirtualClock::SetFrequencyError(double ppm) {
  std::lock_guard<std::mutex> hold(modelLock_);
  // The time already elapsed is credited at the old rate before the new one applies; the same
  // order holds in every model change below.
  Integrate();
  frequencyPpm_ = ppm;
}

void VirtualClock::SetWander(double wanderPpm, uint64_t seed) {
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  wanderPpm_ = wanderPpm;
  random_ = seed != 0 ? seed : 1;
  // The first wander step comes one second after this call.
  nextWanderUs_ = monotonicUs_.load() + 1000000;
}

double VirtualClock::FrequencyErrorPpm() const {
  std::lock_guard<std::mutex> hold(modelLock_);
  return frequencyPpm_;
}

void VirtualClock::ShiftSystemClock(int64_t microseconds) {
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  systemNs_ += microseconds * 1000;
}

std::vector<double> VirtualClock::RateAdjustments() const {
  std::lock_guard<std::mutex> hold(modelLock_);
  return rates_;
}

double VirtualClock::RatePpm() const {
  std::lock_guard<std::mutex> hold(modelLock_);
  return steerPpm_;
}

int64_t VirtualClock::RealTimeNs() {
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  return systemNs_;
}

SystemTime VirtualClock::UtcNow() const {
  std::lock_guard<std::mutex> hold(modelLock_);
  return FromUs(FloorDiv(systemNs_, 1000));
}

std::vector<SystemTime> VirtualClock::Settings() const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settings_;
}

std::vector<int64_t> VirtualClock::SettingsNs() const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settingsNs_;
}

uint32_t VirtualClock::TickMs() {
  // The cast wraps the millisecond count at 2^32.
  return static_cast<uint32_t>(monotonicUs_ / 1000);
}

int64_t VirtualClock::PerformanceCounter() {
  return CounterAt(monotonicUs_.load());
}

int64_t VirtualClock::CounterAt(int64_t virtualUs) const {
  // Stands still while the PC sleeps.
  const int64_t run = virtualUs - suspendedUs_.load();
  std::lock_guard<std::mutex> hold(counterLock_);
  const int64_t span = run - runBaseUs_;
  // At 50000 ppb (50 ppm), a span of 1,000,000 µs reads 1,000,050 counts.
  return counterBase_ + span + FloorDiv(span * counterPpb_, 1000000000);
}

void VirtualClock::SetCounterRateError(double ppm) {
  // Read before taking counterLock_, since PerformanceCounter takes that same non-recursive mutex
  // through CounterAt.
  const int64_t now = PerformanceCounter();
  std::lock_guard<std::mutex> hold(counterLock_);
  counterBase_ = now;
  runBaseUs_ = monotonicUs_.load() - suspendedUs_.load();
  counterPpb_ = static_cast<int64_t>(std::llround(ppm * 1000.0));
}

double VirtualClock::CounterRateErrorPpm() const {
  std::lock_guard<std::mutex> hold(counterLock_);
  return static_cast<double>(counterPpb_) / 1000.0;
}

SystemTime VirtualClock::LocalNow() {
  // local = UTC − bias, so a bias of −60 gives UTC plus one hour.
  return FromUs(FloorDiv(RealTimeNs(), 1000) - int64_t{biasMinutes_} * 60 * 1000000);
}

bool VirtualClock::UtcToLocal(const SystemTime& utc, SystemTime& local) {
  local = FromUs(ToUs(utc) - int64_t{biasMinutes_} * 60 * 1000000);
  return true;
}

void VirtualClock::Record(int64_t ns) {
  // Whole seconds are kept before the clock is set, so the log shows the rounded value.
  if (wholeSeconds_) ns = WholeSecondNs(ns);
  {
    std::lock_guard<std::mutex> hold(modelLock_);
    Integrate();
    systemNs_ = ns;
    // A setting replaces the clock outright, so a fraction from before it is dropped.
    residueNs_ = 0.0;
  }
  std::lock_guard<std::mutex> hold(settingsLock_);
  settings_.push_back(FromUs(FloorDiv(ns, 1000)));
  settingsNs_.push_back(ns);
  settingTimes_.push_back(monotonicUs_);
}

uint32_t VirtualClock::SetSystemTime(const SystemTime& utc) {
  if (failCode_ != 0) return failCode_;
  Record(ToUs(utc) * 1000);
  return 0;
}

uint32_t VirtualClock::SetRealTimeNs(int64_t utcNs) {
  // A clock whose settings step by 1 ms or more refuses nanosecond settings with kNotSupported,
  // before any fail code is checked.
  if (resolutionNs_ >= 1000000) return kNotSupported;
  if (failCode_ != 0) return failCode_;
  Record(utcNs);
  return 0;
}

uint32_t VirtualClock::AdjustRate(double ppm) {
  if (rateFailCode_ != 0) return rateFailCode_;
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  // Every correction is relative to this base, not added to the last one: with a base of 5 ppm,
  // AdjustRate(2) gives 7 ppm, then AdjustRate(−1) gives 4 ppm.
  if (!basePpm_) basePpm_ = steerPpm_;
  const double correction = std::clamp(ppm, -MaxRateAdjustmentPpm(), MaxRateAdjustmentPpm());
  // Held to whole units and to the limit in all, as adjtimex holds its word.
  const double limit = MaxRateAdjustmentPpm() * kUnitsPerPpm;
  steerPpm_ =
      std::clamp(std::round((*basePpm_ + correction) * kUnitsPerPpm), -limit, limit) / kUnitsPerPpm;
  // Records the clamped correction, not the resulting rate.
  rates_.push_back(correction);
  return 0;
}

uint32_t VirtualClock::ReadRate(ClockRate& rate) {
  std::lock_guard<std::mutex> hold(modelLock_);
  rate = ClockRate{static_cast<int64_t>(std::llround(steerPpm_ * kUnitsPerPpm)), false};
  return 0;
}

uint32_t VirtualClock::RestoreRate(const ClockRate& rate) {
  if (rateFailCode_ != 0) return rateFailCode_;
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  steerPpm_ = static_cast<double>(rate.units) / kUnitsPerPpm;
  // Clearing the base makes the next AdjustRate start again from the restored rate.
  basePpm_.reset();
  restorations_.push_back(rate);
  return 0;
}

void VirtualClock::SetSystemRate(int64_t units) {
  std::lock_guard<std::mutex> hold(modelLock_);
  Integrate();
  steerPpm_ = static_cast<double>(units) / kUnitsPerPpm;
  basePpm_.reset();
}

std::vector<ClockRate> VirtualClock::Restorations() const {
  std::lock_guard<std::mutex> hold(modelLock_);
  return restorations_;
}

std::vector<int64_t> VirtualClock::SettingTimes() const {
  std::lock_guard<std::mutex> hold(settingsLock_);
  return settingTimes_;
}

}  // namespace orlix::sim
