// Keeps the PC clock on the pulses by steering its rate instead of stepping
// it. The loop is a proportional-integral one on the offset measured at
// each pulse (a second-order phase-locked loop): the integral is the
// loop's estimate of the clock's own frequency error, the proportional
// part pulls the phase in with a time constant of about half a minute.
// The correction is applied as a rate through the clock seam, so the clock
// never jumps; the rate is limited to what the system takes.
//
// An offset beyond 200 µs (the clock moved by someone else, a first
// frequency far off) is not integrated: summed over the minutes it takes to
// slew it out, it would wind the frequency far past the clock's own error
// and overshoot by as much. The frequency is then taken from the drift that
// the offsets themselves show (a fit over the last minute with our own
// corrections taken out: a frequency-locked loop), and the phase is slewed
// at the proportional rate, within the limit.
//
// An offset far from the last few is not let steer: a stamp late by a core
// waking from deep sleep, or an adapter's packet that waited, says nothing
// about the clock. The loop keeps the last offsets with its own corrections
// taken out (what the clock did on its own), and an offset farther from
// their median than three standard deviations (from the median absolute
// deviation, at least kOutlierFloorNs) is replaced by that median. A real
// move of the clock is followed once it holds for half the window; one
// beyond 128 ms is stepped at once, as before.
//
// Without a fresh offset for a while (pulses lost, the time in doubt, an
// NTP client in charge) the phase part is dropped and the last frequency
// held. An offset beyond 128 ms, or one after a long loss, is not steered:
// the caller steps the clock as without the loop, under the same guards.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/clock/rate_keeper.h"
#include "core/journal/journal.h"
#include "seams/system_clock.h"

namespace orlix {

class ClockDiscipline {
 public:
  static constexpr int64_t kStepThresholdNs = 128000000;
  // Pulses missing this long make the time new again: the next one steps.
  static constexpr int64_t kLongLossUs = 600LL * 1000000;
  // Without a fresh offset for this long the phase part is dropped.
  static constexpr int64_t kHoldAfterUs = 1500000;
  // The loop's natural time constant (s) and damping.
  static constexpr double kTimeConstantS = 30.0;
  static constexpr double kDamping = 1.0;
  // Offsets beyond this are slewed with the frequency from the drift.
  static constexpr int64_t kFrequencyLockNs = 200000;
  // The offsets an outlier is judged against (with it), the fewest that
  // judge, and the smallest distance from their median that makes one.
  static constexpr size_t kOutlierWindow = 9;
  static constexpr size_t kOutlierMinimum = 5;
  static constexpr int64_t kOutlierFloorNs = 5000;

  enum class Result {
    kSteered,  // the rate was adjusted
    kStep,     // the offset or the time since the last one calls for a step
    kFailed,   // the system refused the adjustment: step instead
  };

  ClockDiscipline(Journal& journal, SystemClock& clock);

  // After a setting of the clock at edgeUs: the loop takes over from the
  // next pulse, starting from this estimate of the clock's own rate error
  // (ppm, positive: it runs fast), if there is one.
  void Start(int64_t edgeUs, std::optional<double> clockErrorPpm);
  // The loop lets go (the next offset is stepped, as before Start).
  void Stop();
  // The rate goes through the keeper that gives it back (none: straight to
  // the clock, as in tests of the loop alone).
  void SetRateKeeper(RateKeeper* keeper) { keeper_ = keeper; }
  // The discipline was switched off: the loop lets go and the rate found
  // before the first change is put back (nowUs: microseconds of the
  // counter, where the correction in force ends).
  void Release(int64_t nowUs);
  bool Steering() const;

  // The offset measured at an accepted edge (ns, positive: the clock is
  // ahead), and the clock's own drift as the offsets show it, if known.
  // An outlier steers as the median of the last offsets would.
  Result Update(int64_t edgeUs, int64_t offsetNs, std::optional<double> driftPpm = std::nullopt);
  // Once a second, from another thread: drops the phase part when no offset
  // came for a while. nowUs: microseconds of the counter.
  void Hold(int64_t nowUs);

  // How many offsets were replaced by the median since the program started.
  uint64_t Outliers() const;
  // The rate correction in force (ppm) and the loop's frequency estimate.
  double RatePpm() const;
  double FrequencyPpm() const;
  // How far the rate corrections have moved the clock since the program
  // started, up to edgeUs (ns): the offsets less this show the clock's own
  // drift.
  double CorrectionNs(int64_t atUs) const;

 private:
  uint32_t Apply(double ppm, int64_t atUs);
  // CorrectionNs under lock_.
  double CorrectionLockedNs(int64_t atUs) const;
  // The offset to steer on: this one, or the median of the last ones when
  // it lies too far from them.
  int64_t Filtered(int64_t edgeUs, int64_t offsetNs);

  Journal& journal_;
  SystemClock& clock_;
  RateKeeper* keeper_ = nullptr;
  mutable std::mutex lock_;
  bool steering_ = false;
  bool failureTold_ = false;
  int64_t lastUpdateUs_ = 0;
  double frequencyPpm_ = 0.0;  // the clock's own error as the loop sees it
  double ratePpm_ = 0.0;       // the correction in force
  bool phaseActive_ = false;
  // The corrections' total effect up to rateSinceUs_.
  double correctionNs_ = 0.0;
  int64_t rateSinceUs_ = 0;
  // The last offsets less the corrections (ns), oldest first, a ring.
  std::array<double, kOutlierWindow> recentNs_{};
  size_t recentCount_ = 0;
  size_t recentNext_ = 0;
  uint64_t outliers_ = 0;
};

}  // namespace orlix
