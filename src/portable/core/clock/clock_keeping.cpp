#include "core/clock/clock_keeping.h"

#include <cmath>
#include <cstdio>

#include "core/model/civil_time.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kNsPerMs = 1000000;

}  // namespace

ClockKeeping::ClockKeeping(Journal& journal, SystemClock& clock, const Settings& settings,
                           StatusWindowLink& statusWindow)
    : journal_(journal),
      clock_(clock),
      settings_(settings),
      statusWindow_(statusWindow),
      discipline_(journal, clock) {}

int64_t ClockKeeping::PpsOffsetNs() const {
  return PpsOffsetNsOf(settings_);
}

int64_t ClockKeeping::SinceEdgeNs(int64_t edgeCount) {
  const int64_t frequency = clock_.PerformanceFrequency();
  const int64_t ticks = clock_.PerformanceCounter() - edgeCount;
  if (frequency <= 0) return ticks * 1000;  // counted as microseconds
  return static_cast<int64_t>(static_cast<double>(ticks) * 1e9 / static_cast<double>(frequency));
}

bool ClockKeeping::UsedEdge(int64_t edgeCount, int64_t edgeUs, int64_t second, bool mayWrite) {
  // The counter and the clock are read together, as close to each other as
  // the calls allow.
  const int64_t sinceEdgeNs = SinceEdgeNs(edgeCount);
  const int64_t realNs = clock_.RealTimeNs();
  // After a sleep the time is new, as after a long loss: the loop lets go
  // and the next setting steps (the counter stood still, so the gap
  // between the pulses does not show it).
  const int64_t suspended = clock_.SuspendedMicroseconds();
  if (suspendedUs_ >= 0 && suspended - suspendedUs_ >= 1000000) discipline_.Stop();
  suspendedUs_ = suspended;
  // A stamp from the future or from long ago tells nothing about the edge.
  if (sinceEdgeNs < 0 || sinceEdgeNs >= kNsPerSecond) return discipline_.Steering();
  const int64_t offsetNs =
      ClockOffset::AtEdge(realNs, sinceEdgeNs, second * kNsPerSecond + PpsOffsetNs());
  offset_.Add(edgeUs, offsetNs, discipline_.CorrectionNs(edgeUs));
  if (statusWindow_.Exists()) statusWindow_.ShowClockOffset(offset_.Summary());

  if (settings_.Discipline.load() == 0 || !mayWrite || !discipline_.Steering()) return false;
  return discipline_.Update(edgeUs, offsetNs, offset_.DriftPpm()) ==
         ClockDiscipline::Result::kSteered;
}

uint32_t ClockKeeping::SetClock(int64_t edgeCount, int64_t edgeUs, int64_t second) {
  const int64_t sinceEdgeNs = std::max<int64_t>(SinceEdgeNs(edgeCount), 0);
  int64_t target = second * kNsPerSecond + PpsOffsetNs() + sinceEdgeNs;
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
  offset_.Stepped(target - before);
  if (settings_.Discipline.load() != 0) discipline_.Start(edgeUs, offset_.DriftPpm());
  return 0;
}

void ClockKeeping::JournalUpdate(bool steered) {
  if (offset_.Count() == 0) return;
  if (steered) {
    journal_.Trace(3, "%s: PC clock steered by %+.3f ppm, offset: %s", kThread,
                   discipline_.RatePpm(), offset_.Summary().c_str());
  } else {
    journal_.Trace(3, "%s: offset of the PC clock before the update: %s", kThread,
                   offset_.Summary().c_str());
  }
}

void ClockKeeping::Hold() {
  if (settings_.Discipline.load() == 0) return;
  const int64_t frequency = clock_.PerformanceFrequency();
  const int64_t count = clock_.PerformanceCounter();
  const int64_t nowUs =
      frequency > 0
          ? static_cast<int64_t>(static_cast<double>(count) * 1e6 / static_cast<double>(frequency))
          : count;
  discipline_.Hold(nowUs);
}

}  // namespace orlix
