// The third stage of the pulse path: which UTC second each accepted pulse
// starts. Every time a receiver reports is placed on the pulses by the
// stamp of the read that delivered its first byte; two consecutive times
// that agree with each other and with the pulse between them confirm the
// time, which is then carried from accepted edge to accepted edge. Times
// are placed only while they arrive gathered at one place in the second:
// spread over it, some may have come after the pulse following their own.
// Every rule that keeps a doubtful time out of the clock is here, each said
// once per streak in the journal and on the status line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock/clock_status_line.h"
#include "core/clock/counter_scale.h"
#include "core/clock/pulse_grid.h"
#include "core/clock/time_plausibility.h"
#include "core/clock/utc_label.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"

namespace orlix {

class SecondLabel {
 public:
  static constexpr int64_t kGridUs = PulseGrid::kGridUs;
  // A time whose first byte comes later than this after its pulse may as
  // well belong to the next one.
  static constexpr int64_t kLatestSentenceUs = 900000;
  // A time whose first byte came in a read stamped less than this after an
  // edge can't be placed: the bytes of that read may have been on their way
  // before the edge (a USB adapter's latency timer holds them 16 ms, then
  // hands them over with the modem-status change).
  static constexpr int64_t kEarliestSentenceUs = 20000;
  // After a time that could not be placed, this many in a row must come in
  // time before a time is written again: a receiver whose sentences drift
  // across the pulse sends some that look early and name the second before.
  static constexpr int kOnTimeSentencesToTrust = 60;
  // Where in the second the times arrive is learnt from the last this many.
  // Times that arrive anywhere in the second (some of them after the pulse
  // following their own, naming the second before the one they seem to
  // follow) are told from times that arrive at one place in it by how
  // closely they gather: n of them from anywhere fall within a stretch of w
  // seconds with a chance of n * w^(n-1). A pulse is labelled only while
  // that chance is below kChanceOfSpreadArrivals: the more times known, the
  // wider their stretch may be (two within 0.5 us, five within 21 ms, eight
  // within 103 ms, sixteen within 330 ms).
  static constexpr int kArrivalsToLearn = 16;
  static constexpr double kChanceOfSpreadArrivals = 1e-6;
  // A carried time that no receiver time has agreed with for this long is
  // dropped: however steady the pulses, a carried count is only as good as
  // the last time that checked it.
  static constexpr int64_t kAgreementLifetimeUs = 600 * kGridUs;

  // Why a time is not written, each told once per streak.
  enum class Refusal {
    kNone,
    kUnconfirmed,       // no two times agreed with the pulses yet
    kImplausible,       // a time outside what this build may write
    kReceiverInvalid,   // the receiver marks its time as not valid
    kUtcOffsetUnknown,  // GPS time without the UTC offset
    kLate,              // times arrive too late (or too early) to tell their second
    kSpread,            // times arrive too spread to tell which pulse each follows
    kLeapSecond,        // a leap second may be inserted or removed around now
  };
  static constexpr int kRefusalKinds = static_cast<int>(Refusal::kLeapSecond) + 1;
  // A refusal's name in the metrics ("unconfirmed", "leap_second"...).
  static const char* RefusalName(Refusal reason);

  // What an edge in use may do with the carried time.
  enum class Use {
    kWaiting,  // no time received since the count started
    kRefused,  // a rule refuses it
    kHeld,     // around a possible leap second: neither written nor broadcast
    kWrite,    // the label may be written
  };

  SecondLabel(Journal& journal, GnssData& gnss, ClockStatusLine& status, PulseGrid& grid,
              const CounterScale& scale);

  // The receiver has no usable time: everything built on its times goes.
  void NoTime();
  // An edge the grid rejected or took as its new seed.
  void EdgeOffGrid(int64_t edgeUs);
  // An edge on the grid: the receiver's newest time is placed and checked,
  // then the carried time moves on to this edge.
  void EdgeOnGrid(int64_t edgeUs, bool pulsesLost);
  // The pulses are still being counted: a time must come after the count.
  void Counting() { gnss_.timeReceived = false; }
  // At an edge in use: whether the carried time may be written. The label
  // it names is put into GnssData::utcTime when it is known.
  Use Judge(int64_t edgeUs);
  const UtcLabel& Label() const { return carried_.label; }

