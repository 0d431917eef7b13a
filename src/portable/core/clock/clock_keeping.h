// What the pulse handling does with the PC clock once the second of a pulse
// is known: measure the clock's offset at the edge, show it, steer the
// clock when the Discipline setting asks for it, and write the time with
// the delay since the edge taken into account.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock/clock_discipline.h"
#include "core/clock/clock_offset.h"
#include "core/clock/pulse_jitter.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

class ClockKeeping {
 public:
  ClockKeeping(Journal& journal, SystemClock& clock, const Settings& settings,
               StatusWindowLink& statusWindow);

  // An accepted edge (counter value edgeCount, edgeUs in microseconds) that
  // starts the UTC second `second` (seconds since 1970). mayWrite: nobody
  // else keeps the clock. True when the loop steers the clock: the caller
  // then does not step it.
  bool UsedEdge(int64_t edgeCount, int64_t edgeUs, int64_t second, bool mayWrite);
  // Every edge the grid accepts (used or not), for the pulses' jitter; and
  // the start of a new run of pulses (the grid dropped, a sleep).
  void AcceptedEdge(int64_t edgeCount) { jitter_.Add(edgeCount, clock_.PerformanceFrequency()); }
  void ForgetEdges() { jitter_.Clear(); }
  // Writes the time of that edge's second plus the time since the edge (and
  // PPSOffset): with nanoseconds where the system takes them, otherwise in
  // whole milliseconds, rounded. 0 or the system's error code.
  uint32_t SetClock(int64_t edgeCount, int64_t edgeUs, int64_t second);
  // After a setting (or, while the loop steers, where one would have come):
  // the offset before it, at level 3.
  void JournalUpdate(bool steered);
  // Once a second (supervisor): the loop holds its frequency without pulses.
  void Hold();
  // The pulses no longer mean what the loop steered on (another edge): the
  // loop lets go and the next setting steps, under the usual guards.
  void LetGo() { discipline_.Stop(); }

  // A PPSOffset change larger than this is stepped at the next setting
  // instead of being steered out: at the largest rate a 2 ms change takes
  // 4 s to slew, a 100 ms one minutes with the clock knowingly wrong.
  static constexpr int64_t kOffsetStepNs = 1000000;

  // The system clock at the last edge that UsedEdge was given (nanoseconds
  // since 1970): the one reading of the clock for that edge, which the NTP
  // feeds send too. Empty when the edge's stamp told nothing.
  std::optional<int64_t> SystemTimeAtEdgeNs() const { return edgeSystemNs_; }

  // The rate goes through the keeper that gives it back at a stop.
  void SetRateKeeper(RateKeeper* keeper) {
    keeper_ = keeper;
    discipline_.SetRateKeeper(keeper);
  }

  const ClockOffset& offset() const { return offset_; }
  const PulseJitter& jitter() const { return jitter_; }
  // The offset line of the status views and the journal: the offset's
  // figures and, once known, the pulses' jitter.
  std::string OffsetLine() const { return offset_.Summary() + jitter_.SummaryPart(); }

  // The offset's figures as of the last used edge (or setting), copied out
  // together for a reader on another thread (the metrics).
  struct OffsetFigures {
    int count = 0;  // 0: no offset measured yet
    int64_t lastNs = 0;
    double meanNs = 0.0;
    double rmsNs = 0.0;
    std::optional<double> driftPpm;
    std::optional<double> jitterNs;
  };
  OffsetFigures Figures() const;
  // How many times SetClock wrote the clock; readable from any thread.
  uint32_t SettingsMade() const { return settingsMade_.load(); }
  const ClockDiscipline& discipline() const { return discipline_; }

 private:
  int64_t SinceEdgeNs(int64_t edgeCount);
  // At each used edge, before its offset is measured: a PPSOffset other
  // than the last edge's moves the reference, not the clock.
  void TakeOffsetSetting();
  // Copies the offset's figures for Figures().
  void PublishFigures();

  Journal& journal_;
  SystemClock& clock_;
  const Settings& settings_;
  StatusWindowLink& statusWindow_;
  ClockOffset offset_;
  PulseJitter jitter_;
  ClockDiscipline discipline_;
  RateKeeper* keeper_ = nullptr;
  int64_t suspendedUs_ = -1;  // the machine's time asleep, at the last edge
  std::optional<int64_t> edgeSystemNs_;
  // The PPSOffset the last used edge was measured with (none before it).
  std::optional<int64_t> offsetInUseNs_;
  mutable std::mutex figuresLock_;
  OffsetFigures figures_;  // under figuresLock_
  std::atomic<uint32_t> settingsMade_{0};
};

}  // namespace orlix
