#include "core/clock/pulse_handler.h"

#include <cstdio>
#include <limits>
#include <string>

#include "core/clock/add_one_second.h"
#include "platform/error_text.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";

// The error reported when there is no time to write (year 0): the setter is
// not called, so there is no error of its own to report.
constexpr uint32_t kNoTimeError = 0;

}  // namespace

PulseHandler::PulseHandler(Journal& journal, SystemClock& clock, const Settings& settings,
                           GnssData& gnss, StateChanger& state, StatusWindowLink& statusWindow,
                           TimeBroadcast& broadcast, const std::atomic<int>& internetTimeState,
                           PpsSecondCounter& ppsSecondCount, PulseState& pulse)
    : journal_(journal),
      clock_(clock),
      settings_(settings),
      gnss_(gnss),
      state_(state),
      statusWindow_(statusWindow),
      broadcast_(broadcast),
      internetTimeState_(internetTimeState),
      ppsSecondCount_(ppsSecondCount),
      pulse_(pulse) {}

void PulseHandler::Start() {
  pulse_.ResetPulseCount();
  const int64_t frequency = clock_.PerformanceFrequency();
  // A counter without a frequency would make every conversion divide by
  // zero; count it as microseconds instead.
  pulse_.ticksPerMicrosecond = frequency > 0 ? static_cast<double>(frequency) / 1000000.0 : 1.0;
}

int PulseHandler::FixDependentState() const {
  return gnss_.fix3D.load() ? kStateSynchronized : kStateGotTime;
}

int64_t PulseHandler::ToMicroseconds(int64_t count) const {
  return static_cast<int64_t>(static_cast<double>(count) / pulse_.ticksPerMicrosecond);
}