  // The receive thread starts, the receiver's data are reset, or the PC
  // slept: no time is carried, no edge is known.
  void Reset();

  // TSIP receivers: each time report is compared with the pulses in the
  // journal, and one that disagrees starts the count over at once.
  void SetTsipChecks(bool on) { tsipChecks_ = on; }
  // The window of times that may be written (the build's by default).
  void SetPlausibilityWindow(const PlausibilityWindow& window) { window_ = window; }

  // The time carried to the last accepted edge, confirmed or not yet.
  std::optional<UtcLabel> Carried() const {
    if (carried_.edgeUs == 0) return std::nullopt;
    return carried_.label;
  }
  // How many times `reason` refused a time (an edge's, or a time received),
  // since the program started; readable from any thread.
  uint32_t RefusalCount(Refusal reason) const { return refusals_[static_cast<int>(reason)].load(); }

  // Whether the time carried to the last edge is confirmed.
  bool Confirmed() const { return carried_.edgeUs != 0 && carried_.confirmed; }

 private:
  struct CarriedTime {
    UtcLabel label;
    int64_t edgeUs = 0;  // the edge (or grid point) where `label` began; 0: none
    bool confirmed = false;
    // Where the second of the time that set or last confirmed it began.
    int64_t reportSecondUs = 0;
  };

  // Where a time lies among the pulses.
  struct Placement {
    int64_t secondStartUs = 0;  // the edge (or grid point) its second began at
    int64_t withinUs = 0;       // how long after it the first byte came
    int64_t arrivalUs = 0;      // the first byte's stamp (0: not stamped)
  };

  // Places the receiver's newest time and checks it; nothing when no new
  // time came, or it came after this edge.
  void TakeTime(int64_t edgeUs);
  // False: the time came after this edge, and waits for the next one.
  bool Place(int64_t edgeUs, Placement& place) const;
  // The time as a label inside the window of writable times, or nothing.
  std::optional<UtcLabel> Plausible();
  // Against the time the pulses carry: confirms it, or starts over.
  void Compare(const UtcLabel& label, const Placement& place, int64_t edgeUs);
  void CarryTo(int64_t edgeUs);
  void Drop() { carried_ = CarriedTime{}; }
  bool Agrees(const UtcLabel& label, int64_t secondStartUs, UtcLabel& predicted) const;
  // Where in the second the last times arrived.
  void LearnArrival(int64_t withinUs);
  bool ArrivalsLearnt() const { return arrivalsSeen_ >= kArrivalsToLearn; }
  // Whether the times known arrived too far apart to be placed on a pulse.
  bool ArrivalsSpread() const;
  void RefuseSpread();
  void Refuse(Refusal reason, const std::string& line, const std::string& status);

  Journal& journal_;
  GnssData& gnss_;
  ClockStatusLine& status_;
  PulseGrid& grid_;
  const CounterScale& scale_;
  PlausibilityWindow window_ = PlausibilityWindow::OfThisBuild();

  CarriedTime carried_;
  // When a receiver time last agreed with the carried one.
  int64_t lastAgreementUs_ = 0;
  // The last edge the grid judged (accepted, or taken as the new seed):
  // times are placed in the seconds after it.
  int64_t lastJudgedEdgeUs_ = 0;
  // The decoders' count of stored times, as last taken.
  uint32_t seenTimeSerial_ = 0;
  // Times in a row that came in time, since the last one that could not be
  // placed (-1: none was out of place yet).
  int onTimeSentences_ = -1;
  // How long after their pulse the last kArrivalsToLearn times arrived (a
  // ring), and how many arrived since the last Reset (up to the ring's size).
  int64_t arrivalsUs_[kArrivalsToLearn] = {};
  int arrivalsSeen_ = 0;
  int nextArrival_ = 0;
  // Around the end of a day that may end with a leap second: nothing is
  // written until a time that arrived after the carried midnight agrees.
  bool leapHold_ = false;
  int64_t carriedMidnightUs_ = 0;  // the edge the carried time named 00:00:00 at (0: not yet)
  Refusal refusal_ = Refusal::kNone;
  std::atomic<uint32_t> refusals_[kRefusalKinds] = {};
  bool correctionNoticed_ = false;
  bool tsipChecks_ = false;
};

}  // namespace orlix
