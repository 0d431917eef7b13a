#include "core/clock/pulse_handler.h"

#include <cstdio>
#include <limits>
#include <string>

#include "core/clock/add_one_second.h"
#include "seams/error_text.h"

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";

// The error reported when there is no time to write (year 0): the setter is
// not called, so there is no error of its own to report.
constexpr uint32_t kNoTimeError = 0;

int64_t RoundToSeconds(int64_t microseconds) {
  const int64_t shifted = microseconds + PulseHandler::kGridUs / 2;
  int64_t seconds = shifted / PulseHandler::kGridUs;
  if (shifted % PulseHandler::kGridUs < 0) --seconds;
  return seconds;
}

void FormatUtc(const SystemTime& t, char (&text)[64]) {
  std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
}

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
      pulse_(pulse),
      keeping_(journal, clock, settings, statusWindow) {}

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

void PulseHandler::HandlePulse(int64_t edgeCount, int level) {
  if (!(pulse_.ticksPerMicrosecond > 0.0)) Start();

  journal_.Trace(3, "%s: EVT CTS", kThread);
  const bool onTime = IsOnTimeEdge(level);

  // No usable receiver, or no valid time yet: nothing to put on the grid.
  if (gnss_.receiverSilent.load() || !gnss_.timeValid.load()) {
    journal_.Trace(3, "%s: GPS_SYNCHRO #4", kThread);
    if (gnss_.timeValid.load()) state_.ChangeState(FixDependentState());
    gnss_.timeReceived = false;
    gnss_.utcTime = SystemTime{};
    pulse_.ppsCount = 0;
    ppsSecondCount_.Clear();
    DropCarriedTime();
    return;
  }

  const int64_t edgeUs = ToMicroseconds(edgeCount);
  if (pulse_.lastClockSetUs == 0) pulse_.lastClockSetUs = edgeUs;

  // The other edge of the pulse: the line going back, not a new second.
  if (!onTime) {
    journal_.Trace(3, "%s: EV_CTS ignored", kThread);
    return;
  }

  CheckSuspend();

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

  // How far the edge lies from the grid of the reference, for the notice
  // of pulses that keep failing the check.
  // Not against a reference that was only just seeded: that may have been
  // the other edge of a pulse.
  const int64_t reference = pulse_.expectedPulseUs;
  const bool seeding = reference == 0 || pulse_.timeRangeFailures >= kFailuresBeforeReseed;
  const bool measured = !seeding && !referenceIsSeed_;
  referenceIsSeed_ = seeding;
  int64_t distance = measured ? (edgeUs - reference) % kGridUs : 0;
  if (distance < 0) distance += kGridUs;
  if (distance > kGridUs / 2) distance -= kGridUs;

  bool rebound = false;
  if (!TimeRangeCheck(edgeUs, rebound)) {
    gnss_.timeReceived = false;
    pulse_.ppsCount = 0;
    ppsSecondCount_.Clear();
    // A time carried across an edge off the grid can't be trusted, nor
    // can a sentence placed against it.
    DropCarriedTime();
    pulse_.lastJudgedEdgeUs = edgeUs;
    pulse_.seenTimeSerial = gnss_.timeSerial.load();
    NoteGridRejection(distance, measured);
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

  TakeSentence(edgeUs);
  pulse_.lastJudgedEdgeUs = edgeUs;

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
  // Five on the grid in a row: whatever the pulses did before is over.
  pulse_.gridRejections = 0;
  pulse_.gridSpreadUs = 0;
  gridNoticeGiven_ = false;

  if (!gnss_.timeReceived.load()) {
    journal_.Trace(3, "%s: GPS_SYNCHRO #2", kThread);
    state_.ChangeState(FixDependentState());
    return;
  }

  // The time the pulses carry to this one, and whether it may be used.
  Refusal refusal = Refusal::kNone;
  const PulseState::CarriedTime& carried = pulse_.carried;
  UtcLabel label;
  if (gnss_.timeMarkedInvalid.load()) {
    refusal = Refusal::kReceiverInvalid;
  } else if (gnss_.utcOffsetUnknown.load()) {
    refusal = Refusal::kUtcOffsetUnknown;
  } else if (pulse_.onTimeSentences >= 0 && pulse_.onTimeSentences < kOnTimeSentencesToTrust) {
    refusal = Refusal::kLate;
  } else if (carried.edgeUs == 0 || !carried.confirmed) {
    refusal = Refusal::kUnconfirmed;
  } else {
    // By the whole seconds between the edges, not by one: a pulse lost
    // together with its sentence must not leave the time a second behind.
    label = Advance(carried.label, RoundToSeconds(edgeUs - carried.edgeUs));
  }
  if (refusal != Refusal::kNone) {
    char text[64];
    FormatUtc(TimeOf(label), text);
    switch (refusal) {
      case Refusal::kReceiverInvalid:
        DropCarriedTime();
        Refuse(refusal, "the receiver marks its time as not valid: clock not set",
               "receiver time not valid");
        break;
      case Refusal::kUtcOffsetUnknown:
        DropCarriedTime();
        Refuse(refusal, "GPS time without its UTC offset: clock not set", "UTC offset unknown");
        break;
      case Refusal::kLate: {
        char line[160];
        std::snprintf(line, sizeof line,
                      "time sentences arrive %lld ms after the pulse: their second is ambiguous, "
                      "clock not set",
                      static_cast<long long>(pulse_.lastSentenceOffsetUs / 1000));
        Refuse(refusal, line, "time sentences too late");
        break;
      }
      default:
        Refuse(refusal, "", "");
        break;
    }
    journal_.Trace(3, "%s: GPS_SYNCHRO #2", kThread);
    state_.ChangeState(FixDependentState());
    return;
  }

  // The decoders stored the second before this pulse (or earlier); this
  // pulse starts the one the carried time names now. timeReceived stays set
  // so that a pulse without a new time in between still moves on.
  gnss_.utcTime = TimeOf(label);
  if (NearPossibleLeapSecond(label)) {
    // Sentences give no warning of a leap second: a time carried across
    // one that went unannounced is a second off. Nothing is written nor
    // broadcast at the moments one can occur.
    char text[64];
    FormatUtc(gnss_.utcTime, text);
    Refuse(
        Refusal::kLeapSecond,
        std::string("no clock setting from 23:59:58 to 00:00:02 UTC, a leap second may occur (") +
            text + ")",
        "possible leap second");
    journal_.Trace(3, "%s: Status unchanged (%d #PPS %d)", kThread, state_.CurrentState(),
                   pulse_.ppsCount.load());
    return;
  }
  EndRefusal();
  // The NTP server this program feeds keeps the clock: neither stepped nor
  // steered here.
  const bool serverKeepsClock = feed_ != nullptr && feed_->ServerKeepsClock();
  // The clock's offset at this edge, and the loop's turn when it steers.
  const bool steering = keeping_.UsedEdge(edgeCount, edgeUs, label.seconds,
                                          internetTimeState_.load() == 0 && !serverKeepsClock);
  broadcast_.Send(gnss_.utcTime);
  // The feeds send the offset measurement's own reading of the clock; an
  // edge whose stamp told nothing is not fed.
  if (const auto atEdge = keeping_.SystemTimeAtEdgeNs(); feed_ != nullptr && atEdge)
    feed_->Feed(*atEdge, label.seconds);

  if ((edgeUs - pulse_.lastClockSetUs) / 1000000 < kSecondsBetweenSettings) {
    journal_.Trace(3, "%s: Status unchanged (%d #PPS %d)", kThread, state_.CurrentState(),
                   pulse_.ppsCount.load());
    return;
  }

  journal_.Trace(3, "%s: GPS_SYNCHRO", kThread);
  state_.ChangeState(FixDependentState());

  if (serverKeepsClock) return;
  // The host keeps its own time, or it can't be told whether it does.
  if (internetTimeState_.load() != 0) return;

  const SystemTime& utc = gnss_.utcTime;
  // Steered rather than stepped: the rate was set at this pulse already.
  // The time written is the second's start plus the time since the edge.
  const uint32_t error = steering         ? 0
                         : utc.wYear != 0 ? keeping_.SetClock(edgeCount, edgeUs, label.seconds)
                                          : kNoTimeError;
  if (utc.wYear != 0 && error == 0) {
    pulse_.lastClockSetUs = edgeUs;
    char text[64];
    std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d (UTC)", utc.wYear,
                  utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    lastClockText_ = text;
    statusShowsRefusal_ = false;
    if (statusWindow_.Exists()) statusWindow_.ShowLastClockUpdate(text);
    if (!steering) journal_.Trace(1, "Windows Clock updated %s", text);
    keeping_.JournalUpdate(steering);
    return;
  }

  // lastClockSetUs stays: the next used pulse tries again.
  journal_.Trace(2, "ORLIX was unable to update the PC Clock with the GNSS time [cause %d (%s)]",
                 static_cast<int>(error), ErrorText(error).c_str());
  journal_.Trace(3, "ORLIX:Param %4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d-%3.3d", utc.wYear, utc.wMonth,
                 utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
}

bool PulseHandler::IsOnTimeEdge(int level) {
  const int previous = pulse_.lastCtsLevel;
  if (level != kLevelUnknown) pulse_.lastCtsLevel = level;
  const uint32_t edge = settings_.PPSEdge.load();
  if (level == kLevelUnknown || edge == kEdgeBoth) return true;
  const int onTimeLevel = edge == kEdgeFalling ? kLevelLow : kLevelHigh;
  // The line found at the level it had before moved twice in one wake-up:
  // a pulse narrower than the wait, whose on-time edge is in it.
  return level == onTimeLevel || (previous == level);
}

bool PulseHandler::CheckSuspend() {
  const int64_t suspended = clock_.SuspendedMicroseconds();
  const int64_t slept = suspended - pulse_.suspendedUs;
  if (!suspendSeen_ || slept >= kGridUs) pulse_.suspendedUs = suspended;
  if (!suspendSeen_) {
    suspendSeen_ = true;
    return false;
  }
  // The two clocks behind the figure may wander by a tick; no PC sleeps
  // for less than a second.
  if (slept < kGridUs) {
    if (slept < 0) pulse_.suspendedUs = suspended;
    return false;
  }
  // The counter stood still while the PC slept: the grid and the time the
  // pulses carry are off by the length of the sleep. Start over, as after a
  // long silence.
  journal_.Trace(2, "%s: the PC was suspended for %lld ms: pulse grid and carried time dropped",
                 kThread, static_cast<long long>(slept / 1000));
  pulse_.expectedPulseUs = 0;
  pulse_.timeRangeFailures = 0;
  pulse_.previousEdgeCount = 0;
  pulse_.ppsCount = 0;
  ppsSecondCount_.Clear();
  gnss_.timeReceived = false;
  DropCarriedTime();
  pulse_.lastJudgedEdgeUs = 0;
  pulse_.seenTimeSerial = gnss_.timeSerial.load();
  return true;
}

void PulseHandler::NoteGridRejection(int64_t distanceUs, bool measured) {
  ++pulse_.gridRejections;
  if (measured) {
    const int64_t magnitude = distanceUs < 0 ? -distanceUs : distanceUs;
    if (magnitude > pulse_.gridSpreadUs) pulse_.gridSpreadUs = magnitude;
  }
  if (gridNoticeGiven_ || pulse_.gridRejections < kGridRejectionsBeforeNotice) return;
  gridNoticeGiven_ = true;
  // A PPSaccuracy as wide as the largest distance seen, rounded up to
  // half a millisecond, would have taken these pulses.
  const int64_t wouldAccept = (pulse_.gridSpreadUs + 499) / 500 * 500;
  journal_.Trace(2,
                 "%s: pulses keep missing the one-second grid, off by up to %lld us "
                 "(PPSaccuracy %u): PPSaccuracy %lld would accept them",
                 kThread, static_cast<long long>(pulse_.gridSpreadUs),
                 static_cast<unsigned>(settings_.PPSaccuracy.load()),
                 static_cast<long long>(wouldAccept));
  char status[96];
  std::snprintf(status, sizeof status, "pulses off the grid by up to %lld us",
                static_cast<long long>(pulse_.gridSpreadUs));
  ShowStatus(status);
}

void PulseHandler::TakeSentence(int64_t edgeUs) {
  const uint32_t serial = gnss_.timeSerial.load();
  if (serial == pulse_.seenTimeSerial) return;
  pulse_.seenTimeSerial = serial;

  // The receiver's own word on its time comes first.
  if (gnss_.timeMarkedInvalid.load() || gnss_.utcOffsetUnknown.load()) {
    DropCarriedTime();
    return;
  }

  // Which second the sentence names: the one begun by the last edge that
  // was judged before it arrived, or a later one when pulses were lost.
  const int64_t previous = pulse_.lastJudgedEdgeUs;
  if (previous == 0) return;
  int64_t within = 0;
  int64_t secondStart = 0;
  if (gnss_.timeArrivalCount != 0) {
    const int64_t offset = ToMicroseconds(gnss_.timeArrivalCount) - previous;
    if (offset < 0) return;  // stored before that edge: no longer placeable
    within = offset % kGridUs;
    secondStart = previous + offset / kGridUs * kGridUs;
  } else {
    // Not stamped (a replayed time): taken as the second just before this
    // pulse.
    secondStart = previous + (RoundToSeconds(edgeUs - previous) - 1) * kGridUs;
    if (secondStart < previous) secondStart = previous;
  }
  pulse_.lastSentenceOffsetUs = within;
  if (within > kLatestSentenceUs || secondStart + kGridUs / 2 > edgeUs) {
    // So late that it may belong to the pulse after the one it follows.
    pulse_.onTimeSentences = 0;
    DropCarriedTime();
    char line[160];
    std::snprintf(line, sizeof line,
                  "time sentences arrive %lld ms after the pulse: their second is ambiguous, "
                  "clock not set",
                  static_cast<long long>(within / 1000));
    Refuse(Refusal::kLate, line, "time sentences too late");
    return;
  }
  if (pulse_.onTimeSentences >= 0 && ++pulse_.onTimeSentences >= kOnTimeSentencesToTrust) {
    pulse_.onTimeSentences = -1;
  }

  const std::optional<UtcLabel> named = LabelOf(gnss_.utcTime);
  char text[64];
  FormatUtc(gnss_.utcTime, text);
  if (!named) {
    DropCarriedTime();
    Refuse(Refusal::kImplausible, std::string("GNSS time ") + text + " refused: no such second",
           "implausible time");
    return;
  }
  UtcLabel label = *named;
  const PlausibleTime plausible = window_.Check(label.seconds);
  switch (plausible.verdict) {
    case PlausibleTime::Verdict::kInside:
      correctionNoticed_ = false;
      break;
    case PlausibleTime::Verdict::kCorrected: {
      label.seconds = plausible.seconds;
      if (!correctionNoticed_) {
        correctionNoticed_ = true;
        char corrected[64];
        FormatUtc(TimeOf(label), corrected);
        journal_.Trace(2, "%s: GNSS time %s is %lld weeks early (GPS week rollover): %s is used",
                       kThread, text, static_cast<long long>(plausible.weeksAdded), corrected);
      }
      break;
    }
    case PlausibleTime::Verdict::kTooEarly:
    case PlausibleTime::Verdict::kTooLate: {
      char line[192];
      char bound[64];
      FormatUtc(
          FromUnixSeconds(plausible.verdict == PlausibleTime::Verdict::kTooEarly ? window_.First()
                                                                                 : window_.Last()),
          bound);
      std::snprintf(line, sizeof line, "GNSS time %s refused: %s %s", text,
                    plausible.verdict == PlausibleTime::Verdict::kTooEarly
                        ? "before this program was built, earlier than"
                        : "later than",
                    bound);
      // It disagrees with any time the pulses carry as well.
      if (pulse_.carried.confirmed) {
        pulse_.ppsCount = 0;
        ppsSecondCount_.Clear();
      }
      DropCarriedTime();
      Refuse(Refusal::kImplausible, line, "implausible time");
      return;
    }
  }

  PulseState::CarriedTime& carried = pulse_.carried;
  int64_t pulses = 0;
  UtcLabel predicted;
  const bool agrees = AgreesWithCarried(label, secondStart, pulses, predicted);
  if (carried.confirmed && !agrees) {
    // A sentence that disagrees with the pulses: either is wrong, and
    // nothing tells which. Start over as when pulses and reports of a TSIP
    // receiver disagree.
    // (A TSIP receiver's own check may have said so and dropped the count
    // already.)
    const long long pps = predicted.seconds;
    const long long gnss = label.seconds;
    if (pulse_.ppsCount.load() != 0) {
      journal_.Trace(2, "%lld PPS %lld - GNSS %lld", pps - gnss, pps, gnss);
    }
    pulse_.ppsCount = 0;
    ppsSecondCount_.Clear();
    carried = PulseState::CarriedTime{label, secondStart, false};
    return;
  }
  // A confirmed time stays confirmed by each sentence that agrees; a
  // candidate becomes confirmed by the sentence one second after it.
  const bool confirmed = agrees && (carried.confirmed || pulses == 1);
  carried = PulseState::CarriedTime{label, secondStart, confirmed};
}

bool PulseHandler::AgreesWithCarried(const UtcLabel& label, int64_t edgeUs, int64_t& pulses,
                                     UtcLabel& predicted) const {
  const PulseState::CarriedTime& carried = pulse_.carried;
  if (carried.edgeUs == 0) return false;
  pulses = RoundToSeconds(edgeUs - carried.edgeUs);
  predicted = Advance(carried.label, pulses);
  if (label == predicted) return true;
  // 23:59:60 where the pulses carried the time to 00:00:00: the receiver
  // announces an inserted second as it happens.
  return label.leap && !predicted.leap && predicted.seconds == label.seconds + 1 && pulses == 1;
}

void PulseHandler::Refuse(Refusal reason, const std::string& line, const std::string& status) {
  if (reason == refusal_) return;
  // No confirmed time is what follows from any other reason: the streak of
  // that one goes on.
  if (reason == Refusal::kUnconfirmed && refusal_ != Refusal::kNone) return;
  refusal_ = reason;
  if (line.empty()) return;
  journal_.Trace(2, "%s: %s", kThread, line.c_str());
  ShowStatus(status);
}

void PulseHandler::EndRefusal() {
  refusal_ = Refusal::kNone;
  if (!statusShowsRefusal_) return;
  statusShowsRefusal_ = false;
  if (statusWindow_.Exists()) statusWindow_.ShowLastClockUpdate(lastClockText_);
}

void PulseHandler::ShowStatus(const std::string& text) {
  if (text.empty()) return;
  statusShowsRefusal_ = true;
  const std::string shown =
      lastClockText_.empty() ? "not set: " + text : lastClockText_ + " - not set: " + text;
  if (statusWindow_.Exists()) statusWindow_.ShowLastClockUpdate(shown);
}

void PulseHandler::DropCarriedTime() {
  pulse_.DropCarriedTime();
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
