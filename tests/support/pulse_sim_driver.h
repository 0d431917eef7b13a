// Runs the simulated receiver into the pulse handling on one thread in
// virtual time: each CTS change is handled at its own time with its own
// counter stamp, each burst of bytes goes to a minimal time decoder, and the
// virtual clock follows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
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
    decoder_.arrivalCount = [this] { return rig_.clock.PerformanceCounter(); };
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
    for (int64_t next = receiver_.NextEventTime(); next <= timeUs;
         next = receiver_.NextEventTime()) {
      // Bytes are taken a few milliseconds at a time, as a port read would;
      // CTS changes keep their own times within the step.
      events.clear();
      receiver_.AdvanceTo(std::min(next + kReadStepUs, timeUs), events);
      for (const sim::SimEvent& event : events) Deliver(event);
    }
    MoveClockTo(timeUs);
  }

  FakeTimeDecoder& decoder() { return decoder_; }

 private:
  void MoveClockTo(int64_t timeUs) {
    if (timeUs > rig_.clock.NowUs()) rig_.clock.Advance(timeUs - rig_.clock.NowUs());
  }

  void Deliver(const sim::SimEvent& event) {
    MoveClockTo(event.timeUs);
    if (event.kind == sim::SimEvent::Kind::kBytes) {
      decoder_.Feed(event.bytes);
      return;
    }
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
};

}  // namespace orlix::test