void PulseHandler::HandlePulse(int64_t edgeCount) {
  if (!(pulse_.ticksPerMicrosecond > 0.0)) Start();

  journal_.Trace(3, "%s: EVT CTS", kThread);

  // No usable receiver, or no valid time yet: nothing to put on the grid.
  if (gnss_.receiverSilent.load() || !gnss_.timeValid.load()) {
    journal_.Trace(3, "%s: GPS_SYNCHRO #4", kThread);
    if (gnss_.timeValid.load()) state_.ChangeState(FixDependentState());
    gnss_.timeReceived = false;
    gnss_.utcTime = SystemTime{};
    pulse_.ppsCount = 0;
    ppsSecondCount_.Clear();
    return;
  }

  const int64_t edgeUs = ToMicroseconds(edgeCount);
  if (pulse_.lastClockSetUs == 0) pulse_.lastClockSetUs = edgeUs;

  bool bounce = false;
  if (pulse_.previousEdgeCount != 0) {
    // In units of 10 µs. Saturated rather than wrapped: after hours without
    // a gated edge the distance no longer fits, and a wrapped value could
    // pass for a bounce or show as a negative delta.
    const double gap = static_cast<double>((edgeCount - pulse_.previousEdgeCount) / 10) /
                       pulse_.ticksPerMicrosecond;
    constexpr double kMaxGap = std::numeric_limits<int32_t>::max();
    const uint32_t gap10Us = gap >= kMaxGap ? static_cast<uint32_t>(kMaxGap)
                             : gap > 0.0    ? static_cast<uint32_t>(gap)
                                            : 0u;
    journal_.Trace(3, "%s: EV_CTS delta %d", kThread, static_cast<int>(gap10Us));
    bounce = gap10Us < kBounceLimit10Us;
  }
  pulse_.previousEdgeCount = edgeCount;
  if (bounce) {
    journal_.Trace(3, "%s: EV_CTS ignored", kThread);
    return;
  }

  bool rebound = false;
  if (!TimeRangeCheck(edgeUs, rebound)) {
    gnss_.timeReceived = false;
    pulse_.ppsCount = 0;
    ppsSecondCount_.Clear();
    journal_.Trace(3, "%s: GPS_SYNCHRO #3", kThread);
    state_.ChangeState(FixDependentState());
    return;
  }
  // A rebound is the reference pulse seen again, not the start of a new
  // second: counting it would advance the time a second early and could set
  // the clock a fraction of a second late. It is ignored like a bounce.
  if (rebound) {
    journal_.Trace(3, "%s: EV_CTS ignored", kThread);
    return;
  }

  ppsSecondCount_.AdvanceIfSeeded();

  // Pulses were lost since the last one on the grid: the time held may name
  // a second before them (when the receiver's sentence of a lost second was
  // lost too), and advancing it by one would set the clock seconds late.
  // This pulse keeps its place on the grid; the time waits for the
  // receiver's next sentence.
  if (pulse_.pulsesLost) {
    pulse_.pulsesLost = false;
    gnss_.timeReceived = false;
  }

  if (pulse_.ppsCount.load() < kPulsesBeforeUse) {
    pulse_.ppsCount.fetch_add(1);
    gnss_.timeReceived = false;
    journal_.Trace(3, "%s: GPS_SYNCHRO #1", kThread);
    state_.ChangeState(FixDependentState());
    return;
  }

  if (!gnss_.timeReceived.load()) {
    journal_.Trace(3, "%s: GPS_SYNCHRO #2", kThread);
    state_.ChangeState(FixDependentState());
    return;
  }

  // The decoders stored the second before this pulse; this pulse starts the
  // next one. timeReceived stays set so that a pulse without a new time in
  // between still moves on by one second.
  AddOneSecond(gnss_.utcTime);
  broadcast_.Send(gnss_.utcTime);

  if ((edgeUs - pulse_.lastClockSetUs) / 1000000 < kSecondsBetweenSettings) {
    journal_.Trace(3, "%s: Status unchanged (%d #PPS %d)", kThread, state_.CurrentState(),
                   pulse_.ppsCount.load());
    return;
  }

  journal_.Trace(3, "%s: GPS_SYNCHRO", kThread);
  state_.ChangeState(FixDependentState());

  // The host keeps its own time, or it can't be told whether it does.
  if (internetTimeState_.load() != 0) return;

  const SystemTime& utc = gnss_.utcTime;
  const uint32_t error = utc.wYear != 0 ? clock_.SetSystemTime(utc) : kNoTimeError;
  if (utc.wYear != 0 && error == 0) {
    pulse_.lastClockSetUs = edgeUs;
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d (UTC)", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    if (statusWindow_.Exists()) statusWindow_.ShowLastClockUpdate(text);
    journal_.Trace(1, "Windows Clock updated %s", text);
    return;
  }

  // lastClockSetUs stays: the next used pulse tries again.
  journal_.Trace(2, "ORLIX was unable to update the PC Clock with the GNSS time [cause %d (%s)]",
                 static_cast<int>(error), ErrorText(error).c_str());
  journal_.Trace(3, "ORLIX:Param %4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d-%3.3d", utc.wYear, utc.wMonth,
                 utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
}

bool PulseHandler::TimeRangeCheck(int64_t edgeUs, bool& rebound) {
  const int64_t accuracy = static_cast<int32_t>(settings_.PPSaccuracy.load());
  const int64_t reboundUs = static_cast<int32_t>(settings_.PPSrebound.load());
  int64_t& expected = pulse_.expectedPulseUs;
  int& failures = pulse_.timeRangeFailures;

  journal_.Trace(3, "Time range %lld cur %lld failure %d", static_cast<long long>(expected),
                 static_cast<long long>(edgeUs), failures);
  rebound = false;

  // No reference yet, or the grid has been lost: this edge is the new one.
  if (expected == 0 || failures >= kFailuresBeforeReseed) {
    expected = edgeUs;
    failures = 0;
    return false;
  }

  // One second after the reference.
  if (expected + kGridUs - accuracy <= edgeUs && edgeUs <= expected + kGridUs + accuracy) {
    expected = (edgeUs + expected + kGridUs) / 2;
    failures = 0;
    return true;
  }

  if (expected - reboundUs <= edgeUs && edgeUs <= expected + reboundUs) {
    rebound = true;
    return true;
  }

  // Pulses lost in between: move the reference on by whole seconds until
  // the edge no longer lies beyond the next one's window. Computed at once
  // rather than in a loop, since the gap may be hours.
  const int64_t beyond = edgeUs - (expected + kGridUs - accuracy);
  if (beyond > 0) expected += (beyond + kGridUs - 1) / kGridUs * kGridUs;

  if (expected - accuracy <= edgeUs && edgeUs <= expected + accuracy) {
    expected = (edgeUs + expected) / 2;
    failures = 0;
    if (beyond > 0) pulse_.pulsesLost = true;
    return true;
  }

  ++failures;
  journal_.Trace(3, "TimeRange DELTA TOO HIGH %lld ->failure %d",
                 static_cast<long long>(edgeUs - expected - kGridUs), failures);
  expected = edgeUs;
  return false;
}

}  // namespace orlix
