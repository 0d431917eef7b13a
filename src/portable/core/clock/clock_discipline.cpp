/*
 * Runs a proportional-integral loop that turns each pulse offset into a rate for the PC clock. The
 * loop's state is read and changed under lock_, and Apply, Filtered and CorrectionLockedNs run
 * with it already held. Start arms steering, and each Update filters the offset against the recent
 * ones and applies a new rate. Hold drops back to the held frequency when updates stop, and
 * Release folds in the last rate and gives the rate back. Apply keeps correctionNs_ and
 * rateSinceUs_ as the running total of how far the applied rates moved the clock, which Filtered
 * and CorrectionNs take out.
 */
#include "core/clock/clock_discipline.h"

#include <algorithm>
#include <cmath>

#include "seams/error_text.h"

namespace orlix {

ClockDiscipline::ClockDiscipline(Journal& journal, SystemClock& clock)
    : journal_(journal), clock_(clock) {}

void ClockDiscipline::Start(int64_t edgeUs, std::optional<double> clockErrorPpm) {
  std::lock_guard<std::mutex> hold(lock_);
  steering_ = true;
  lastUpdateUs_ = edgeUs;
  // The clock was set: the offsets before say nothing now.
  recentCount_ = 0;
  recentNext_ = 0;
  // Clamped to the system's limit; without an estimate the previous frequencyPpm_ is kept.
  if (clockErrorPpm) {
    const double limit = clock_.MaxRateAdjustmentPpm();
    frequencyPpm_ = std::clamp(*clockErrorPpm, -limit, limit);
  }
}

void ClockDiscipline::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  steering_ = false;
}

bool ClockDiscipline::Steering() const {
  std::lock_guard<std::mutex> hold(lock_);
  return steering_;
}

double ClockDiscipline::RatePpm() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ratePpm_;
}

double ClockDiscipline::FrequencyPpm() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frequencyPpm_;
}

uint64_t ClockDiscipline::Outliers() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outliers_;
}

double ClockDiscipline::CorrectionNs(int64_t atUs) const {
  std::lock_guard<std::mutex> hold(lock_);
  return CorrectionLockedNs(atUs);
}

double ClockDiscipline::CorrectionLockedNs(int64_t atUs) const {
  // A rateSinceUs_ of 0 means no rate was ever applied, so the total alone is the answer.
  if (rateSinceUs_ == 0) return correctionNs_;
  // ppm × µs = thousandths of a ns.
  return correctionNs_ + ratePpm_ * static_cast<double>(atUs - rateSinceUs_) / 1000.0;
}

void ClockDiscipline::Release(int64_t nowUs) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    steering_ = false;
    phaseActive_ = false;
    // The run at the old rate is closed first, so CorrectionNs stays continuous once the rate is
    // zero.
    if (rateSinceUs_ != 0 && ratePpm_ != 0.0) {
      correctionNs_ += ratePpm_ * static_cast<double>(nowUs - rateSinceUs_) / 1000.0;
      rateSinceUs_ = nowUs;
      ratePpm_ = 0.0;
    }
  }
  if (keeper_ != nullptr) keeper_->GiveBack(false);
}

uint32_t ClockDiscipline::Apply(double ppm, int64_t atUs) {
  // If this call fails, nothing below runs, and the correction goes on accruing at the previous
  // rate.
  const uint32_t error = keeper_ != nullptr ? keeper_->Adjust(ppm) : clock_.AdjustRate(ppm);
  if (error != 0) return error;
  if (rateSinceUs_ != 0) {
    correctionNs_ += ratePpm_ * static_cast<double>(atUs - rateSinceUs_) / 1000.0;
  }
  rateSinceUs_ = atUs;
  ratePpm_ = ppm;
  return 0;
}

int64_t ClockDiscipline::Filtered(int64_t edgeUs, int64_t offsetNs) {
  // What the clock did on its own: the loop's own slewing taken out, so
  // that offsets from a few seconds ago compare with this one.
  const double correction = CorrectionLockedNs(edgeUs);
  const double own = static_cast<double>(offsetNs) - correction;
  // The new offset enters the ring before the median is taken, so it is judged together with the
  // earlier ones.
  recentNs_[recentNext_] = own;
  recentNext_ = (recentNext_ + 1) % kOutlierWindow;
  recentCount_ = std::min(recentCount_ + 1, kOutlierWindow);
  if (recentCount_ < kOutlierMinimum) return offsetNs;
  std::array<double, kOutlierWindow> sorted{};
  std::copy(recentNs_.begin(), recentNs_.begin() + static_cast<std::ptrdiff_t>(recentCount_),
            sorted.begin());
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(recentCount_);
  // With 9 values index 4 is the median; with 6 it is index 3, the upper of the two middle values.
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(recentCount_ / 2);
  std::nth_element(sorted.begin(), middle, end);
  const double median = *middle;
  // The copy is reused: the second nth_element leaves the median absolute deviation at middle.
  for (auto it = sorted.begin(); it != end; ++it) *it = std::fabs(*it - median);
  std::nth_element(sorted.begin(), middle, end);
  // 1.4826 × the median absolute deviation is a normal spread's standard
  // deviation; three of them.
  const double limit = std::max(3.0 * 1.4826 * *middle, static_cast<double>(kOutlierFloorNs));
  if (std::fabs(own - median) <= limit) return offsetNs;
  ++outliers_;
  // The outlier is clipped to the edge of the band around the median, and the correction is added
  // back to return to the caller's frame.
  const double kept = own > median ? median + limit : median - limit;
  return static_cast<int64_t>(std::llround(kept + correction));
}

