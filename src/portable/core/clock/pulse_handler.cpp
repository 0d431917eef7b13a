/*
 * Passes each CTS change through the gate, the grid, the second label and the action in that
 * order, stopping at the first stage that refuses the edge and reporting the phase it reached. The
 * handler owns the counter scale and the status line that the stages share. Other threads may ask
 * for a restart, but they only set request bits and zero the shared count. The receive thread does
 * the reset itself at its next edge, so the stages' own state is only ever touched from that
 * thread.
 */
#include "core/clock/pulse_handler.h"

namespace orlix {

namespace {
constexpr const char* kThread = "Thread[CRF]";
}  // namespace

PulseHandler::PulseHandler(Journal& journal, SystemClock& clock, const Settings& settings,
                           GnssData& gnss, StateChanger& state, StatusWindowLink& statusWindow,
                           TimeBroadcast& broadcast, const std::atomic<int>& internetTimeState,
                           PulseState& pulse)
    : journal_(journal),
      clock_(clock),
      settings_(settings),
      gnss_(gnss),
      state_(state),
      pulse_(pulse),
      status_(statusWindow),
      gate_(journal, clock, settings),
      grid_(journal, settings, status_, pulse.ppsCount),
      label_(journal, gnss, status_, grid_, scale_),
      action_(journal, clock, settings, gnss, state, statusWindow, status_, broadcast,
              internetTimeState, pulse.ppsCount) {}

void PulseHandler::Start() {
  scale_.Take(clock_.PerformanceFrequency());
  ResetPulseCount();
}

void PulseHandler::ResetPulseCount() {
  grid_.RestartCount();
  label_.Reset();
  gate_.ForgetLevels();
  action_.keeping().ForgetEdges();
}

// No prediction is given until the scale is known, five pulses are counted, a reference exists and
// no restart is pending. With PPSEdge automatic, the level after the on-time edge is taken as the
// opposite of the level the line rests at longest.
bool PulseHandler::NextOnTimeEdge(int64_t& referenceCount, int64_t& periodCount, int& level) const {
  if (!scale_.Known() || grid_.Counted() < PulseGrid::kPulsesBeforeUse ||
      grid_.expectedPulseUs() == 0 || restartRequest_.load() != 0)
    return false;
  switch (settings_.PPSEdge.load()) {
    case kEdgeRising:
      level = kLevelHigh;
      break;
    case kEdgeFalling:
      level = kLevelLow;
      break;
    case kEdgeAuto:
      if (gate_.LongLevel() != kLevelLow && gate_.LongLevel() != kLevelHigh) return false;
      level = 1 - gate_.LongLevel();
      break;
    default:
      return false;  // both edges start a second: no one level to wait for
  }
  // The grid's reference is converted from microseconds back to counter ticks. The period is one
  // second of ticks rounded to the nearest, for example 10000000 at 10 ticks a microsecond.
  referenceCount = static_cast<int64_t>(static_cast<double>(grid_.expectedPulseUs()) *
                                        scale_.ticksPerMicrosecond);
  periodCount = static_cast<int64_t>(scale_.ticksPerMicrosecond * 1000000.0 + 0.5);
  return true;
}

void PulseHandler::RequestRestart(bool edgeMoved) {
  // fetch_or merges every request made before the next edge, so an edgeMoved request (bits 0 and
  // 1) is not lost to a later plain one.
  restartRequest_.fetch_or(edgeMoved ? 3u : 1u);
  // What the supervisor and the windows read sees the restart at once; the
  // receive thread's own state is its own to reset.
  pulse_.ppsCount.store(0);
}

void PulseHandler::Restart(bool edgeMoved) {
  StartOver();
  gate_.ForgetLevels();
  // Only when the on-time edge may have moved does the loop let go, so the next setting steps
  // instead of steering across a pulse's width.
  if (edgeMoved) action_.keeping().LetGo();
  journal_.Trace(3, "%s: pulse settings changed: the pulses are counted afresh", kThread);
}

void PulseHandler::Phase(const char* line) {
  journal_.Trace(3, "%s: %s", kThread, line);
  state_.ChangeState(action_.FixDependentState());
}

void PulseHandler::StartOver() {
  grid_.Drop();
  action_.keeping().ForgetEdges();
  gate_.ForgetPreviousEdge();
  label_.Reset();
  gnss_.timeReceived = false;
}

void PulseHandler::HandlePulse(int64_t edgeCount, int level) {
  // Stored before any early return, so the age the metrics read counts every edge, even ignored
  // ones.
  lastEdgeCount_.store(edgeCount, std::memory_order_relaxed);
  if (!scale_.Known()) Start();
  // exchange(0) takes and clears every pending request in one step; bit 1 tells whether the edge
  // moved.
  if (const unsigned request = restartRequest_.exchange(0); request != 0)
    Restart((request & 2u) != 0);
  journal_.Trace(3, "%s: EVT CTS", kThread);
  const int64_t edgeUs = scale_.ToMicroseconds(edgeCount);

  bool reversed = false;
  const EdgeGate::Edge edge = gate_.Classify(edgeUs, level, reversed);
  if (reversed) StartOver();

  // No usable receiver, or no valid time yet: nothing to put on the grid.
  if (gnss_.receiverSilent.load() || !gnss_.timeValid.load()) {
    journal_.Trace(3, "%s: GPS_SYNCHRO #4", kThread);
    // Reached with valid time only when the receiver is silent; the fix-dependent state is still
    // reported then.
    if (gnss_.timeValid.load()) state_.ChangeState(action_.FixDependentState());
    grid_.RestartCount();
    label_.NoTime();
    return;
  }
  // Any edge with a valid time, on-time or not, may start the 15 s before the first setting.
  action_.SeedSettingTime(edgeUs);

  // The other edge of the pulse, an edge not judged yet, or a bounce.
  if (edge != EdgeGate::Edge::kOnTime) return journal_.Trace(3, "%s: EV_CTS ignored", kThread);
  if (gate_.Slept()) StartOver();
  if (gate_.Bounce(edgeCount, scale_.ticksPerMicrosecond))
    return journal_.Trace(3, "%s: EV_CTS ignored", kThread);

  const PulseGrid::Result onGrid = grid_.Judge(edgeUs);
  if (onGrid.verdict == PulseGrid::Verdict::kOff) {
    label_.EdgeOffGrid(edgeUs);
    return Phase("GPS_SYNCHRO #3");
  }
  // The reference pulse seen again, not the start of a new second:
  // counting it would advance the time a second early.
  if (onGrid.verdict == PulseGrid::Verdict::kRebound)
    return journal_.Trace(3, "%s: EV_CTS ignored", kThread);

  action_.keeping().AcceptedEdge(edgeCount);
  label_.EdgeOnGrid(edgeUs, onGrid.pulsesLost);
  // Counted only after the edge has been given to the keeping and the label, which may have
  // restarted the count.
  if (grid_.Count() == PulseGrid::Verdict::kCounting) {
    label_.Counting();
    return Phase("GPS_SYNCHRO #1");
  }
  switch (label_.Judge(edgeUs)) {
    case SecondLabel::Use::kWaiting:
    case SecondLabel::Use::kRefused:
      return Phase("GPS_SYNCHRO #2");
    case SecondLabel::Use::kHeld:
      return journal_.Trace(3, "%s: Status unchanged (%d #PPS %d)", kThread, state_.CurrentState(),
                            pulse_.ppsCount.load());
    case SecondLabel::Use::kWrite:
      return action_.Act(edgeCount, edgeUs, label_.Label());
  }
}

}  // namespace orlix
