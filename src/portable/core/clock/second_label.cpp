#include "core/clock/second_label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
constexpr int64_t kSecondsPerDay = 86400;

// Whole seconds, rounded to the nearest (halves away from the past).
int64_t RoundToSeconds(int64_t microseconds) {
  const int64_t shifted = microseconds + SecondLabel::kGridUs / 2;
  int64_t seconds = shifted / SecondLabel::kGridUs;
  if (shifted % SecondLabel::kGridUs < 0) --seconds;
  return seconds;
}

// Whole seconds below, for times before the reference too.
int64_t FloorSeconds(int64_t microseconds) {
  int64_t seconds = microseconds / SecondLabel::kGridUs;
  if (microseconds % SecondLabel::kGridUs < 0) --seconds;
  return seconds;
}

int64_t SecondOfDay(int64_t seconds) {
  const int64_t r = seconds % kSecondsPerDay;
  return r < 0 ? r + kSecondsPerDay : r;
}

// From 23:59:58 of a day that may end with a leap second (23:59:60
// included): the pulses alone no longer tell the next day's seconds.
bool EndOfLeapSecondDay(const UtcLabel& label) {
  if (!label.leap && SecondOfDay(label.seconds) < kSecondsPerDay - 2) return false;
  const SystemTime t = FromUnixSeconds(label.seconds);
  return IsLeapSecondDay(t.wMonth, t.wDay);
}

