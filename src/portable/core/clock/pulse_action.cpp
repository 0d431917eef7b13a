#include "core/clock/pulse_action.h"

#include <cstdio>

#include "seams/error_text.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
// The error reported when there is no time to write (year 0): the setter is
// not called, so there is no error of its own to report.
constexpr uint32_t kNoTimeError = 0;

}  // namespace

PulseAction::PulseAction(Journal& journal, SystemClock& clock, const Settings& settings,
                         const GnssData& gnss, StateChanger& state, StatusWindowLink& statusWindow,
                         ClockStatusLine& status, TimeBroadcast& broadcast,
                         const std::atomic<int>& internetTimeState,
                         const std::atomic<int>& ppsCount)
    : journal_(journal),
      gnss_(gnss),
      state_(state),
      status_(status),
      broadcast_(broadcast),
      internetTimeState_(internetTimeState),
      ppsCount_(ppsCount),
      keeping_(journal, clock, settings, statusWindow) {}

int PulseAction::FixDependentState() const {
  return gnss_.fix3D.load() ? kStateSynchronized : kStateGotTime;
}

void PulseAction::Act(int64_t edgeCount, int64_t edgeUs, const UtcLabel& label) {
  const SystemTime utc = TimeOf(label);
  // The NTP server this program feeds keeps the clock: neither stepped nor
  // steered here.
  const bool serverKeepsClock = feed_ != nullptr && feed_->ServerKeepsClock();
  // The clock's offset at this edge, and the loop's turn when it steers.
  const bool steering = keeping_.UsedEdge(edgeCount, edgeUs, label.seconds,
                                          internetTimeState_.load() == 0 && !serverKeepsClock);
  broadcast_.Send(utc);
  // The feeds send the offset measurement's own reading of the clock; an
  // edge whose stamp told nothing is not fed.
  if (const auto atEdge = keeping_.SystemTimeAtEdgeNs(); feed_ != nullptr && atEdge)
    feed_->Feed(*atEdge, label.seconds);

  if ((edgeUs - lastClockSetUs_) / 1000000 < kSecondsBetweenSettings) {
    journal_.Trace(3, "%s: Status unchanged (%d #PPS %d)", kThread, state_.CurrentState(),
                   ppsCount_.load());
    return;
  }

  journal_.Trace(3, "%s: GPS_SYNCHRO", kThread);
  state_.ChangeState(FixDependentState());

  if (serverKeepsClock) return;
  // The host keeps its own time, or it can't be told whether it does.
  if (internetTimeState_.load() != 0) return;

  // Steered rather than stepped: the rate was set at this pulse already.
  // The time written is the second's start plus the time since the edge.
  const uint32_t error = steering         ? 0
                         : utc.wYear != 0 ? keeping_.SetClock(edgeCount, edgeUs, label.seconds)
                                          : kNoTimeError;
  if (utc.wYear != 0 && error == 0) {
    lastClockSetUs_ = edgeUs;
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d (UTC)", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    // The field and the level-1 line tell when the clock was last written:
    // a steered pulse writes nothing, so they keep the last step's time.
    if (steering) {
      status_.ClearReason();
    } else {
      status_.Set(text);
      journal_.Trace(1, "Windows Clock updated %s", text);
    }
    keeping_.JournalUpdate(steering);
    return;
  }

  // lastClockSetUs stays: the next used pulse tries again.
  journal_.Trace(2, "ORLIX was unable to update the PC Clock with the GNSS time [cause %d (%s)]",
                 static_cast<int>(error), ErrorText(error).c_str());
  journal_.Trace(3, "ORLIX:Param %4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d-%3.3d", utc.wYear, utc.wMonth,
                 utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
}

}  // namespace orlix
