/*
 * Opens the status window in a fixed order: it takes the port from the settings, fills and selects
 * the port list, opens the queue and then initialises the model from the queue's current state.
 */
#include "core/ui/window_opening.h"

#include <string>

#include "core/ui/port_choice.h"

namespace orlix {

void OpenStatusWindow(Engine& engine, StatusWindowModel& model, const WindowOpening& window) {
  engine.TakePortFromSettings();
  const size_t entry = ShowPortInUse(engine, window.listPorts());
  // An empty selectPort skips the selection.
  if (window.selectPort) window.selectPort(entry);
  window.open();
  const StatusUpdate now = engine.statusQueue().Current();
  const std::string receiving = ReceivingTextAtOpening(engine, now.context.gnssState);
  model.Initialise(now.texts, now.context, now.tick, receiving);
}

}  // namespace orlix
