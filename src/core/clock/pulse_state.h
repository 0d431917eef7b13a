// The pulse-per-second state of the receive thread. Only ppsCount is ever
// reset; the grid reference and the time of the last clock setting are kept
// for the whole run, across port reopenings.
#pragma once

#include <atomic>
#include <cstdint>

namespace orlix {

struct PulseState {
  // Pulses in a row that fell on the grid: 0 up to 5, then stays at 5. The
  // supervisor reads it once a second; the TSIP decoder may zero it.
  std::atomic<int> ppsCount{0};

  // The fields below belong to the receive thread alone.

  // Performance-counter frequency / 1 000 000, taken when the thread starts.
  double ticksPerMicrosecond = 0.0;
  // Counter value of the previous edge that passed the gate (0: none yet).
  int64_t previousEdgeCount = 0;
  // Smoothed time of the last accepted pulse, in microseconds of the
  // counter; the reference of the grid check (0: none yet).
  int64_t expectedPulseUs = 0;
  // Pulses in a row rejected by the grid check.
  int timeRangeFailures = 0;
  // The last edge on the grid came after one or more lost pulses.
  bool pulsesLost = false;
  // When the clock was last set, in microseconds of the counter; seeded with
  // the first edge that passes the gate.
  int64_t lastClockSetUs = 0;

  // What the thread start and the GNSS data reset do to this record.
  void ResetPulseCount() { ppsCount.store(0); }
};

}  // namespace orlix
