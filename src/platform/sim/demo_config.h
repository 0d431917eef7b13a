// The simulated receiver of the demonstration runs (the Linux program's
// --simulate, the Windows program's simulated-receiver build): a receiver on
// COM3 that starts at the present second, and a simulated PC clock a few
// seconds off, so that the run has something to set.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/simulation.h"

namespace orlix::sim {

// `nowUnix`: the present second; `speed`: the receiver's port speed.
SimulationConfig DemoConfig(int64_t nowUnix, int speed, const std::string& settingsText);

// The settings of a demonstration: the receiver's port, journal level 3 and
// the reference zone of the simulated PC, confirmed at an earlier start.
std::string DemoSettingsText();

// The simulated receiver is plugged in on one port only: settings given for
// a real receiver (a feed's file, with COMPort left at 0 or naming the real
// port) would find nothing. The text with COMPort set to `port`; `named` is
// the port the text named (0 when none, or when it is not a number), and the
// rest of the text is kept as it was.
std::string OnSimulatedPort(const std::string& settingsText, int port, uint32_t& named);
// The same, on a document read already.
void OnSimulatedPort(RegDocument& document, int port, uint32_t& named);

}  // namespace orlix::sim
