// Runs the simulated receiver into the pulse handling on one thread in
// virtual time: each CTS change is handled at its own time with its own
// counter stamp, each burst of bytes goes to a minimal time decoder with the
// counter's value when it is read, and the virtual clock follows. With a
// tail window, bytes come as a USB-to-serial adapter hands them over: those
// completed shortly before a CTS change come in the edge's wake-up, are read
// after the edge is handled and carry the edge's stamp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_receiver.h"
#include "support/fake_time_decoder.h"
#include "support/pulse_rig.h"

namespace orlix::test {

class PulseSimDriver {
 public:
  struct ClockSetting {
    int64_t edgeUs;      // the pulse that led to it
    SystemTime value;    // what the clock was set to
    SystemTime trueUtc;  // the receiver's UTC at that moment, with milliseconds
    int64_t atUs = 0;    // virtual time of the setting
  };

  PulseSimDriver(PulseRig& rig, sim::SimReceiver& receiver)
      : rig_(rig), receiver_(receiver), decoder_(rig.gnss) {
    // What the receive thread does as it starts.
    rig_.gnss.receiverSilent = true;
    rig_.gnss.timeValid = false;
    rig_.handler.Start();
  }

  static constexpr int64_t kReadStepUs = 5000;

  // Time from the edge to the handling of it.
  int64_t handlingDelayUs = 0;
  // Whether each edge comes with the line's level, as from a port that can
  // read it (otherwise every edge may start a second).
  bool withLevels = false;
  // The adapter's latency timer (e.g. 16 ms): bytes are handed over this
  // long after they completed, or with the next CTS change when it comes
  // sooner. 0: every chunk as it comes.
  int64_t tailWindowUs = 0;

  std::vector<ClockSetting> settings;
  // Every CTS change handled, with the line that tells what the handling
  // made of it (the last one it logged that names a phase).
  struct HandledEdge {
    int64_t edgeUs;
    bool rising;
    std::string phase;
  };
  std::vector<HandledEdge> edges;
  int64_t firstGatedEdgeUs = 0;  // first edge that passed the gate

  void RunUntil(int64_t timeUs) {
    std::vector<sim::SimEvent> events;
    for (int64_t next = NextTime(); next <= timeUs; next = NextTime()) {
      // Bytes are taken a few milliseconds at a time, as a port read would;
      // CTS changes keep their own times within the step.
      events.clear();
      const int64_t stepEnd = std::min(next + kReadStepUs, timeUs);
      receiver_.AdvanceTo(stepEnd, events);
      for (const sim::SimEvent& event : events) Deliver(event);
      ReleaseHeld(stepEnd);
    }
    MoveClockTo(timeUs);
  }

  FakeTimeDecoder& decoder() { return decoder_; }

 private:
  void MoveClockTo(int64_t timeUs) {
    if (timeUs > rig_.clock.NowUs()) rig_.clock.Advance(timeUs - rig_.clock.NowUs());
  }

  int64_t NextTime() const {
    const int64_t next = receiver_.NextEventTime();
    return heldTimesUs_.empty() ? next : std::min(next, heldTimesUs_.front() + tailWindowUs);
  }

  // Hands over the held bytes whose latency timer ran out by `timeUs`, each
  // chunk when its last byte's timer runs out.
  void ReleaseHeld(int64_t timeUs) {
    size_t count = 0;
    while (count < heldTimesUs_.size() && heldTimesUs_[count] + tailWindowUs <= timeUs) ++count;
    if (count == 0) return;
    MoveClockTo(heldTimesUs_[count - 1] + tailWindowUs);
    decoder_.Feed(std::string_view(held_).substr(0, count), rig_.clock.PerformanceCounter());
    held_.erase(0, count);
    heldTimesUs_.erase(heldTimesUs_.begin(), heldTimesUs_.begin() + static_cast<ptrdiff_t>(count));
  }

  void Deliver(const sim::SimEvent& event) {
    if (tailWindowUs > 0) ReleaseHeld(event.timeUs);
    if (event.kind == sim::SimEvent::Kind::kBytes) {
      if (tailWindowUs > 0) {
        held_ += event.bytes;
        heldTimesUs_.insert(heldTimesUs_.end(), event.byteTimesUs.begin(), event.byteTimesUs.end());
        return;
      }
      MoveClockTo(event.timeUs);
      // Stamped as the receive path stamps a read: the counter at the read.
      decoder_.Feed(event.bytes, rig_.clock.PerformanceCounter());
      return;
    }
    MoveClockTo(event.timeUs);
    const int64_t stamp = rig_.clock.PerformanceCounter();
    const size_t firstLine = rig_.lines.size();
    MoveClockTo(event.timeUs + handlingDelayUs);
    const size_t before = rig_.clock.Settings().size();
    rig_.handler.HandlePulse(
        stamp, withLevels ? (event.cts ? PulseHandler::kLevelHigh : PulseHandler::kLevelLow)
                          : PulseHandler::kLevelUnknown);
    if (firstGatedEdgeUs == 0 && rig_.handler.action().LastClockSetUs() != 0) {
      firstGatedEdgeUs = rig_.handler.action().LastClockSetUs();
    }
    edges.push_back({stamp, event.cts, PhaseOf(firstLine)});
    const std::vector<SystemTime> all = rig_.clock.Settings();
    if (all.size() > before) {
      settings.push_back(
          {stamp, all.back(), receiver_.UtcAt(rig_.clock.NowUs()), rig_.clock.NowUs()});
    }
    // The bytes that came in the edge's wake-up are read after the edge is
    // handled, and carry its stamp.
    if (!held_.empty()) {
      decoder_.Feed(held_, stamp);
      held_.clear();
      heldTimesUs_.clear();
    }
  }

  std::string PhaseOf(size_t firstLine) const {
    static const char* const kPhases[] = {
        "GPS_SYNCHRO #4", "EV_CTS ignored",   "GPS_SYNCHRO #3",        "GPS_SYNCHRO #1",
        "GPS_SYNCHRO #2", "Status unchanged", "Windows Clock updated", "unable to update"};
    std::string phase;
    for (size_t i = firstLine; i < rig_.lines.size(); ++i) {
      for (const char* p : kPhases) {
        if (rig_.lines[i].find(p) != std::string::npos) phase = p;
      }
    }
    return phase;
  }

  PulseRig& rig_;
  sim::SimReceiver& receiver_;
  FakeTimeDecoder decoder_;
  std::string held_;  // bytes the adapter has not handed over yet
  std::vector<int64_t> heldTimesUs_;
};

}  // namespace orlix::test
