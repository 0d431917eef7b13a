#include "core/clock/pulse_grid.h"

#include <algorithm>
#include <cstdio>

namespace orlix {

namespace {
constexpr const char* kThread = "Thread[CRF]";
}  // namespace

PulseGrid::PulseGrid(Journal& journal, const Settings& settings, ClockStatusLine& status,
                     std::atomic<int>& ppsCount)
    : journal_(journal), settings_(settings), status_(status), ppsCount_(ppsCount) {}

PulseGrid::Result PulseGrid::Judge(int64_t edgeUs) {
  // How far the edge lies from the grid of the reference, for the notice
  // of pulses that keep failing the check. Not against a reference that
  // was only just seeded: that may have been the other edge of a pulse.
  const int64_t reference = expectedPulseUs_;
  const bool seeding = reference == 0 || timeRangeFailures_ >= kFailuresBeforeReseed;
  const bool measured = !seeding && !referenceIsSeed_;
  referenceIsSeed_ = seeding;
  int64_t distance = measured ? (edgeUs - reference) % kGridUs : 0;
  if (distance < 0) distance += kGridUs;
  if (distance > kGridUs / 2) distance -= kGridUs;

  Result result;
  bool rebound = false;
  if (!TimeRangeCheck(edgeUs, rebound)) {
    ppsCount_.store(0);
    NoteRejection(distance, measured);
    return result;
  }
  if (rebound) {
    result.verdict = Verdict::kRebound;
    return result;
  }
  result.verdict = Verdict::kOnGrid;
  result.pulsesLost = pulsesLost_;
  pulsesLost_ = false;
  return result;
}

PulseGrid::Verdict PulseGrid::Count() {
  if (ppsCount_.load() < kPulsesBeforeUse) {
    ppsCount_.fetch_add(1);
    return Verdict::kCounting;
  }
  // Five on the grid in a row: whatever the pulses did before is over.
  rejections_ = 0;
  spreadUs_ = 0;
  noticeGiven_ = false;
  return Verdict::kInUse;
}

void PulseGrid::Drop() {
  expectedPulseUs_ = 0;
  timeRangeFailures_ = 0;
  pulsesLost_ = false;
  ppsCount_.store(0);
}

void PulseGrid::NoteRejection(int64_t distanceUs, bool measured) {
  ++rejections_;
  if (measured) spreadUs_ = std::max(spreadUs_, distanceUs < 0 ? -distanceUs : distanceUs);
  if (noticeGiven_ || rejections_ < kGridRejectionsBeforeNotice) return;
  noticeGiven_ = true;
  // A PPSaccuracy as wide as the largest distance seen, rounded up to half
  // a millisecond, would have taken these pulses.
  const int64_t wouldAccept = (spreadUs_ + 499) / 500 * 500;
  journal_.Trace(2,
                 "%s: pulses keep missing the one-second grid, off by up to %lld us "
                 "(PPSaccuracy %u): PPSaccuracy %lld would accept them",
                 kThread, static_cast<long long>(spreadUs_),
                 static_cast<unsigned>(settings_.PPSaccuracy.load()),
                 static_cast<long long>(wouldAccept));
  char status[96];
  std::snprintf(status, sizeof status, "pulses off the grid by up to %lld us",
                static_cast<long long>(spreadUs_));
  status_.ShowReason(status);
}

bool PulseGrid::TimeRangeCheck(int64_t edgeUs, bool& rebound) {
  // Held to their ranges here too: the settings reader refuses values
  // outside them, but nothing beyond this line may rely on a caller.
  const int64_t accuracy =
      std::clamp<int64_t>(settings_.PPSaccuracy.load(), kMinAccuracyUs, kMaxAccuracyUs);
  const int64_t reboundUs = std::min<int64_t>(settings_.PPSrebound.load(), kMaxReboundUs);
  int64_t& expected = expectedPulseUs_;
  int& failures = timeRangeFailures_;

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
    if (beyond > 0) pulsesLost_ = true;
    return true;
  }

  ++failures;
  journal_.Trace(3, "TimeRange DELTA TOO HIGH %lld ->failure %d",
                 static_cast<long long>(edgeUs - expected - kGridUs), failures);
  expected = edgeUs;
  return false;
}

}  // namespace orlix
