// How the engine's threads reach the control window (the tray icon's owner).
// Every call posts and returns: no thread ever waits for the GUI thread.
#pragma once

namespace orlix {

class ControlWindowLink {
 public:
  virtual ~ControlWindowLink() = default;
  // Message 0x1402: refresh the tray icon from the current state.
  virtual void PostRefreshIcon() = 0;
  // Message 0x1404: the PC's time configuration changed.
  virtual void PostHostConfigurationChanged() = 0;
  // Message 0x1405: redraw the time-configuration lines of the status window.
  virtual void PostRedrawTimeConfiguration() = 0;
};

class NoControlWindow : public ControlWindowLink {
 public:
  void PostRefreshIcon() override {}
  void PostHostConfigurationChanged() override {}
  void PostRedrawTimeConfiguration() override {}
};

}  // namespace orlix
