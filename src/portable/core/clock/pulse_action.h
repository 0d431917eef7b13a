// The last stage of the pulse path: what an edge whose second is known does.
// It measures the clock's offset, steers the clock (Discipline) or, at most
// once every 15 s, writes the time, broadcasts the second and feeds the NTP
// server.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/clock/clock_keeping.h"
#include "core/clock/clock_status_line.h"
#include "core/clock/ntp_feed.h"
#include "core/clock/time_broadcast.h"
#include "core/clock/utc_label.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

class PulseAction {
 public:
  static constexpr int64_t kSecondsBetweenSettings = 15;

  // internetTimeState: 0 when the host does not synchronise its clock by
  // itself, 1 when it does, -1 when that can't be told (the clock is then
  // left alone).
  PulseAction(Journal& journal, SystemClock& clock, const Settings& settings, const GnssData& gnss,
              StateChanger& state, StatusWindowLink& statusWindow, ClockStatusLine& status,
              TimeBroadcast& broadcast, const std::atomic<int>& internetTimeState,
              const std::atomic<int>& ppsCount);

  // The NTP server fed at each edge in use (none: null).
  void SetFeed(NtpFeed* feed) { feed_ = feed; }

  // The first edge that passed the gate starts the 15 s to the first setting.
  void SeedSettingTime(int64_t edgeUs) {
    if (lastClockSetUs_ == 0) lastClockSetUs_ = edgeUs;
  }

  // An edge that starts the second `label`, which may be written.
  void Act(int64_t edgeCount, int64_t edgeUs, const UtcLabel& label);

  // Synchronized with a 3D fix, Got time without: the state every judged
  // edge reports.
  int FixDependentState() const;

  ClockKeeping& keeping() { return keeping_; }
  // When the clock was last set, in microseconds of the counter (seeded
  // with the first edge that passed the gate; 0: none yet).
  int64_t LastClockSetUs() const { return lastClockSetUs_; }

 private:
  Journal& journal_;
  const GnssData& gnss_;
  StateChanger& state_;
  ClockStatusLine& status_;
  TimeBroadcast& broadcast_;
  const std::atomic<int>& internetTimeState_;
  const std::atomic<int>& ppsCount_;
  NtpFeed* feed_ = nullptr;
  ClockKeeping keeping_;
  int64_t lastClockSetUs_ = 0;
};

}  // namespace orlix
