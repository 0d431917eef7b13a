/*
 * Keeps two windows of at most kWindow samples: the raw offsets, for the mean and RMS, and "free"
 * offsets with our steps and rate corrections removed, for the drift. Each Add fits a
 * least-squares slope of free offset against counter time. Stepped only records a step; its
 * effects apply at the next Add, so call it between the offsets it separates. An unexplained jump
 * clears only the free window; a large step clears only the raw one.
 */
#include "core/clock/clock_offset.h"

#include <cmath>
#include <cstdio>

namespace orlix {

void ClockOffset::Add(int64_t edgeUs, int64_t offsetNs, double correctionNs) {
  // Example: an offset of 2,000,000 ns after one +1,500,000 ns step, with no correction, leaves
  // 500,000 ns of the clock's own wander.
  const double free = static_cast<double>(offsetNs) - stepsNs_ - correctionNs;
  // Compared with the previous free sample; offsets_ is kept, so mean and RMS carry on.
  if (!free_.empty() && std::fabs(free - free_.back().ns) > static_cast<double>(kJumpNs)) {
    free_.clear();
  }
  // Applied here, not in Stepped, so the mean and RMS read between the step and this offset still
  // describe the offsets before it.
  if (restart_) {
    offsets_.clear();
    restart_ = false;
  }
  offsets_.push_back(offsetNs);
  if (offsets_.size() > kWindow) offsets_.pop_front();
  free_.push_back(Free{edgeUs, free});
  if (free_.size() > kWindow) free_.pop_front();
  Fit();
}

void ClockOffset::Stepped(int64_t stepNs) {
  stepsNs_ += static_cast<double>(stepNs);
  if (stepNs > kRestartNs || stepNs < -kRestartNs) restart_ = true;
}

double ClockOffset::MeanNs() const {
  if (offsets_.empty()) return 0.0;
  double sum = 0.0;
  for (int64_t o : offsets_) sum += static_cast<double>(o);
  return sum / static_cast<double>(offsets_.size());
}

double ClockOffset::RmsNs() const {
  if (offsets_.empty()) return 0.0;
  double sum = 0.0;
  for (int64_t o : offsets_) sum += static_cast<double>(o) * static_cast<double>(o);
  return std::sqrt(sum / static_cast<double>(offsets_.size()));
}

std::optional<double> ClockOffset::DriftPpm() const {
  return driftPpm_;
}

void ClockOffset::Fit() {
  // Least squares over the samples, times and values taken relative to the
  // first so that the sums keep their precision.
  if (free_.size() < 3 || free_.back().edgeUs - free_.front().edgeUs < kMinDriftSpanUs) return;
  const double t0 = static_cast<double>(free_.front().edgeUs);
  const double v0 = free_.front().ns;
  double st = 0, sv = 0, stt = 0, stv = 0;
  const double n = static_cast<double>(free_.size());
  for (const Free& f : free_) {
    const double t = static_cast<double>(f.edgeUs) - t0;
    const double v = f.ns - v0;
    st += t;
    sv += v;
    stt += t * t;
    stv += t * v;
  }
  // Zero when all stamps are equal; every early return leaves driftPpm_ at its previous value.
  const double denominator = n * stt - st * st;
  if (denominator <= 0.0) return;
  // ns per µs of the counter; one ppm is a thousandth of a ns per µs.
  driftPpm_ = (n * stv - st * sv) / denominator * 1000.0;
}

std::string ClockOffset::Format(double ns) {
  char text[48];
  // Example: 213,000 ns gives "+0.213 ms"; 1.5e9 ns gives "+1.500 s".
  if (std::fabs(ns) < 1e9) {
    std::snprintf(text, sizeof text, "%+.3f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%+.3f s", ns / 1e9);
  }
  return text;
}

std::string ClockOffset::Summary() const {
  if (offsets_.empty()) return "";
  std::string rms = Format(RmsNs());
  // The RMS is never negative, so its sign is dropped.
  if (!rms.empty() && rms[0] == '+') rms.erase(0, 1);
  char drift[48] = "drift not known yet";
  if (driftPpm_) std::snprintf(drift, sizeof drift, "drift %+.1f ppm", *driftPpm_);
  char text[192];
  std::snprintf(text, sizeof text, "%s, mean %s, RMS %s (%d pulses), %s",
                Format(static_cast<double>(LastNs())).c_str(), Format(MeanNs()).c_str(),
                rms.c_str(), Count(), drift);
  return text;
}

}  // namespace orlix
