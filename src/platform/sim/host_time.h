// The simulated receiver on this machine's own clock: its true time is the
// host's real-time clock plus a chosen offset, its pulses come at the whole
// seconds of that time, and the program reads the host's clocks without
// ever writing them. An NTP server beside it can then be fed and must find
// the chosen offset. Virtual time is the host's counter in microseconds.
#pragma once

#include <cstdint>

#include "platform/sim/sim_receiver.h"
#include "seams/system_clock.h"

namespace orlix::sim {

// The engine's clock in this mode: the host's clocks, read only. The
// counter is given in microseconds, the unit of the simulation's pulse
// stamps.
class HostFollowingClock : public SystemClock {
 public:
  // What a setting returns: nothing is ever written.
  static constexpr uint32_t kNeverWrites = 1;

  explicit HostFollowingClock(SystemClock& host) : host_(host) {}

  uint32_t TickMs() override { return host_.TickMs(); }
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override { return 1000000; }
  SystemTime LocalNow() override { return host_.LocalNow(); }
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override {
    return host_.UtcToLocal(utc, local);
  }
  int64_t RealTimeNs() override { return host_.RealTimeNs(); }
  uint32_t SetSystemTime(const SystemTime&) override { return kNeverWrites; }
  int64_t SuspendedMicroseconds() override { return host_.SuspendedMicroseconds(); }

 private:
  SystemClock& host_;
};

// Keeps the receiver's seconds on the host's real-time clock plus the
// offset, also when that clock is steered while the simulation runs.
class HostTimeBase {
 public:
  // Steps of the host clock larger than this are not followed: the true
  // time jumps with it, as a receiver's would not.
  static constexpr int64_t kLargestFollowedStepUs = 100000;

  HostTimeBase(SystemClock& host, int64_t offsetNs);

  // The host's counter now, in microseconds: the simulation's virtual time.
  int64_t NowUs();
  // Places the receiver's second 0 on a whole second of the true time, two
  // to three seconds from now.
  void Place(SimReceiverConfig& receiver);
  // Moves the receiver's seconds not yet begun by how far the host's clock
  // moved against its counter since the last call; returns NowUs().
  int64_t Follow(SimReceiver& receiver);

 private:
  // The host's real-time clock minus its counter (ns), measured now.
  int64_t Measure(int64_t& nowUs);

  SystemClock& host_;
  int64_t offsetNs_;
  int64_t anchorNs_ = 0;
};

}  // namespace orlix::sim
