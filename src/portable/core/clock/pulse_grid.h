// The second stage of the pulse path: the one-second grid. Each on-time
// edge is checked against the grid of the pulses before it; five in a row
// on the grid make the pulses usable. Pulses that keep missing it are named
// once, with the PPSaccuracy that would take them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock/clock_status_line.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"

namespace orlix {

class PulseGrid {
 public:
  static constexpr int kPulsesBeforeUse = 5;
  static constexpr int64_t kGridUs = 1000000;
  static constexpr int kFailuresBeforeReseed = 3;
  // Grid rejections in a row before the journal says how far off they are.
  static constexpr int kGridRejectionsBeforeNotice = 10;
  // The settings' ranges (kSettingTable's). An accuracy of half a second or
  // more would let an interval between pulses be off by half a second, and
  // the time carried from pulse to pulse be off by one.
  static constexpr int64_t kMinAccuracyUs = kMinPpsAccuracyUs;
  static constexpr int64_t kMaxAccuracyUs = kMaxPpsAccuracyUs;
  static constexpr int64_t kMaxReboundUs = kMaxPpsReboundUs;

  enum class Verdict {
    kOff,       // the first edge, a re-seed, or off the grid
    kRebound,   // the reference pulse seen again
    kOnGrid,    // one or more whole seconds after the reference
    kCounting,  // on the grid, fewer than five in a row so far
    kInUse,     // on the grid after five in a row
  };
  struct Result {
    Verdict verdict = Verdict::kOff;
    bool pulsesLost = false;  // on the grid, but pulses were lost before it
  };

  // ppsCount: the pulses in a row on the grid, 0 up to 5; other threads
  // read it.
  PulseGrid(Journal& journal, const Settings& settings, ClockStatusLine& status,
            std::atomic<int>& ppsCount);

  // One on-time edge, in microseconds of the counter: off the grid, a
  // rebound, or on the grid.
  Result Judge(int64_t edgeUs);
  // An edge on the grid, once the receiver's time has been checked against
  // it (which may have restarted the count): counted, or in use.
  Verdict Count();
  int Counted() const { return ppsCount_.load(); }

  // Whether an edge falls on the one-second grid of the previous pulses.
  // rebound is set when the edge is an echo of the reference pulse rather
  // than a new one.
  bool TimeRangeCheck(int64_t edgeUs, bool& rebound);

  // The count starts over (the receiver's time is gone, a sleep, a
  // disagreement between pulses and receiver).
  void RestartCount() { ppsCount_.store(0); }
  // The grid itself is gone: the next edge seeds a new one.
  void Drop();

  int64_t expectedPulseUs() const { return expectedPulseUs_; }
  int timeRangeFailures() const { return timeRangeFailures_; }
  // For tests that start from a given reference.
  void SetReference(int64_t expectedUs, int failures) {
    expectedPulseUs_ = expectedUs;
    timeRangeFailures_ = failures;
  }

 private:
  void NoteRejection(int64_t distanceUs, bool measured);

  Journal& journal_;
  const Settings& settings_;
  ClockStatusLine& status_;
  std::atomic<int>& ppsCount_;

  // Smoothed time of the last accepted pulse, the reference of the check
  // (0: none yet), and the pulses in a row it rejected.
  int64_t expectedPulseUs_ = 0;
  int timeRangeFailures_ = 0;
  bool pulsesLost_ = false;
  // The reference is an edge that was only just taken as the seed (it may
  // have been the other edge of a pulse).
  bool referenceIsSeed_ = false;
  // Rejections since the pulses were last in use, and the largest distance
  // from the grid among them.
  int rejections_ = 0;
  int64_t spreadUs_ = 0;
  bool noticeGiven_ = false;
};

}  // namespace orlix
