#include "core/clock/edge_gate.h"

#include <limits>

namespace orlix {

namespace {

constexpr const char* kThread = "Thread[CRF]";
constexpr int64_t kSecondUs = 1000000;

const char* Direction(int endedLevel) {
  // Ending a low level is a rising edge.
  return endedLevel == EdgeGate::kLevelLow ? "rising" : "falling";
}

const char* LevelName(int level) {
  return level == EdgeGate::kLevelHigh ? "high" : "low";
}

}  // namespace

EdgeGate::EdgeGate(Journal& journal, SystemClock& clock, const Settings& settings)
    : journal_(journal), clock_(clock), settings_(settings) {}

EdgeGate::Edge EdgeGate::Classify(int64_t edgeUs, int level, bool& reversed) {
  reversed = false;
  const uint32_t choice = settings_.PPSEdge.load();
  // A port that can't tell the level: every edge may start a second, and
  // the bounce rule drops the one that ends a narrow pulse.
  if (level != kLevelLow && level != kLevelHigh) return Edge::kOnTime;

  const int previous = lastLevel_;
  const int64_t lasted = edgeUs - lastLevelEdgeUs_;
  lastLevel_ = level;
  lastLevelEdgeUs_ = edgeUs;
  int endedLevel = kLevelUnknown;
  if (previous == level) {
    // Found at the level it had before: the line moved twice in one
    // wake-up, a pulse narrower than the wait. Its first edge ended the
    // long level, and the stamp is as close to it as there is.
    endedLevel = level;
    lastedUs_[level] = lasted;
    lastedUs_[1 - level] = 0;
    ++measured_[level];
    ++measured_[1 - level];
  } else if (previous != kLevelUnknown) {
    endedLevel = previous;
    lastedUs_[previous] = lasted;
    ++measured_[previous];
  }

  if (choice == kEdgeBoth) return Edge::kOnTime;
  if (choice == kEdgeRising || choice == kEdgeFalling) {
    CheckExplicitChoice(choice);
    const int onTimeLevel = choice == kEdgeFalling ? kLevelLow : kLevelHigh;
    return level == onTimeLevel || previous == level ? Edge::kOnTime : Edge::kOther;
  }
  if (endedLevel == kLevelUnknown) return Edge::kUndecided;
  return Automatic(endedLevel, lasted, reversed);
}

EdgeGate::Edge EdgeGate::Automatic(int endedLevel, int64_t lastedUs, bool& reversed) {
  if (measured_[kLevelLow] < kLevelsToLearn || measured_[kLevelHigh] < kLevelsToLearn)
    return Edge::kUndecided;
  if (lastedUs >= kSteadyLevelUs) {
    if (longLevel_ != kLevelUnknown && longLevel_ != endedLevel) {
      reversed = true;
      journal_.Trace(2,
                     "%s: the pulse now starts the second on its %s edge, not its %s edge: pulse "
                     "grid and carried time dropped",
                     kThread, Direction(endedLevel), Direction(longLevel_));
    }
    longLevel_ = endedLevel;
    ambiguitySaid_ = false;
    return Edge::kOnTime;
  }
  // The edge ends a short level: the other edge of the pulse, or a pulse
  // whose two levels are both too short to tell which edge is on time.
  if (lastedUs_[kLevelLow] < kSteadyLevelUs && lastedUs_[kLevelHigh] < kSteadyLevelUs &&
      !ambiguitySaid_) {
    ambiguitySaid_ = true;
    journal_.Trace(2,
                   "%s: CTS stays high for %lld ms and low for %lld ms: neither lasts 550 ms, so "
                   "the edge that starts the second is ambiguous and the clock is not set; set "
                   "PPSEdge 0 (rising) or 1 (falling)",
                   kThread, static_cast<long long>(lastedUs_[kLevelHigh] / 1000),
                   static_cast<long long>(lastedUs_[kLevelLow] / 1000));
  }
  return Edge::kOther;
}

void EdgeGate::CheckExplicitChoice(uint32_t edge) {
  if (inversionSaid_ || measured_[kLevelLow] < kLevelsToLearn ||
      measured_[kLevelHigh] < kLevelsToLearn)
    return;
  // The chosen edge ends this level: a rising edge ends a low one.
  const int ended = edge == kEdgeRising ? kLevelLow : kLevelHigh;
  if (lastedUs_[ended] >= kWidestPulseUs || lastedUs_[1 - ended] < kSteadyLevelUs) return;
  inversionSaid_ = true;
  journal_.Trace(2,
                 "%s: the pulse looks inverted: PPSEdge %u takes the edge after %lld ms of CTS "
                 "%s, while CTS stays %s for %lld ms; PPSEdge 3 (auto) takes the edge that "
                 "starts the pulse",
                 kThread, static_cast<unsigned>(edge),
                 static_cast<long long>(lastedUs_[ended] / 1000), LevelName(ended),
                 LevelName(1 - ended), static_cast<long long>(lastedUs_[1 - ended] / 1000));
}

bool EdgeGate::Slept() {
  const int64_t suspended = clock_.SuspendedMicroseconds();
  const int64_t slept = suspended - suspendedUs_;
  if (!suspendSeen_ || slept >= kSecondUs) suspendedUs_ = suspended;
  if (!suspendSeen_) {
    suspendSeen_ = true;
    return false;
  }
  // The two clocks behind the figure may wander by a tick; no PC sleeps
  // for less than a second.
  if (slept < kSecondUs) {
    if (slept < 0) suspendedUs_ = suspended;
    return false;
  }
  journal_.Trace(2, "%s: the PC was suspended for %lld ms: pulse grid and carried time dropped",
                 kThread, static_cast<long long>(slept / 1000));
  return true;
}

bool EdgeGate::Bounce(int64_t edgeCount, double ticksPerMicrosecond) {
  bool bounce = false;
  if (previousEdgeCount_ != 0) {
    // In units of 10 µs. Saturated rather than wrapped: after hours without
    // an on-time edge the distance no longer fits, and a wrapped value
    // could pass for a bounce or show as a negative delta.
    const double gap =
        static_cast<double>((edgeCount - previousEdgeCount_) / 10) / ticksPerMicrosecond;
    constexpr double kMaxGap = std::numeric_limits<int32_t>::max();
    const uint32_t gap10Us = gap >= kMaxGap ? static_cast<uint32_t>(kMaxGap)
                             : gap > 0.0    ? static_cast<uint32_t>(gap)
                                            : 0u;
    journal_.Trace(3, "%s: EV_CTS delta %d", kThread, static_cast<int>(gap10Us));
    bounce = gap10Us < kBounceLimit10Us;
  }
  previousEdgeCount_ = edgeCount;
  return bounce;
}

void EdgeGate::ForgetLevels() {
  lastLevel_ = kLevelUnknown;
  lastLevelEdgeUs_ = 0;
  lastedUs_[0] = lastedUs_[1] = 0;
  measured_[0] = measured_[1] = 0;
  longLevel_ = kLevelUnknown;
  ambiguitySaid_ = false;
}

}  // namespace orlix
