#include "core/clock/pulse_jitter.h"

#include <cmath>
#include <cstdio>

namespace orlix {

void PulseJitter::Clear() {
  edges_.clear();
  jitterNs_.reset();
}

void PulseJitter::Add(int64_t count, int64_t frequency) {
  if (frequency <= 0) return;
  if (frequency != frequency_) Clear();
  frequency_ = frequency;
  int64_t second = 0;
  if (!edges_.empty()) {
    const Edge& last = edges_.back();
    const int64_t elapsed = count - last.count;
    // The whole seconds since the last edge, to the nearest.
    const int64_t seconds = (elapsed + frequency / 2) / frequency;
    if (elapsed <= 0 || seconds < 1 || seconds > kMaxGapSeconds) {
      Clear();
    } else {
      second = last.second + seconds;
    }
  }
  edges_.push_back(Edge{second, count});
  if (edges_.size() > kWindow) edges_.pop_front();
  Fit();
}

void PulseJitter::Fit() {
  if (edges_.size() < static_cast<size_t>(kMinEdges)) {
    jitterNs_.reset();
    return;
  }
  // Each edge as its distance in nanoseconds from a clock of exactly one
  // second a pulse started at the first edge: small numbers, so that the
  // sums keep their precision. The fit over those finds the counter's rate
  // and phase; what it leaves is the jitter.
  const Edge& first = edges_.front();
  const double n = static_cast<double>(edges_.size());
  const double scale = 1e9 / static_cast<double>(frequency_);
  double sumX = 0, sumY = 0;
  for (const Edge& e : edges_) {
    sumX += static_cast<double>(e.second - first.second);
    sumY += static_cast<double>(e.count - first.count) * scale -
            static_cast<double>(e.second - first.second) * 1e9;
  }
  const double meanX = sumX / n, meanY = sumY / n;
  double sxx = 0, sxy = 0;
  for (const Edge& e : edges_) {
    const double x = static_cast<double>(e.second - first.second) - meanX;
    const double y = static_cast<double>(e.count - first.count) * scale -
                     static_cast<double>(e.second - first.second) * 1e9 - meanY;
    sxx += x * x;
    sxy += x * y;
  }
  const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
  double squares = 0;
  for (const Edge& e : edges_) {
    const double x = static_cast<double>(e.second - first.second) - meanX;
    const double y = static_cast<double>(e.count - first.count) * scale -
                     static_cast<double>(e.second - first.second) * 1e9 - meanY;
    const double residual = y - slope * x;
    squares += residual * residual;
  }
  jitterNs_ = std::sqrt(squares / n);
}

std::string PulseJitter::SummaryPart() const {
  if (!jitterNs_) return "";
  char text[48];
  if (*jitterNs_ < 1e6) {
    std::snprintf(text, sizeof text, ", jitter %.1f us", *jitterNs_ / 1e3);
  } else {
    std::snprintf(text, sizeof text, ", jitter %.3f ms", *jitterNs_ / 1e6);
  }
  return text;
}

}  // namespace orlix
