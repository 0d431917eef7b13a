// The time-service check and "start with the system" (the systemd unit).
#include <cstdlib>

#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

// W32Time equal to 1 means the check is on; any other value makes this call turn it on. The engine
// stores the choice, and its return value tells whether the settings file took it.
void TerminalFrontEnd::ToggleTimeServiceCheck() {
  const bool activate = engine_.settings().W32Time.load() != 1;
  const bool written = engine_.SetTimeServiceCheck(activate);
  notice_ = activate ? "Time-service check on: ORLIX stands aside while an NTP client keeps the "
                       "clock."
                     : "Time-service check off (not recommended): ORLIX sets the clock anyway.";
  if (!written) notice_ += " Settings file not writable: applies until the program ends.";
}

void TerminalFrontEnd::ToggleStartWithSystem() {
  if (simulated_) {
    notice_ = "Not in a simulation: start with the system is 'systemctl enable orlix.service'.";
    return;
  }
  // is-enabled --quiet exits 0 only for an enabled unit, so the toggle runs the opposite verb.
  const bool enabled = std::system("systemctl is-enabled --quiet orlix.service") == 0;
  const std::string command =
      std::string("systemctl ") + (enabled ? "disable" : "enable") + " orlix.service";
  // The terminal goes back to normal mode while systemctl runs; reset_prog_mode and refresh bring
  // the curses screen back afterwards.
  def_prog_mode();
  endwin();
  const int result = std::system((command + " >/dev/null 2>&1").c_str());
  reset_prog_mode();
  refresh();
  engine_.journal().Trace(2, "%s: %s", command.c_str(), result == 0 ? "done" : "failed");
  notice_ =
      result == 0 ? command + ": done." : command + " failed (needs root: sudo " + command + ").";
}

}  // namespace orlix
