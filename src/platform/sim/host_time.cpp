/*
 * Keeps a simulated receiver's seconds on the host's real-time clock plus an offset, using the
 * host's counter in microseconds as virtual time. Measure pairs one real-time reading with the
 * counter and returns their difference (the anchor). Place re-measures and turns a whole second of
 * true time into a counter microsecond; Follow re-measures and shifts the receiver's schedule by
 * however far the anchor drifted.
 */
#include "platform/sim/host_time.h"

#include "core/model/civil_time.h"
#include "seams/nanoseconds.h"

namespace orlix::sim {

namespace {

int64_t CountsToUs(int64_t counts, int64_t frequency) {
  if (frequency <= 0) return counts;
  // Dividing first keeps counts times 1,000,000 from overflowing: 25,000,000 counts at 10 MHz give
  // 2 × 1,000,000 + 5,000,000 × 1,000,000 / 10,000,000 = 2,500,000 µs.
  return counts / frequency * 1000000 + counts % frequency * 1000000 / frequency;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward minus infinity, so FloorDiv(-7, 2) is -4 where plain division gives -3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int64_t HostFollowingClock::PerformanceCounter() {
  return CountsToUs(host_.PerformanceCounter(), host_.PerformanceFrequency());
}

HostTimeBase::HostTimeBase(SystemClock& host, int64_t offsetNs) : host_(host), offsetNs_(offsetNs) {
  int64_t now = 0;
  anchorNs_ = Measure(now);
}

int64_t HostTimeBase::Measure(int64_t& nowUs) {
  const int64_t frequency = host_.PerformanceFrequency();
  const int64_t before = host_.PerformanceCounter();
  const int64_t realNs = host_.RealTimeNs();
  const int64_t after = host_.PerformanceCounter();
  // The midpoint of two counter reads taken around the real-time read halves the error that the
  // delay between reads adds.
  nowUs = CountsToUs(before + (after - before) / 2, frequency);
  return realNs - nowUs * 1000;
}

int64_t HostTimeBase::NowUs() {
  return CountsToUs(host_.PerformanceCounter(), host_.PerformanceFrequency());
}

void HostTimeBase::Place(SimReceiverConfig& receiver) {
  int64_t nowUs = 0;
  anchorNs_ = Measure(nowUs);
  // True time at counter microsecond v: v * 1000 + anchor + offset.
  const int64_t trueNowNs = nowUs * 1000 + anchorNs_ + offsetNs_;
  const int64_t second = SplitNs(trueNowNs).seconds + 3;
  receiver.firstSecondUtc = FromUnixSeconds(second);
  // Solving v × 1000 + anchor + offset = second × 10^9 for v; the +500 rounds to the nearest
  // microsecond, and FloorDiv keeps that rounding right for negative values.
  receiver.firstSecondUs = FloorDiv(second * kNsPerSecond - anchorNs_ - offsetNs_ + 500, 1000);
}

int64_t HostTimeBase::Follow(SimReceiver& receiver) {
  int64_t nowUs = 0;
  const int64_t measured = Measure(nowUs);
  // The host clock ran ahead of its counter: the true seconds come that
  // much sooner on the counter.
  const int64_t movedUs = (measured - anchorNs_) / 1000;
  if (movedUs != 0 && movedUs >= -kLargestFollowedStepUs && movedUs <= kLargestFollowedStepUs) {
    // A host clock stepped forward by 2 ms gives movedUs 2000: the seconds not yet begun come 2000
    // µs earlier on the counter.
    receiver.MoveSchedule(-movedUs);
    anchorNs_ += movedUs * 1000;
  }
  return nowUs;
}

}  // namespace orlix::sim
