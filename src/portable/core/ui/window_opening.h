// "The status window opens", as both front ends do it: the port in use is
// the one the settings name, the port list is read and shows it (or
// "(no GNSS)"), the engine's threads post to the window from then on, and
// the model starts from the state now, with the text of the link in use.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/app/engine.h"
#include "core/ui/status_model.h"

namespace orlix {

struct WindowOpening {
  // Reads the ports and fills the window's list; returns the port number of
  // each entry, in order (entry 0 is "(no GNSS)").
  std::function<std::vector<int>()> listPorts;
  // Shows this entry of the list as the port in use.
  std::function<void(size_t entry)> selectPort;
  // The window receives the engine's updates from here on (the queue is
  // marked open, under whatever lock the window keeps for it).
  std::function<void()> open;
};

// The steps above, in that order, over the engine's own status queue.
void OpenStatusWindow(Engine& engine, StatusWindowModel& model, const WindowOpening& window);

}  // namespace orlix
