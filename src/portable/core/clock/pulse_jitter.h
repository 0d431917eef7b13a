// How steady the port's stamps of the pulses are, told by the pulses alone:
// a straight line is fitted to the counter stamps of the last 64 accepted
// edges against their seconds, and the RMS of the edges' distances from it
// is the jitter. It needs no outside reference: the receiver's pulses are
// far steadier than any PC's stamp of them, so what scatters is the stamp.
// (A constant lag of the stamps does not show: that is PPSOffset's part.)
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace orlix {

class PulseJitter {
 public:
  static constexpr int kWindow = 64;
  // The figure is told from this many edges on.
  static constexpr int kMinEdges = 8;
  // Edges further apart than this start over: the counter's own rate error
  // could then make the seconds between them uncertain.
  static constexpr int64_t kMaxGapSeconds = 60;

  // An accepted edge, stamped `count` on a counter of `frequency` counts a
  // second.
  void Add(int64_t count, int64_t frequency);
  // The edges no longer belong to one run of pulses (the grid was dropped,
  // the machine slept, another port).
  void Clear();

  int Count() const { return static_cast<int>(edges_.size()); }
  // The RMS of the residuals in nanoseconds; empty until kMinEdges edges.
  std::optional<double> JitterNs() const { return jitterNs_; }
  // ", jitter 2.1 us" (or "" while not known), for the offset line.
  std::string SummaryPart() const;

 private:
  struct Edge {
    int64_t second;  // whole seconds since the first edge kept
    int64_t count;
  };
  void Fit();

  std::deque<Edge> edges_;
  int64_t frequency_ = 0;
  std::optional<double> jitterNs_;
};

}  // namespace orlix
