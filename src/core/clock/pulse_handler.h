// Sets the system clock on the receiver's pulse per second. The receive
// thread calls HandlePulse at every change of the CTS line, before it reads
// any received byte. Each edge is checked against the one-second grid of the
// previous pulses; after five good pulses in a row, the time that the
// decoders stored for the previous second is advanced to the second this
// pulse starts, broadcast, and, at most once every 15 s, written into the
// system clock with milliseconds 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/app/gnss_state.h"
#include "core/clock/pps_second_count.h"
#include "core/clock/pulse_state.h"
#include "core/clock/time_broadcast.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "core/ui/status_window_link.h"
#include "platform/system_clock.h"

namespace orlix {

class PulseHandler {
 public:
  static constexpr uint32_t kBounceLimit10Us = 11000;  // edges closer than 110 ms
  static constexpr int kPulsesBeforeUse = 5;
  static constexpr int64_t kSecondsBetweenSettings = 15;
  static constexpr int64_t kGridUs = 1000000;
  static constexpr int kFailuresBeforeReseed = 3;

  // internetTimeState: 0 when the host does not synchronise its clock by
  // itself, 1 when it does, -1 when that can't be told (the clock is then
  // left alone).
  PulseHandler(Journal& journal, SystemClock& clock, const Settings& settings, GnssData& gnss,
               StateChanger& state, StatusWindowLink& statusWindow, TimeBroadcast& broadcast,
               const std::atomic<int>& internetTimeState, PpsSecondCounter& ppsSecondCount,
               PulseState& pulse);

  // At the start of the receive thread: takes the counter frequency and
  // zeroes the pulse count.
  void Start();

  // One CTS change. edgeCount is the performance counter at the edge, taken
  // by the port backend as early as the system allows: its distance to the
  // moment of the clock setting is the error of the setting.
  void HandlePulse(int64_t edgeCount);

  // Whether an edge (microseconds of the counter) falls on the one-second
  // grid of the previous pulses. rebound is set when the edge is an echo of
  // the reference pulse rather than a new one.
  bool TimeRangeCheck(int64_t edgeUs, bool& rebound);

 private:
  int FixDependentState() const;
  int64_t ToMicroseconds(int64_t count) const;

  Journal& journal_;
  SystemClock& clock_;
  const Settings& settings_;
  GnssData& gnss_;
  StateChanger& state_;
  StatusWindowLink& statusWindow_;
  TimeBroadcast& broadcast_;
  const std::atomic<int>& internetTimeState_;
  PpsSecondCounter& ppsSecondCount_;
  PulseState& pulse_;
};

}  // namespace orlix
