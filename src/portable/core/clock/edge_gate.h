// The first stage of the pulse path: which CTS changes may start a second.
// It learns how long the line stays at each level, takes the edge that
// PPSEdge names (or, by default, the one that ends the long level of the
// pulse, whatever its direction), drops bounces, and notices that the PC
// slept (the counter stood still, so the grid and the carried time are off
// by the length of the sleep).
#pragma once

#include <cstdint>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

class EdgeGate {
 public:
  // The CTS level after an edge, when the port backend can tell it.
  static constexpr int kLevelUnknown = -1;
  static constexpr int kLevelLow = 0;
  static constexpr int kLevelHigh = 1;
  // The PPSEdge setting.
  static constexpr uint32_t kEdgeRising = 0;
  static constexpr uint32_t kEdgeFalling = 1;
  static constexpr uint32_t kEdgeBoth = 2;
  static constexpr uint32_t kEdgeAuto = 3;

  static constexpr uint32_t kBounceLimit10Us = 11000;  // edges closer than 110 ms
  // The automatic choice takes the edge that ends a level at least this
  // long; a pulse up to kWidestPulseUs wide leaves the other level at least
  // that long in either polarity. Between the two nothing tells the pulse
  // from the pause.
  static constexpr int64_t kSteadyLevelUs = 550000;
  static constexpr int64_t kWidestPulseUs = 450000;
  // Each level measured this often before the automatic choice judges.
  static constexpr int kLevelsToLearn = 2;

  enum class Edge {
    kOnTime,     // may start a second
    kOther,      // the line going back, a bounce of it, or an ambiguous pulse
    kUndecided,  // the automatic choice has not seen the pulse often enough
  };

  EdgeGate(Journal& journal, SystemClock& clock, const Settings& settings);

  // Every CTS change, whatever else holds, so that the levels are known by
  // the time a receiver's time is. edgeUs: the edge's stamp in
  // microseconds; level: the line after it. `reversed` is set when the
  // pulse's on-time edge changed direction: whatever was built on the old
  // edge is off by the pulse width.
  Edge Classify(int64_t edgeUs, int level, bool& reversed);

  // At an on-time edge: the PC slept since the last one.
  bool Slept();
  // At an on-time edge: it follows the previous one by less than 110 ms.
  // The gap is journalled; edgeCount is the raw counter value.
  bool Bounce(int64_t edgeCount, double ticksPerMicrosecond);

  // The receive thread starts, or the receiver's data are reset: the line's
  // levels are learnt again (another receiver may pulse the other way).
  void ForgetLevels();
  // After a sleep: the next edge is not measured against one before it.
  void ForgetPreviousEdge() { previousEdgeCount_ = 0; }

  // Which level the on-time edge ends (kLevelUnknown until learnt).
  int LongLevel() const { return longLevel_; }

 private:
  Edge Automatic(int endedLevel, int64_t lastedUs, bool& reversed);
  void CheckExplicitChoice(uint32_t edge);

  Journal& journal_;
  SystemClock& clock_;
  const Settings& settings_;

  // The line as last reported with a level.
  int lastLevel_ = kLevelUnknown;
  int64_t lastLevelEdgeUs_ = 0;
  // How long each level lasted when it last ended, and how often each was
  // measured since the levels were last forgotten.
  int64_t lastedUs_[2] = {0, 0};
  int measured_[2] = {0, 0};
  int longLevel_ = kLevelUnknown;
  bool ambiguitySaid_ = false;
  bool inversionSaid_ = false;

  // Counter value of the previous on-time edge (0: none yet).
  int64_t previousEdgeCount_ = 0;
  // The machine's time asleep, as last read.
  int64_t suspendedUs_ = 0;
  bool suspendSeen_ = false;
};

}  // namespace orlix
