// The confirmation of the time configuration at start.
#include <chrono>
#include <optional>

#include "core/ui/configuration_model.h"
#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

bool TerminalFrontEnd::Confirm(TimeConfiguration& shown) {
  if (!StartScreen()) return false;
  ConfigurationModel dialog(engine_.hostCheck(), engine_.settings(), engine_.journal());
  std::string zoneText, daylightText, internetText;
  // Keeps the last text shown when a tick brings no new one for that value.
  auto keep = [](std::string& text, const std::optional<std::string>& update) {
    if (update) text = *update;
  };
  auto red = [&dialog](int control) {
    return dialog.ColourOf(control) == std::optional<TextColour>(kRedText);
  };
  // The first tick comes a second after the dialog opens. Later ones come every kTimerPeriodMs
  // counted from the previous schedule rather than from now, so the period does not drift with
  // drawing time.
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (;;) {
    // A stop (a signal) or a lost terminal cancels the confirmation.
    if (end_.load() || TerminalGone()) {
      StopScreen();
      return false;
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      const ConfigurationModel::Update update = dialog.Tick();
      keep(zoneText, update.zoneText);
      keep(daylightText, update.daylightText);
      keep(internetText, update.internetTimeText);
      nextTick += std::chrono::milliseconds(configdlg::kTimerPeriodMs);
    }
    // When the terminal is too small only the size notice is drawn, but ticks and keys are still
    // handled.
    if (!DrawTooSmall()) {
      erase();
      Put(0, 0, "ORLIX for m410 - Configuration", A_BOLD);
      Put(2, 0, "Time Configuration", Attributes(Colour::kNavy));
      Put(3, 2, "The following values come from your PC Time configuration.");
      Put(4, 2, "You can change them with timedatectl (time zone) and your NTP client's settings.");
      // A value is drawn red when the model marks it red; otherwise it is bold, or navy for the
      // server value.
      const int zone = red(configdlg::kZoneValue) ? Attributes(Colour::kRed) : A_BOLD;
      const int internet =
          red(configdlg::kInternetTimeValue) ? Attributes(Colour::kRed) : Attributes(Colour::kNavy);
      Put(6, 2, "Current Time Zone");
      Put(6, 28, zoneText, zone);
      Put(7, 2, "DayLight Saving Option");
      Put(7, 28, daylightText, red(configdlg::kDaylightValue) ? Attributes(Colour::kRed) : A_BOLD);
      Put(8, 2, "Internet Time Server");
      Put(8, 28, internetText, internet);
      // The warning has its own colour: navy unless a time server is in use.
      const int warning = red(configdlg::kInternetTimeWarning) ? Attributes(Colour::kRed)
                                                               : Attributes(Colour::kNavy);
      Put(10, 2, "When the PC is automatically synchronized with an Internet time server,",
          warning);
      Put(11, 2, "ORLIX for m410 is not able to update the PC Clock.", warning);
      Put(13, 2, dialog.OkEnabled() ? "[ Enter: OK ]" : "[ OK: waiting for the values ]",
          dialog.OkEnabled() ? A_REVERSE : A_DIM);
      Put(13, 34, "[ Esc / q: Cancel ]");
      refresh();
    }
    // getch waits at most the 50 ms timeout set in StartScreen, which paces this loop.
    const int key = getch();
    // OK is accepted only once the model enables it, so the values cannot be confirmed while it is
    // still waiting for them.
    if ((key == '\n' || key == '\r' || key == KEY_ENTER || key == 'o') && dialog.OkEnabled()) {
      shown = dialog.Shown();
      // The screen is cleared but left started, so the status view's StartScreen finds it ready;
      // the cancel paths stop it instead.
      erase();
      refresh();
      return true;
    }
    // 27 is Escape.
    if (key == 27 || key == 'q' || key == 'c') {
      StopScreen();
      return false;
    }
  }
}

}  // namespace orlix