ClockDiscipline::Result ClockDiscipline::Update(int64_t edgeUs, int64_t offsetNs,
                                                std::optional<double> driftPpm) {
  std::lock_guard<std::mutex> hold(lock_);
  // Before Start, or after a step or a failure, every offset is left to the caller to step.
  if (!steering_) return Result::kStep;
  const int64_t sinceUs = edgeUs - lastUpdateUs_;
  if (offsetNs > kStepThresholdNs || offsetNs < -kStepThresholdNs || sinceUs > kLongLossUs) {
    steering_ = false;
    return Result::kStep;
  }
  // Pulses lost in between: the offset grew over the whole gap, but the
  // integral takes at most a few seconds of it at once.
  const double dt = std::clamp(static_cast<double>(sinceUs) / 1e6, 0.0, 4.0);
  lastUpdateUs_ = edgeUs;
  // After a gap the clock ran on the held frequency: older offsets no
  // longer judge this one.
  if (sinceUs > 4000000) {
    recentCount_ = 0;
    recentNext_ = 0;
  }
  offsetNs = Filtered(edgeUs, offsetNs);

  // omega is 1/30, so kp ≈ 0.0667 and ki ≈ 0.00111; for example, a 60 µs offset gives a 4 ppm
  // phase term.
  const double omega = 1.0 / kTimeConstantS;
  const double kp = 2.0 * kDamping * omega;
  const double ki = omega * omega;
  const double offsetUs = static_cast<double>(offsetNs) / 1000.0;
  const double limit = clock_.MaxRateAdjustmentPpm();
  // µs of offset per second is ppm.
  const double phasePpm = kp * offsetUs;
  double rate;
  // A large offset leaves the integral alone: the frequency comes from the drift if one is given,
  // otherwise it is held.
  if (offsetNs > kFrequencyLockNs || offsetNs < -kFrequencyLockNs) {
    if (driftPpm) frequencyPpm_ = std::clamp(*driftPpm, -limit, limit);
    rate = std::clamp(-(frequencyPpm_ + phasePpm), -limit, limit);
  } else {
    // Example: a frequency of 5 ppm, 30 µs and dt 1 give 5.033, and with a 2 ppm phase term the
    // rate is -7.033, slowing a clock that is ahead.
    const double integrated = frequencyPpm_ + ki * offsetUs * dt;
    rate = -(integrated + phasePpm);
    if (rate > limit || rate < -limit) {
      // At the limit the integral waits.
      rate = std::clamp(-(frequencyPpm_ + phasePpm), -limit, limit);
    } else {
      frequencyPpm_ = std::clamp(integrated, -limit, limit);
    }
  }

  const uint32_t error = Apply(rate, edgeUs);
  if (error != 0) {
    steering_ = false;
    // Each failure stops steering, but it is journalled only once until the next success resets
    // failureTold_.
    if (!failureTold_ && keeper_ != nullptr && keeper_->PreparationError() == error) {
      failureTold_ = true;
      journal_.Trace(2,
                     "Thread[CRF]: the PC clock's rate could not be adjusted: steering is not "
                     "allowed (the system-time privilege could not be enabled) [cause %d (%s)]: "
                     "the clock is stepped instead",
                     static_cast<int>(error), ErrorText(error).c_str());
    } else if (!failureTold_) {
      failureTold_ = true;
      journal_.Trace(2,
                     "Thread[CRF]: the PC clock's rate could not be adjusted [cause %d (%s)]: "
                     "the clock is stepped instead",
                     static_cast<int>(error), ErrorText(error).c_str());
    }
    return Result::kFailed;
  }
  failureTold_ = false;
  // Marks that the rate includes a phase term, so that Hold removes it once.
  phaseActive_ = true;
  return Result::kSteered;
}

void ClockDiscipline::Hold(int64_t nowUs) {
  std::lock_guard<std::mutex> hold(lock_);
  // Acts only while steering, with a phase term in force, and at least 1.5 s after the last
  // Update.
  if (!steering_ || !phaseActive_ || nowUs - lastUpdateUs_ < kHoldAfterUs) return;
  const double limit = clock_.MaxRateAdjustmentPpm();
  // phaseActive_ is cleared only on success, so a refused rate is tried again at the next Hold.
  if (Apply(std::clamp(-frequencyPpm_, -limit, limit), nowUs) == 0) phaseActive_ = false;
}

}  // namespace orlix
