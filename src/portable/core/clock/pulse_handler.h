// Sets the system clock on the receiver's pulse per second. The receive
// thread calls HandlePulse at every change of the CTS line, before it reads
// any received byte. Each edge is checked against the one-second grid of the
// previous pulses; after five good pulses in a row, the time that the
// decoders stored for the previous second is advanced to the second this
// pulse starts, broadcast, and, at most once every 15 s, written into the
// system clock with the time elapsed since the edge added (or, with the
// Discipline setting, the clock's rate is steered at every pulse instead).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/clock/clock_keeping.h"
#include "core/clock/ntp_feed.h"
#include "core/clock/pps_second_count.h"
#include "core/clock/pulse_state.h"
#include "core/clock/time_broadcast.h"
#include "core/clock/time_plausibility.h"
#include "core/clock/utc_label.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "core/model/status_window_link.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

class PulseHandler {
 public:
  static constexpr uint32_t kBounceLimit10Us = 11000;  // edges closer than 110 ms
  static constexpr int kPulsesBeforeUse = 5;
  static constexpr int64_t kSecondsBetweenSettings = 15;
  static constexpr int64_t kGridUs = 1000000;
  static constexpr int kFailuresBeforeReseed = 3;
  // A time sentence that arrives later than this after its pulse may as
  // well belong to the next one.
  static constexpr int64_t kLatestSentenceUs = 900000;
  // After a sentence that came too late, this many in a row must come in
  // time before a time is written again: a receiver whose sentences drift
  // across the pulse sends some that look early and name the second before.
  static constexpr int kOnTimeSentencesToTrust = 60;
  // Grid rejections in a row before the journal says how far off they are.
  static constexpr int kGridRejectionsBeforeNotice = 10;

  // The CTS level after an edge, when the port backend can tell it.
  static constexpr int kLevelUnknown = -1;
  static constexpr int kLevelLow = 0;
  static constexpr int kLevelHigh = 1;
  // The PPSEdge setting.
  static constexpr uint32_t kEdgeRising = 0;
  static constexpr uint32_t kEdgeFalling = 1;
  static constexpr uint32_t kEdgeBoth = 2;

  // Why a time is not written, each told once per streak.
  enum class Refusal {
    kNone,
    kUnconfirmed,       // no two sentences agreed with the pulses yet
    kImplausible,       // a time outside what this build may write
    kReceiverInvalid,   // the receiver marks its time as not valid
    kUtcOffsetUnknown,  // GPS time without the UTC offset
    kLate,              // sentences arrive too late to tell their second
    kLeapSecond,        // a leap second may be inserted around now
  };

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
  // level is the CTS line after the edge (kLevelHigh after a rising edge),
  // or kLevelUnknown: then every edge may start a second, as with PPSEdge
  // "both".
  void HandlePulse(int64_t edgeCount, int level = kLevelUnknown);

  // The NTP server fed at each pulse that passed every rule (none: null).
  void SetFeed(NtpFeed* feed) { feed_ = feed; }

  // The window of times this handler may write (the build's by default).
  void SetPlausibilityWindow(const PlausibilityWindow& window) { window_ = window; }

  // Whether an edge (microseconds of the counter) falls on the one-second
  // grid of the previous pulses. rebound is set when the edge is an echo of
  // the reference pulse rather than a new one.
  bool TimeRangeCheck(int64_t edgeUs, bool& rebound);

  // The offset measured at the pulses, the discipline loop and the
  // delay-corrected setting of the clock.
  ClockKeeping& keeping() { return keeping_; }

 private:
  int FixDependentState() const;
  int64_t ToMicroseconds(int64_t count) const;
  bool IsOnTimeEdge(int level);
  bool CheckSuspend();
  void NoteGridRejection(int64_t distanceUs, bool measured);
  // Places a newly stored time on the pulses and checks it against the time
  // they carry.
  void TakeSentence(int64_t edgeUs);
  bool AgreesWithCarried(const UtcLabel& label, int64_t edgeUs, int64_t& pulses,
                         UtcLabel& predicted) const;
  void Refuse(Refusal reason, const std::string& line, const std::string& status);
  void EndRefusal();
  void ShowStatus(const std::string& text);
  void DropCarriedTime();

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

  NtpFeed* feed_ = nullptr;
  PlausibilityWindow window_ = PlausibilityWindow::OfThisBuild();
  Refusal refusal_ = Refusal::kNone;
  bool correctionNoticed_ = false;
  bool gridNoticeGiven_ = false;
  bool referenceIsSeed_ = false;
  bool suspendSeen_ = false;
  std::string lastClockText_;  // what field 1022 shows after the last setting
  bool statusShowsRefusal_ = false;
  ClockKeeping keeping_;
};

}  // namespace orlix
