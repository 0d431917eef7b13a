// How the engine's threads reach the control window (the tray icon's owner).
// Every call posts and returns: no thread ever waits for the GUI thread.
#pragma once

#include "core/hostconfig/host_configuration.h"

namespace orlix {

// Besides the host-configuration messages (0x1404, 0x1405):
class ControlWindowLink : public HostConfigObserver {
 public:
  // Message 0x1402: refresh the tray icon from the current state.
  virtual void PostRefreshIcon() = 0;
};

class NoControlWindow : public ControlWindowLink {
 public:
  void PostRefreshIcon() override {}
  void PostShowTimeConfiguration() override {}
  void PostTimeConfigurationChanged() override {}
};

}  // namespace orlix
