// The status window's rules for the receiver's port, as both front ends show
// them: which entry of the port list shows the port in use, and the text of
// the link in use when the window opens.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/app/engine.h"

namespace orlix {

// `listed` holds the port number of each entry of the list, in order; entry
// 0 is "(no GNSS)". Returns the entry that shows the port in use. A port in
// use outside 1 to 256, or one the list lacks, shows as "(no GNSS)", and the
// engine then has none in use.
size_t ShowPortInUse(Engine& engine, const std::vector<int>& listed);

// "Baud Rate: 57600 - Receiving NMEA messages" for the link in use, once a
// receiver answered on it (any state but "Not found"); empty otherwise.
std::string ReceivingTextAtOpening(const Engine& engine, int gnssState);

}  // namespace orlix
