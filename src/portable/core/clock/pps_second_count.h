// The TSIP decoder's pulse counter of its consistency check, as the pulse
// handling sees it: seeded by the decoder with the second of a time report,
// advanced by each accepted pulse, zeroed whenever the pulses lose the grid.
#pragma once

#include <atomic>

namespace orlix {

class PpsSecondCounter {
 public:
  virtual ~PpsSecondCounter() = default;
  // The counter becomes 0 (not seeded).
  virtual void Clear() = 0;
  // One more pulse, if the counter has been seeded.
  virtual void AdvanceIfSeeded() = 0;
};

// Adapts the decoder's own counter, whatever integer type it keeps it in.
template <typename Integer>
class AtomicPpsSecondCount : public PpsSecondCounter {
 public:
  explicit AtomicPpsSecondCount(std::atomic<Integer>& count) : count_(count) {}
  void Clear() override { count_.store(0); }
  void AdvanceIfSeeded() override {
    // The receive thread is the only writer, so load-then-store is enough.
    const Integer value = count_.load();
    if (value != 0) count_.store(value + 1);
  }

 private:
  std::atomic<Integer>& count_;
};

// For links that have no such counter (NMEA).
class NoPpsSecondCount : public PpsSecondCounter {
 public:
  void Clear() override {}
  void AdvanceIfSeeded() override {}
};

}  // namespace orlix
