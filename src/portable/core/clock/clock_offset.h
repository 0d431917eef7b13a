// How far the PC clock is from GNSS time. At every pulse whose second is
// known the clock's reading at the edge is compared with the start of that
// second; the last offset, the mean and RMS of the last 64 and the clock's
// own frequency error are kept for the status view and the journal. The mean
// and RMS tell how the clock has kept since it was last stepped: a step of
// more than a millisecond starts them over (the drift goes on through it).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace orlix {

class ClockOffset {
 public:
  static constexpr int kWindow = 64;
  // The drift is told once the samples span this much of the counter.
  static constexpr int64_t kMinDriftSpanUs = 3000000;
  // A change of the offset this large between two pulses, without a setting
  // or a rate of ours to explain it, is someone else moving the clock: the
  // drift starts over. (A USB adapter's stamps scatter over a millisecond.)
  static constexpr int64_t kJumpNs = 5000000;
  // A step of the clock (or of its reference) larger than this starts the
  // mean and RMS over: the offsets before it describe a clock that is gone.
  static constexpr int64_t kRestartNs = 1000000;

  // The clock's offset at an edge: what it showed then (read now, less the
  // time elapsed since the edge) minus the true start of the second the
  // edge begins, all in nanoseconds. Positive: the clock is ahead.
  static int64_t AtEdge(int64_t realNowNs, int64_t sinceEdgeNs, int64_t secondStartNs) {
    return realNowNs - sinceEdgeNs - secondStartNs;
  }

  // One offset, at the edge `edgeUs` (microseconds of the counter).
  // correctionNs: how far the rate corrections in force so far have moved
  // the clock in total (0 without steering).
  void Add(int64_t edgeUs, int64_t offsetNs, double correctionNs = 0.0);
  // We stepped the clock by stepNs (the value written minus the reading just
  // before). Beyond kRestartNs the next offset starts the mean and RMS over;
  // until then they still tell the offsets before the step (the journal's
  // line of the setting gives them).
  void Stepped(int64_t stepNs);

  int Count() const { return static_cast<int>(offsets_.size()); }
  int64_t LastNs() const { return offsets_.empty() ? 0 : offsets_.back(); }
  double MeanNs() const;
  double RmsNs() const;
  // The clock's own rate error in ppm (positive: it runs fast), from a fit
  // over the offsets with our own steps and rate corrections taken out.
  std::optional<double> DriftPpm() const;

  // "+0.213 ms, mean +0.105 ms, RMS 0.140 ms (64 pulses), drift +18.2 ppm"
  std::string Summary() const;
  // An offset as "+0.213 ms" (or in seconds from one second on).
  static std::string Format(double ns);

 private:
  struct Free {
    int64_t edgeUs;
    double ns;  // the offset the clock would have without our corrections
  };
  void Fit();

  std::deque<int64_t> offsets_;
  std::deque<Free> free_;
  double stepsNs_ = 0.0;
  bool restart_ = false;  // a large step since the last offset
  std::optional<double> driftPpm_;
};

}  // namespace orlix
