#include "core/clock/clock_keeping.h"

#include <cmath>
#include <cstdio>

#include "core/model/civil_time.h"
#include "seams/nanoseconds.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
constexpr int64_t kNsPerMs = 1000000;

// Counter counts to nanoseconds without overflow for any frequency up to
// several GHz and any distance the pulse handling sees.
int64_t CountsToNs(int64_t counts, int64_t frequency) {
  if (frequency <= 0) return counts * 1000;  // taken as microseconds
  const int64_t seconds = counts / frequency;
  const int64_t rest = counts % frequency;
  return seconds * kNsPerSecond + rest * kNsPerSecond / frequency;
}

}  // namespace

ClockKeeping::ClockKeeping(Journal& journal, SystemClock& clock, const Settings& settings,
                           StatusWindowLink& statusWindow)
    : journal_(journal),
      clock_(clock),
      settings_(settings),
      statusWindow_(statusWindow),
      discipline_(journal, clock) {}

int64_t ClockKeeping::SinceEdgeNs(int64_t edgeCount) {
  const int64_t frequency = clock_.PerformanceFrequency();
  const int64_t ticks = clock_.PerformanceCounter() - edgeCount;
  if (frequency <= 0) return ticks * 1000;  // counted as microseconds
  return static_cast<int64_t>(static_cast<double>(ticks) * 1e9 / static_cast<double>(frequency));
}

void ClockKeeping::TakeOffsetSetting() {
  const int64_t offsetNs = settings_.PPSOffset.load();
  const std::optional<int64_t> before = offsetInUseNs_;
  offsetInUseNs_ = offsetNs;
  if (!before || *before == offsetNs) return;
  const int64_t changeNs = offsetNs - *before;
  // Every offset from now on reads changeNs lower although the clock did
  // not move: to the drift fit that is a step of -changeNs.
  offset_.Stepped(-changeNs);
  if (changeNs <= kOffsetStepNs && changeNs >= -kOffsetStepNs) return;  // steered out
  // Not for the loop: integrated, a jump of the reference would wind its
  // frequency up, and slewed it would leave the clock off for seconds.
  const bool steering = discipline_.Steering();
  discipline_.Stop();
  journal_.Trace(3, "%s: PPSOffset moved by %+.3f ms: %s", kThread,
                 static_cast<double>(changeNs) / 1e6,
                 steering ? "the clock is stepped at the next setting, not steered"
                          : "the next setting steps the clock");
}

bool ClockKeeping::UsedEdge(int64_t edgeCount, int64_t edgeUs, int64_t second, bool mayWrite) {
  TakeOffsetSetting();
  // The clock between two counter readings, taken as read half-way between
  // them, so that the time the reading takes does not bias it.
  const int64_t before = clock_.PerformanceCounter();
  const int64_t realNs = clock_.RealTimeNs();
  const int64_t after = clock_.PerformanceCounter();
  const int64_t sinceEdgeNs =
      CountsToNs(before + (after - before) / 2 - edgeCount, clock_.PerformanceFrequency());
  edgeSystemNs_.reset();
  // After a sleep the time is new, as after a long loss: the loop lets go
  // and the next setting steps (the counter stood still, so the gap
  // between the pulses does not show it).
  const int64_t suspended = clock_.SuspendedMicroseconds();
  if (suspendedUs_ >= 0 && suspended - suspendedUs_ >= 1000000) discipline_.Stop();
  suspendedUs_ = suspended;
  // A stamp from the future or from long ago tells nothing about the edge.
  if (sinceEdgeNs < 0 || sinceEdgeNs >= kNsPerSecond) return discipline_.Steering();
  edgeSystemNs_ = realNs - sinceEdgeNs;
  const int64_t offsetNs = ClockOffset::AtEdge(realNs, sinceEdgeNs, EdgeTimeNs(settings_, second));
  offset_.Add(edgeUs, offsetNs, discipline_.CorrectionNs(edgeUs));
  PublishFigures();
  if (statusWindow_.Exists()) statusWindow_.ShowClockOffset(OffsetLine());

  if (settings_.Discipline.load() == 0 || !mayWrite || !discipline_.Steering()) return false;
  return discipline_.Update(edgeUs, offsetNs, offset_.DriftPpm()) ==
         ClockDiscipline::Result::kSteered;
}

uint32_t ClockKeeping::SetClock(int64_t edgeCount, int64_t edgeUs, int64_t second) {
  const int64_t sinceEdgeNs = std::max<int64_t>(SinceEdgeNs(edgeCount), 0);
  int64_t target = EdgeTimeNs(settings_, second) + sinceEdgeNs;
  const int64_t before = clock_.RealTimeNs();
  uint32_t error;
  if (clock_.SettingResolutionNs() < kNsPerMs) {
    error = clock_.SetRealTimeNs(target);
  } else {
    // Whole milliseconds: the nearest one, so that a delay of half a
    // millisecond or more is written as one.
    int64_t ms = target / kNsPerMs;
    int64_t rest = target % kNsPerMs;
    if (rest < 0) {
      rest += kNsPerMs;
      --ms;
    }
    if (rest >= kNsPerMs / 2) ++ms;
    target = ms * kNsPerMs;
    int64_t seconds = ms / 1000;
    int64_t milliseconds = ms % 1000;
    if (milliseconds < 0) {
      milliseconds += 1000;
      --seconds;
    }
    error = clock_.SetSystemTime(FromUnixSeconds(seconds, static_cast<uint16_t>(milliseconds)));
  }
  if (error != 0) return error;
  settingsMade_.fetch_add(1);
  offset_.Stepped(target - before);
  PublishFigures();
  if (settings_.Discipline.load() != 0) discipline_.Start(edgeUs, offset_.DriftPpm());
  return 0;
}

void ClockKeeping::PublishFigures() {
  OffsetFigures figures;
  figures.count = offset_.Count();
  figures.lastNs = offset_.LastNs();
  figures.meanNs = offset_.MeanNs();
  figures.rmsNs = offset_.RmsNs();
  figures.driftPpm = offset_.DriftPpm();
  figures.jitterNs = jitter_.JitterNs();
  std::lock_guard<std::mutex> hold(figuresLock_);
  figures_ = figures;
}

ClockKeeping::OffsetFigures ClockKeeping::Figures() const {
  std::lock_guard<std::mutex> hold(figuresLock_);
  return figures_;
}

void ClockKeeping::JournalUpdate(bool steered) {
  if (offset_.Count() == 0) return;
  if (steered) {
    journal_.Trace(3, "%s: PC clock steered by %+.3f ppm, offset: %s", kThread,
                   discipline_.RatePpm(), OffsetLine().c_str());
  } else {
    journal_.Trace(3, "%s: offset of the PC clock before the update: %s", kThread,
                   OffsetLine().c_str());
  }
}

void ClockKeeping::Hold() {
  if (keeper_ != nullptr) keeper_->Tick();
  const bool disciplined = settings_.Discipline.load() != 0;
  // Switched off while steering: the rate goes back to the one found.
  if (!disciplined && (keeper_ == nullptr || !keeper_->Changed())) return;
  const int64_t frequency = clock_.PerformanceFrequency();
  const int64_t count = clock_.PerformanceCounter();
  const int64_t nowUs =
      frequency > 0
          ? static_cast<int64_t>(static_cast<double>(count) * 1e6 / static_cast<double>(frequency))
          : count;
  if (disciplined) {
    discipline_.Hold(nowUs);
  } else {
    discipline_.Release(nowUs);
  }
}

}  // namespace orlix
