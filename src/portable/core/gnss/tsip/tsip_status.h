// The TSIP fields that the pulse handling and the resets share with the
// decoder. The decoder runs on the receive thread; the pulse handling runs
// there too, the resets while that thread is stopped or starting. Atomics all
// the same, so that no reader ever sees a torn value.
#pragma once

#include <atomic>
#include <cstdint>

namespace orlix {

struct TsipStatus {
  // The I/O-options command still has to be sent.
  std::atomic<bool> ioOptionsPending{true};
  // Pulse counter of the pulse/report consistency check: seeded with the
  // second of a time report, advanced by each accepted pulse; 0 = not seeded.
  std::atomic<int64_t> ppsSecondCount{0};
  // The second named by the last time report, as a count of whole seconds.
  std::atomic<int64_t> reportSecond{0};

  // Receive-thread start and ResetGnssData: the next pass asks for the I/O
  // options again, and the consistency check starts over.
  void Reset() {
    ioOptionsPending.store(true);
    ppsSecondCount.store(0);
    reportSecond.store(0);
  }

  // An accepted pulse (not a rebound): once seeded, the count follows the
  // seconds that the pulses start.
  void CountPulse() {
    const int64_t count = ppsSecondCount.load();
    if (count != 0) ppsSecondCount.store(count + 1);
  }

  // A pulse was rejected or synchronisation was lost: the count no longer
  // names a second.
  void ForgetPulses() { ppsSecondCount.store(0); }
};

}  // namespace orlix
