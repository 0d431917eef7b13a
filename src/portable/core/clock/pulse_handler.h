// Sets the system clock on the receiver's pulse per second. The receive
// thread calls HandlePulse at every change of the CTS line, before it reads
// any received byte. The edge passes four stages, each the owner of its
// rules and data:
//   EdgeGate     which edges may start a second: polarity, bounces, sleeps;
//   PulseGrid    the one-second grid and the count of pulses on it;
//   SecondLabel  which UTC second the pulse starts, and every refusal;
//   PulseAction  offset, steering, setting, broadcast and NTP feeds.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock/clock_keeping.h"
#include "core/clock/clock_status_line.h"
#include "core/clock/counter_scale.h"
#include "core/clock/edge_gate.h"
#include "core/clock/ntp_feed.h"
#include "core/clock/pulse_action.h"
#include "core/clock/pulse_grid.h"
#include "core/clock/pulse_state.h"
#include "core/clock/second_label.h"
#include "core/clock/time_broadcast.h"
#include "core/clock/time_plausibility.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

class PulseHandler {
 public:
  static constexpr int kLevelUnknown = EdgeGate::kLevelUnknown;
  static constexpr int kLevelLow = EdgeGate::kLevelLow;
  static constexpr int kLevelHigh = EdgeGate::kLevelHigh;
  static constexpr uint32_t kEdgeRising = EdgeGate::kEdgeRising;
  static constexpr uint32_t kEdgeFalling = EdgeGate::kEdgeFalling;
  static constexpr uint32_t kEdgeBoth = EdgeGate::kEdgeBoth;
  static constexpr uint32_t kEdgeAuto = EdgeGate::kEdgeAuto;

  // internetTimeState: 0 when the host does not synchronise its clock by
  // itself, 1 when it does, -1 when that can't be told (the clock is then
  // left alone).
  PulseHandler(Journal& journal, SystemClock& clock, const Settings& settings, GnssData& gnss,
               StateChanger& state, StatusWindowLink& statusWindow, TimeBroadcast& broadcast,
               const std::atomic<int>& internetTimeState, PulseState& pulse);

  // At the start of the receive thread: takes the counter frequency, and
  // the count, the carried time and the line's levels start over.
  void Start();
  // The receiver's data are reset (another port, another receiver).
  void ResetPulseCount();
  // PPSEdge, PPSaccuracy or PPSrebound changed (the options window, a
  // re-reading of the settings), from any thread: the count is 0 at once,
  // and the next edge, on the receive thread, starts the pulses afresh: no
  // grid, no carried time, the levels learnt again. edgeMoved: the edge
  // that starts the second may now be another one, a pulse's width away,
  // so the loop lets go and the next setting steps.
  void RequestRestart(bool edgeMoved);

  // One CTS change. edgeCount is the performance counter at the edge, taken
  // by the port backend as early as the system allows: its distance to the
  // moment of the clock setting is the error of the setting. level is the
  // CTS line after the edge (kLevelHigh after a rising edge), or
  // kLevelUnknown: then every edge may start a second.
  void HandlePulse(int64_t edgeCount, int level = kLevelUnknown);

  // The counter at the last edge handed in (0: none yet); readable from
  // any thread (the metrics tell the pulse's age from it).
  int64_t LastEdgeCount() const { return lastEdgeCount_.load(); }
  // Where the grid expects the next on-time edge, for catching it by
  // polling: the counter at the last on-time edge on the grid, one second
  // of the counter, and the CTS level after the edge. False while no grid
  // is in use, or while which level follows the on-time edge is not known
  // (PPSEdge both, or the automatic choice still learning).
  bool NextOnTimeEdge(int64_t& referenceCount, int64_t& periodCount, int& level) const;

  void SetFeed(NtpFeed* feed) { action_.SetFeed(feed); }
  void SetPlausibilityWindow(const PlausibilityWindow& w) { label_.SetPlausibilityWindow(w); }
  // The link speaks TSIP: its reports are checked against the pulse count.
  void SetTsipChecks(bool on) { label_.SetTsipChecks(on); }

  ClockKeeping& keeping() { return action_.keeping(); }
  const EdgeGate& gate() const { return gate_; }
  PulseGrid& grid() { return grid_; }
  const SecondLabel& label() const { return label_; }
  const PulseAction& action() const { return action_; }

 private:
  // The grid and the carried time are off (a sleep, a reversed pulse).
  void StartOver();
  // RequestRestart's work, on the receive thread.
  void Restart(bool edgeMoved);
  void Phase(const char* line);

  Journal& journal_;
  SystemClock& clock_;
  const Settings& settings_;
  GnssData& gnss_;
  StateChanger& state_;
  PulseState& pulse_;
  CounterScale scale_;
  ClockStatusLine status_;
  EdgeGate gate_;
  PulseGrid grid_;
  SecondLabel label_;
  PulseAction action_;
  // RequestRestart's requests: bit 0 a restart, bit 1 the edge moved.
  std::atomic<unsigned> restartRequest_{0};
  std::atomic<int64_t> lastEdgeCount_{0};
};

}  // namespace orlix
