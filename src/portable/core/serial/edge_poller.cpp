/*
 * Plans a polling window around the next on-time edge the grid expects, polls CTS through it, and
 * stamps a caught edge at the middle of the bracket between the last read that showed the old
 * level and the first that showed the new one. Plan must run before each Poll. Poll records the
 * planned target so the next Plan moves past it, keeps the tally, and on a catch arms the check
 * that IsEcho applies to the system's later report of the same change. Start resets all of this.
 */
#include "core/serial/edge_poller.h"

namespace orlix {

void EdgePoller::Start(int64_t frequency) {
  // A non-positive rate falls back to a million a second, so Ticks then takes counter units as
  // microseconds.
  frequency_ = frequency > 0 ? frequency : 1000000;
  target_ = windowStart_ = windowEnd_ = 0;
  level_ = -1;
  lastTarget_ = 0;
  echoPending_ = false;
  tally_ = Tally{};
}

bool EdgePoller::Plan(const EdgeExpectation& next, int64_t now, int64_t& windowStart) {
  if (next.periodCount <= 0 || (next.level != 0 && next.level != 1)) return false;
  const int64_t trail = Ticks(kTrailUs);
  // At 1 MHz, with reference 5,000,000, period 1,000,000 and now 7,400,000, the target 6,000,000
  // has passed its window, so it moves ((7,400,000 - 6,000,000 - 1,000) / 1,000,000 + 1) periods
  // on, to 8,000,000.
  int64_t target = next.referenceCount + next.periodCount;
  // The first edge after the reference whose window has not ended, and not
  // one already polled for (a missed edge is not polled for twice).
  if (target + trail <= now)
    target += ((now - target - trail) / next.periodCount + 1) * next.periodCount;
  // A target within half a period after the last one polled for is that same edge, so the next one
  // is taken.
  if (lastTarget_ != 0 && target <= lastTarget_ + next.periodCount / 2) target += next.periodCount;
  // In the example the limit is 5,000,000 + 2,000,000 + 500,000 = 7,500,000, so 8,000,000 gives
  // false and the edge is waited for instead.
  if (target > next.referenceCount + kMaxSecondsAhead * next.periodCount + next.periodCount / 2)
    return false;
  target_ = target;
  level_ = next.level;
  windowStart_ = target - Ticks(kLeadUs);
  windowEnd_ = target + trail;
  windowStart = windowStart_;
  return true;
}

EdgePoller::Result EdgePoller::Poll(const std::atomic<bool>& keepRunning) {
  Result result = PollWindow(keepRunning);
  ++tally_.outcomes[static_cast<int>(result.outcome)];
  tally_.reads += result.reads;
  if (result.outcome == Outcome::kCaught) {
    tally_.lastCaught = result.edge;
    tally_.halfBracketSum += result.edge.halfBracket;
  }
  return result;
}

EdgePoller::Result EdgePoller::PollWindow(const std::atomic<bool>& keepRunning) {
  Result result;
  // Set before sleeping, so a failed, stopped or missed window also counts as polled for and is
  // not planned again.
  lastTarget_ = target_;
  if (const uint32_t error = device_.SleepUntilCount(windowStart_); error != 0) {
    result.outcome = Outcome::kFailed;
    result.error = error;
    return result;
  }
  int64_t lastOldStart = -1;
  const int64_t busyFrom = clock_.PerformanceCounter();
  // The destructor adds the counter time since the sleep ended on every return from the loop. A
  // failed sleep adds nothing.
  struct BusyTime {
    Tally& tally;
    SystemClock& clock;
    int64_t from;
    ~BusyTime() { tally.busyCount += clock.PerformanceCounter() - from; }
  } busy{tally_, clock_, busyFrom};
  for (;;) {
    if (!keepRunning.load(std::memory_order_relaxed)) {
      result.outcome = Outcome::kStopped;
      return result;
    }
    int level = -1;
    const int64_t before = clock_.PerformanceCounter();
    const uint32_t error = device_.ReadCts(level);
    const int64_t after = clock_.PerformanceCounter();
    ++result.reads;
    if (error != 0) {
      result.outcome = Outcome::kFailed;
      result.error = error;
      return result;
    }
    if (level == level_) {
      // Without an old-level read there is no bracket start, so no stamp can be made.
      if (lastOldStart < 0) {
        result.outcome = Outcome::kFirstReadNew;
        return result;
      }
      // With lastOldStart 1,000 and after 1,040, half is 20 and the edge is stamped 1,020 with an
      // uncertainty of 20.
      const int64_t half = (after - lastOldStart) / 2;
      result.edge.count = lastOldStart + half;
      result.edge.level = level;
      result.edge.halfBracket = half;
      // The system's report of this change, when it comes, is its echo:
      // the edge is handed on once.
      // Too wide: the system's report of the change is handed on instead.
      if (half > Ticks(kMaxHalfBracketUs)) {
        result.outcome = Outcome::kWideBracket;
        return result;
      }
      // The echo is looked for from the bracket's start to 50 ms after it ends (kEchoUs in ticks).
      echoPending_ = true;
      echoFrom_ = lastOldStart;
      echoUntil_ = after + Ticks(kEchoUs);
      polled_ = result.edge;
      result.outcome = Outcome::kCaught;
      return result;
    }
    // The window's end is checked only after a read that still shows the old level, against that
    // read's end.
    lastOldStart = before;
    if (after >= windowEnd_) {
      result.outcome = Outcome::kMissed;
      return result;
    }
  }
}

bool EdgePoller::IsEcho(CtsEdge& edge) {
  if (!echoPending_) return false;
  if (edge.count > echoUntil_) {
    echoPending_ = false;  // that report never came; this is a later change
    return false;
  }
  // An earlier report, or one of the other level, is not the echo and leaves it pending. A report
  // of unknown level (-1) is taken as the echo.
  if (edge.count < echoFrom_ || (edge.level != -1 && edge.level != polled_.level)) return false;
  echoPending_ = false;
  edge = polled_;
  return true;
}

}  // namespace orlix
