// The whole engine against the simulated receiver, with the journal lines it
// writes collected as "<level> <message>" for golden comparisons.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"

namespace orlix::test {

inline int64_t UtcUs(const SystemTime& t) {
  return ToUnixSeconds(t) * 1000000 + int64_t{t.wMilliseconds} * 1000;
}

struct Scenario {
  explicit Scenario(sim::SimulationConfig config = {}) : simulation(config) {
    EngineTestAccess::settings(simulation.engine).TraceLevel = 3;
    EngineTestAccess::journal(simulation.engine)
        .SetTap([this](unsigned level, std::string_view message) {
          lines.push_back(std::to_string(level) + " " + std::string(message));
        });
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  int CountPrefix(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // The state sequence the journal shows.
  std::vector<int> States() const {
    std::vector<int> states{0};
    for (const std::string& line : lines) {
      int from = 0, to = 0;
      if (std::sscanf(line.c_str(), "3 +++ Change State FROM %d TO %d", &from, &to) == 2)
        states.push_back(to);
    }
    return states;
  }
  // How far the PC clock is from the receiver's UTC now, in microseconds.
  int64_t ClockErrorUs() {
    sim::Simulation& sim = simulation;
    return UtcUs(sim.clock.UtcNow()) - UtcUs(sim.receiver.UtcAt(sim.NowUs()));
  }
  // Before the simulation: its destructor still journals.
  std::vector<std::string> lines;
  sim::Simulation simulation;
};

// A list of one TSIP profile (at 8-O-1), so that the link opens on it at
// once instead of probing every NMEA speed first.
struct TsipProfile {
  TsipProfile(sim::Simulation& sim, int32_t speed) {
    profile.speed = speed;
    profile.parity = 1;
    profile.tsip = true;
    std::snprintf(profile.label, sizeof profile.label, "Trimble");
    std::snprintf(profile.protocolName, sizeof profile.protocolName, "TSIP");
    profile.next = &profile;
    EngineTestAccess::supervisor(sim.engine).currentPortProfile = &profile;
  }
  PortProfile profile;
};

}  // namespace orlix::test
