// A GNSS receiver in virtual time, as a serial port sees it: the CTS line
// rises at the start of each UTC second and falls 100 ms later, and a burst
// of NMEA sentences (RMC, GGA, GSA, GSV) naming that second follows a
// chosen delay after it, paced at the line's byte rate (10 bits per byte).
// A port opened at another speed than the receiver's sees garbage instead.
// Faults come on demand: silence, no pulses, missing pulses, jitter,
// bounces, bad checksums. Everything random comes from a seeded generator,
// so a scenario runs the same way every time.
//
// A port backend drives it with "advance to virtual time t; what happened":
// NextEventTime says when to look next, AdvanceTo returns the CTS changes
// and the received bytes up to that time, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_nmea.h"
#include "platform/system_clock.h"

namespace orlix::sim {

struct SimReceiverConfig {
  // UTC of second 0 and the virtual time (µs) at which it starts. Keep the
  // start well above 0: a counter value of 0 means "none" to the pulse
  // handling.
  SystemTime firstSecondUtc{2017, 1, 0, 1, 0, 0, 0, 0};
  int64_t firstSecondUs = 1000000;
  uint32_t speed = 115200;             // the receiver's own line speed
  int64_t sentenceDelayUs = 60000;     // start of the burst after the second's start
  int64_t pulseWidthUs = 100000;       // CTS high time
  int64_t jitterUs = 0;                // each pulse moved by up to ± this (< 100 ms)
  unsigned missingPulsesPerMille = 0;  // pulses lost at random
  uint64_t seed = 1;
  bool timeValid = true;
  bool fix3D = true;
  std::vector<SimSatellite> satellites = DefaultSatellites();
};

struct SimEvent {
  enum class Kind { kCtsChange, kBytes };
  Kind kind = Kind::kBytes;
  // CTS change: when the line moved. Bytes: when the last one was complete.
  int64_t timeUs = 0;
  bool cts = false;   // CTS change: the level after it
  std::string bytes;  // raw bytes as received, not necessarily text
};

class SimReceiver {
 public:
  explicit SimReceiver(const SimReceiverConfig& config = {});

  // The speed the port is opened with; any other than the receiver's gives
  // garbage. Bursts not yet on the line are framed anew at that speed.
  void SetPortSpeed(uint32_t speed);
  uint32_t PortSpeed() const { return portSpeed_; }
  uint32_t Speed() const { return config_.speed; }

  // Moves the receiver to timeUs and appends what happened after the
  // previous time, up to and including timeUs. Consecutive bytes are given
  // as one event. Times before the current one are ignored.
  void AdvanceTo(int64_t timeUs, std::vector<SimEvent>& events);
  // The next time at which something may happen (a change of CTS, a byte,
  // or the start of the next second's plan, at which nothing may happen).
  int64_t NextEventTime() const;

  int64_t NowUs() const { return nowUs_; }
  bool Cts() const { return cts_; }

  // Changes apply to the seconds not yet begun: those that start more than
  // the jitter bound after the current time.
  void SetTimeValid(bool valid) { config_.timeValid = valid; }
  void SetFix3D(bool fix3D) { config_.fix3D = fix3D; }
  void SetSilent(bool silent) { silent_ = silent; }                  // no sentences
  void SetPulses(bool pulses) { pulses_ = pulses; }                  // no CTS pulses
  void SetBadChecksums(bool bad) { badChecksums_ = bad; }            // every checksum wrong
  void SetJitter(int64_t jitterUs) { config_.jitterUs = jitterUs; }  // < 100 ms
  void SetSentenceDelay(int64_t delayUs) { config_.sentenceDelayUs = delayUs; }
  void DropPulse(int64_t second) { droppedPulses_.insert(second); }
  // Two more CTS changes just after the rising edge of that second.
  void AddBounce(int64_t second) { bounces_.insert(second); }
  // That second's pulse comes offsetUs late, beside any jitter (an early
  // move is planned no earlier than the jitter bound allows).
  void MovePulse(int64_t second, int64_t offsetUs) { movedPulses_[second] = offsetUs; }

  // Second n of the receiver: when it starts and which UTC second it is.
  int64_t SecondStartUs(int64_t second) const;
  SystemTime UtcOfSecond(int64_t second) const;
  // The second running at a virtual time (negative before second 0).
  int64_t SecondAt(int64_t timeUs) const;
  // The true UTC at a virtual time, with milliseconds.
  SystemTime UtcAt(int64_t timeUs) const;

  // The sentences of one second as the receiver would send them now.
  std::string SentencesFor(int64_t second) const;

 private:
  // Sentences (or garbage) on the line: byte i is complete at
  // startUs + (i + 1) * stepNumerator / stepDenominator.
  struct Burst {
    std::string text;  // what the receiver sends
    int64_t durationUs = 0;
    int64_t startUs = 0;
    int64_t stepNumerator = 1;
    int64_t stepDenominator = 1;
    std::string bytes;
    size_t sent = 0;
    int64_t NextByteUs() const {
      return startUs + static_cast<int64_t>(sent + 1) * stepNumerator / stepDenominator;
    }
  };

  uint64_t Random();
  void PlanUpTo(int64_t timeUs);
  void PlanSecond(int64_t second);
  // The bytes the port sees of a burst, at the port's current speed.
  void Frame(Burst& burst);
  void AddCtsChange(int64_t timeUs, bool level);

  SimReceiverConfig config_;
  uint32_t portSpeed_;
  uint64_t random_;
  bool silent_ = false;
  bool pulses_ = true;
  bool badChecksums_ = false;
  std::set<int64_t> droppedPulses_;
  std::set<int64_t> bounces_;
  std::map<int64_t, int64_t> movedPulses_;

  int64_t nowUs_ = 0;
  bool cts_ = false;
  int64_t nextSecond_ = 0;                   // the first second not planned yet
  int64_t lineFreeUs_ = 0;                   // when the last planned byte is through
  std::multimap<int64_t, bool> ctsChanges_;  // time, level after
  std::deque<Burst> bursts_;                 // in line order
};

}  // namespace orlix::sim
