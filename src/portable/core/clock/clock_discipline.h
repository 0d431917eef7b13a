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
// Without a fresh offset for a while (pulses lost, the time in doubt, an
// NTP client in charge) the phase part is dropped and the last frequency
// held. An offset beyond 128 ms, or one after a long loss, is not steered:
// the caller steps the clock as without the loop, under the same guards.
#pragma once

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
  Result Update(int64_t edgeUs, int64_t offsetNs, std::optional<double> driftPpm = std::nullopt);
  // Once a second, from another thread: drops the phase part when no offset
  // came for a while. nowUs: microseconds of the counter.
  void Hold(int64_t nowUs);

  // The rate correction in force (ppm) and the loop's frequency estimate.
  double RatePpm() const;
  double FrequencyPpm() const;
  // How far the rate corrections have moved the clock since the program
  // started, up to edgeUs (ns): the offsets less this show the clock's own
  // drift.
  double CorrectionNs(int64_t atUs) const;

 private:
  uint32_t Apply(double ppm, int64_t atUs);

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
};

}  // namespace orlix