void FormatUtc(const SystemTime& t, char (&text)[64]) {
  std::snprintf(text, sizeof text, "%4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

SecondLabel::SecondLabel(Journal& journal, GnssData& gnss, ClockStatusLine& status, PulseGrid& grid,
                         const CounterScale& scale)
    : journal_(journal), gnss_(gnss), status_(status), grid_(grid), scale_(scale) {}

void SecondLabel::NoTime() {
  gnss_.timeReceived = false;
  gnss_.utcTime = SystemTime{};
  Drop();
}

void SecondLabel::EdgeOffGrid(int64_t edgeUs) {
  gnss_.timeReceived = false;
  // A time carried across an edge off the grid can't be trusted, nor can a
  // time placed against it.
  Drop();
  lastJudgedEdgeUs_ = edgeUs;
  seenTimeSerial_ = gnss_.timeSerial.load();
}

void SecondLabel::EdgeOnGrid(int64_t edgeUs, bool pulsesLost) {
  TakeTime(edgeUs);
  CarryTo(edgeUs);
  lastJudgedEdgeUs_ = edgeUs;
  // Pulses were lost since the last one on the grid: the time received may
  // name a second before them; the next one is waited for.
  if (pulsesLost) gnss_.timeReceived = false;
}

void SecondLabel::Reset() {
  Drop();
  // Another receiver, or the same one after a sleep or with its other edge
  // in use: where its times arrive is learnt anew.
  arrivalsSeen_ = 0;
  nextArrival_ = 0;
  lastJudgedEdgeUs_ = 0;
  seenTimeSerial_ = gnss_.timeSerial.load();
}

void SecondLabel::CarryTo(int64_t edgeUs) {
  if (carried_.edgeUs == 0 || edgeUs <= carried_.edgeUs) return;
  // Over this one interval only: a counter's rate error never adds up from
  // one interval to the next, and the grid has checked that the interval
  // is within PPSaccuracy of whole seconds.
  carried_.label = Advance(carried_.label, RoundToSeconds(edgeUs - carried_.edgeUs));
  carried_.edgeUs = edgeUs;
  if (EndOfLeapSecondDay(carried_.label)) {
    if (!leapHold_) carriedMidnightUs_ = 0;
    leapHold_ = true;
  } else if (leapHold_ && carriedMidnightUs_ == 0) {
    carriedMidnightUs_ = edgeUs;
  }
}

SecondLabel::Use SecondLabel::Judge(int64_t edgeUs) {
  if (!gnss_.timeReceived.load()) return Use::kWaiting;

  Refusal refusal = Refusal::kNone;
  if (gnss_.timeMarkedInvalid.load()) {
    refusal = Refusal::kReceiverInvalid;
  } else if (gnss_.utcOffsetUnknown.load()) {
    refusal = Refusal::kUtcOffsetUnknown;
  } else if (onTimeSentences_ >= 0 && onTimeSentences_ < kOnTimeSentencesToTrust) {
    refusal = Refusal::kLate;
  } else if (ArrivalsLearnt() && ArrivalsSpread()) {
    refusal = Refusal::kSpread;
  } else if (!Confirmed()) {
    refusal = Refusal::kUnconfirmed;
  } else if (edgeUs - lastAgreementUs_ > kAgreementLifetimeUs) {
    journal_.Trace(3,
                   "%s: no receiver time agreed with the pulses for %lld s: carried time dropped",
                   kThread, static_cast<long long>(kAgreementLifetimeUs / kGridUs));
    Drop();
    refusal = Refusal::kUnconfirmed;
  }
  switch (refusal) {
    case Refusal::kNone:
      break;
    case Refusal::kReceiverInvalid:
      Drop();
      Refuse(refusal, "the receiver marks its time as not valid: clock not set",
             "receiver time not valid");
      return Use::kRefused;
    case Refusal::kUtcOffsetUnknown:
      Drop();
      Refuse(refusal, "GPS time without its UTC offset: clock not set", "UTC offset unknown");
      return Use::kRefused;
    case Refusal::kSpread:
      RefuseSpread();
      return Use::kRefused;
    default:
      // The line of a late time was said when it was placed.
      Refuse(refusal, "", "");
      return Use::kRefused;
  }

  // The decoders stored the second before this pulse (or earlier); this
  // pulse starts the one the carried time names now. timeReceived stays set
  // so that a pulse without a new time in between still moves on.
  gnss_.utcTime = TimeOf(carried_.label);
  if (leapHold_ || NearPossibleLeapSecond(carried_.label)) {
    char text[64];
    FormatUtc(gnss_.utcTime, text);
    Refuse(
        Refusal::kLeapSecond,
        std::string("no clock setting from 23:59:58 to 00:00:02 UTC, a leap second may occur (") +
            text + ")",
        "possible leap second");
    return Use::kHeld;
  }
  refusal_ = Refusal::kNone;
  status_.ClearReason();
  return Use::kWrite;
}

void SecondLabel::TakeTime(int64_t edgeUs) {
  const uint32_t serial = gnss_.timeSerial.load();
  if (serial == seenTimeSerial_) return;
  Placement place;
  if (!Place(edgeUs, place)) return;  // left for the next edge
  seenTimeSerial_ = serial;
  if (lastJudgedEdgeUs_ == 0) return;

  // The receiver's own word on its time comes first.
  if (gnss_.timeMarkedInvalid.load() || gnss_.utcOffsetUnknown.load()) {
    Drop();
    return;
  }
  LearnArrival(place.withinUs);
  if (place.withinUs < kEarliestSentenceUs || place.withinUs > kLatestSentenceUs ||
      place.secondStartUs + kGridUs / 2 > edgeUs) {
    // Too close after an edge, or so late that it may belong to the pulse
    // after the one it follows.
    onTimeSentences_ = 0;
    Drop();
    char line[160];
    std::snprintf(line, sizeof line,
                  "time sentences arrive %lld ms after the pulse: their second is ambiguous, "
                  "clock not set",
                  static_cast<long long>(place.withinUs / 1000));
    Refuse(Refusal::kLate, line, "time sentences too late");
    return;
  }
  if (onTimeSentences_ >= 0 && ++onTimeSentences_ >= kOnTimeSentencesToTrust) {
    onTimeSentences_ = -1;
  }
  const std::optional<UtcLabel> label = Plausible();
  if (!label) return;
  if (ArrivalsSpread()) {
    // A time that may have come after the pulse following its own would
    // name the second before the one it seems to follow, and the next such
    // time would agree with it: nothing is confirmed from these arrivals.
    Drop();
    // A run of late times is the reason in force until it ends.
    if (ArrivalsLearnt() && onTimeSentences_ < 0) RefuseSpread();
    return;
  }
  Compare(*label, place, edgeUs);
}

void SecondLabel::LearnArrival(int64_t withinUs) {
  arrivalsUs_[nextArrival_] = withinUs;
  nextArrival_ = (nextArrival_ + 1) % kArrivalsToLearn;
  if (arrivalsSeen_ < kArrivalsToLearn) ++arrivalsSeen_;
}

bool SecondLabel::ArrivalsSpread() const {
  if (arrivalsSeen_ < 2) return true;
  const auto [earliest, latest] = std::minmax_element(arrivalsUs_, arrivalsUs_ + arrivalsSeen_);
  const double stretch = static_cast<double>(*latest - *earliest) / kGridUs;
  return arrivalsSeen_ * std::pow(stretch, arrivalsSeen_ - 1) >= kChanceOfSpreadArrivals;
}

void SecondLabel::RefuseSpread() {
  const auto [earliest, latest] = std::minmax_element(arrivalsUs_, arrivalsUs_ + arrivalsSeen_);
  char line[192];
  std::snprintf(line, sizeof line,
                "time sentences arrive anywhere from %lld to %lld ms after the pulse: some may "
                "follow the next pulse, their second is ambiguous, clock not set",
                static_cast<long long>(*earliest / 1000), static_cast<long long>(*latest / 1000));
  Refuse(Refusal::kSpread, line, "time sentences too spread");
}

bool SecondLabel::Place(int64_t edgeUs, Placement& place) const {
  // Which second the time names: the one begun by the last edge judged
  // before its first byte arrived, or a later one when pulses were lost, or
  // the one before that edge when the byte came before it.
  const int64_t previous = lastJudgedEdgeUs_;
  if (previous == 0) return true;
  if (gnss_.timeArrivalCount != 0) {
    place.arrivalUs = scale_.ToMicroseconds(gnss_.timeArrivalCount);
    // Its first byte came after this edge: it names the second this edge
    // starts, and is placed at the next one.
    if (place.arrivalUs >= edgeUs) return false;
    const int64_t offset = place.arrivalUs - previous;
    const int64_t seconds = FloorSeconds(offset);
    place.secondStartUs = previous + seconds * kGridUs;
    place.withinUs = offset - seconds * kGridUs;
    return true;
  }
  // Not stamped (a replayed time): taken as the second just before this
  // pulse.
  place.secondStartUs =
      std::max(previous, previous + (RoundToSeconds(edgeUs - previous) - 1) * kGridUs);
  place.withinUs = kEarliestSentenceUs;
  return true;
}

std::optional<UtcLabel> SecondLabel::Plausible() {
  const std::optional<UtcLabel> named = LabelOf(gnss_.utcTime);
  char text[64];
  FormatUtc(gnss_.utcTime, text);
  if (!named) {
    Drop();
    Refuse(Refusal::kImplausible, std::string("GNSS time ") + text + " refused: no such second",
           "implausible time");
    return std::nullopt;
  }
  UtcLabel label = *named;
  const PlausibleTime plausible = window_.Check(label.seconds);
  switch (plausible.verdict) {
    case PlausibleTime::Verdict::kInside:
      correctionNoticed_ = false;
      return label;
    case PlausibleTime::Verdict::kCorrected:
      label.seconds = plausible.seconds;
      if (!correctionNoticed_) {
        correctionNoticed_ = true;
        char corrected[64];
        FormatUtc(TimeOf(label), corrected);
        journal_.Trace(2, "%s: GNSS time %s is %lld weeks early (GPS week rollover): %s is used",
                       kThread, text, static_cast<long long>(plausible.weeksAdded), corrected);
      }
      return label;
    case PlausibleTime::Verdict::kTooEarly:
    case PlausibleTime::Verdict::kTooLate:
      break;
  }
  const bool early = plausible.verdict == PlausibleTime::Verdict::kTooEarly;
  char line[192];
  char bound[64];
  FormatUtc(FromUnixSeconds(early ? window_.First() : window_.Last()), bound);
  std::snprintf(line, sizeof line, "GNSS time %s refused: %s %s", text,
                early ? "before this program was built, earlier than" : "later than", bound);
  // It disagrees with any time the pulses carry as well.
  if (Confirmed()) grid_.RestartCount();
  Drop();
  Refuse(Refusal::kImplausible, line, "implausible time");
  return std::nullopt;
}

void SecondLabel::Compare(const UtcLabel& label, const Placement& place, int64_t edgeUs) {
  const int64_t secondStart = place.secondStartUs;
  UtcLabel predicted;
  const bool carrying = carried_.edgeUs != 0;
  const bool agrees = carrying && Agrees(label, secondStart, predicted);
  if (carrying && tsipChecks_) {
    journal_.Trace(
        3, "%lld PPS %lld - GNSS %lld", static_cast<long long>(predicted.seconds - label.seconds),
        static_cast<long long>(predicted.seconds), static_cast<long long>(label.seconds));
  }
  if (carrying && !agrees) {
    // The pulses and the receiver disagree: either is wrong, and nothing
    // tells which. The count starts over.
    if (tsipChecks_) {
      // A timing receiver's reports are checked against the count alone:
      // the next report seeds it again.
      grid_.RestartCount();
      Drop();
      return;
    }
    if (carried_.confirmed) {
      if (grid_.Counted() != 0) {
        const long long pps = predicted.seconds;
        const long long gnss = label.seconds;
        journal_.Trace(2, "%lld PPS %lld - GNSS %lld", pps - gnss, pps, gnss);
      }
      grid_.RestartCount();
    }
    carried_ = CarriedTime{label, secondStart, false, secondStart};
    return;
  }
  // A confirmed time stays confirmed by each time that agrees; a candidate
  // becomes confirmed by the time of the second after its own.
  const bool confirmed =
      agrees && (carried_.confirmed || RoundToSeconds(secondStart - carried_.reportSecondUs) == 1);
  if (confirmed) lastAgreementUs_ = edgeUs;
  // Past a possible leap second, a time that arrived after the carried
  // midnight and agrees lets the clock be written again.
  if (confirmed && leapHold_ && carriedMidnightUs_ != 0 &&
      (place.arrivalUs != 0 ? place.arrivalUs > carriedMidnightUs_
                            : secondStart >= carriedMidnightUs_)) {
    leapHold_ = false;
  }
  carried_ = CarriedTime{label, secondStart, confirmed, secondStart};
}

bool SecondLabel::Agrees(const UtcLabel& label, int64_t secondStartUs, UtcLabel& predicted) const {
  predicted = Advance(carried_.label, RoundToSeconds(secondStartUs - carried_.edgeUs));
  if (label == predicted) return true;
  // 23:59:60 where the pulses carried the time to 00:00:00: the receiver
  // announces an inserted second as it happens.
  return label.leap && !predicted.leap && predicted.seconds == label.seconds + 1;
}

const char* SecondLabel::RefusalName(Refusal reason) {
  switch (reason) {
    case Refusal::kNone:
      return "none";
    case Refusal::kUnconfirmed:
      return "unconfirmed";
    case Refusal::kImplausible:
      return "implausible";
    case Refusal::kReceiverInvalid:
      return "receiver_invalid";
    case Refusal::kUtcOffsetUnknown:
      return "utc_offset_unknown";
    case Refusal::kLate:
      return "late";
    case Refusal::kSpread:
      return "spread";
    case Refusal::kLeapSecond:
      return "leap_second";
  }
  return "unknown";
}

void SecondLabel::Refuse(Refusal reason, const std::string& line, const std::string& status) {
  // Every refusal counts, also within its streak.
  refusals_[static_cast<int>(reason)].fetch_add(1);
  if (reason == refusal_) return;
  // No confirmed time is what follows from any other reason: the streak of
  // that one goes on.
  if (reason == Refusal::kUnconfirmed && refusal_ != Refusal::kNone) return;
  refusal_ = reason;
  if (line.empty()) return;
  journal_.Trace(2, "%s: %s", kThread, line.c_str());
  status_.ShowReason(status);
}

}  // namespace orlix
