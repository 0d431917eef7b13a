// The pulse-per-second state of the receive thread. Only ppsCount is ever
// reset; the grid reference and the time of the last clock setting are kept
// for the whole run, across port reopenings.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock/utc_label.h"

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

  // The time the pulses carry: the second `label` began at the edge
  // `edgeUs`. Confirmed once two consecutive sentences, one second apart,
  // agreed with each other and with the pulse between them; only a
  // confirmed time is written into the clock.
  struct CarriedTime {
    UtcLabel label;
    int64_t edgeUs = 0;  // 0: none
    bool confirmed = false;
  };
  CarriedTime carried;
  // The last edge that the grid check judged (accepted, or made the new
  // reference): sentences are placed in the second after it.
  int64_t lastJudgedEdgeUs = 0;
  // The decoders' count of stored times, as last taken.
  uint32_t seenTimeSerial = 0;
  // Time sentences in a row that arrived in time, since the last one that
  // arrived too late to tell its second (-1: none was late yet).
  int onTimeSentences = -1;
  // Where in the second the last time sentence arrived, microseconds after
  // its pulse.
  int64_t lastSentenceOffsetUs = 0;
  // Pulses rejected by the grid check since the time was last in use, and
  // the largest distance from the grid among them.
  int gridRejections = 0;
  int64_t gridSpreadUs = 0;
  // The CTS level of the last edge reported with one (-1: none known).
  int lastCtsLevel = -1;
  // Time the PC spent suspended, as last read.
  int64_t suspendedUs = 0;

  // The time carried by the pulses and its candidate are forgotten.
  void DropCarriedTime() { carried = CarriedTime{}; }

  // What the thread start and the GNSS data reset do to this record.
  void ResetPulseCount() {
    ppsCount.store(0);
    DropCarriedTime();
    lastJudgedEdgeUs = 0;
    lastCtsLevel = -1;
  }
};

}  // namespace orlix
