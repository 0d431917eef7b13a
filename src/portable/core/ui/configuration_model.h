// What the configuration dialog shows and decides, without the window: the
// PC's zone, daylight option and Internet-time state read once a second, the
// texts of the three value fields, the text colours, and when OK may be
// pressed. The dialog itself only copies this into its controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/hostconfig/host_configuration.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"

namespace orlix {

// Controls of the configuration dialog.
namespace configdlg {
inline constexpr int kTemplate = 120;
inline constexpr int kTimeConfigurationGroup = 1003;
inline constexpr int kExplanation = 1007;
inline constexpr int kZoneLabel = 1004;
inline constexpr int kZoneValue = 1010;
inline constexpr int kDaylightLabel = 1005;
inline constexpr int kDaylightValue = 1011;
inline constexpr int kInternetTimeLabel = 1006;
inline constexpr int kInternetTimeValue = 1020;
inline constexpr int kInternetTimeWarning = 1021;
inline constexpr unsigned kTimerId = 1;
inline constexpr unsigned kTimerPeriodMs = 1000;
}  // namespace configdlg

inline constexpr const char* kZoneReadFailedText = "Read TimeZone configuration failed";
inline constexpr const char* kInternetTimeReadFailedText =
    "Read Internet Time Server configuration failed.";

// A text colour as red, green and blue.
struct TextColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const TextColour&, const TextColour&) = default;
};
inline constexpr TextColour kNavyText{0, 0, 128};
inline constexpr TextColour kRedText{192, 0, 0};

class ConfigurationModel {
 public:
  // What one tick changes in the dialog. Fields left empty keep their text.
  struct Update {
    std::optional<std::string> zoneText;          // control 1010
    std::optional<std::string> daylightText;      // control 1011
    std::optional<std::string> internetTimeText;  // control 1020; 1021 is redrawn with it
    bool okEnabled = false;
  };

  // `check` reads the PC's configuration; `settings.W32Time` says whether the
  // Windows time service counts.
  ConfigurationModel(HostConfigurationCheck& check, const Settings& settings, Journal& journal);

  // One read of the PC's configuration (the dialog's one-second timer).
  //
  // With the W32Time check switched off the time service is not looked at
  // and the read reports "no Internet-time synchronisation"; that state is
  // recorded as known, so that OK can be pressed and a normal start can go
  // on (the program then sets the clock whatever Windows does, which is what
  // the user asked for).
  Update Tick();

  // OK: the values shown at the last successful tick become the host's
  // configuration. The Internet-time state is not copied.
  void StoreInto(HostConfiguration& host) const;
  // The values shown at the last successful tick, as the user confirms them
  // (Engine::Confirm takes them, whichever front end showed them).
  TimeConfiguration Shown() const;

  // The text colour of a control, or none for the default colour.
  std::optional<TextColour> ColourOf(int controlId) const;

  bool OkEnabled() const {
    return dialogBias != -1 && dialogDaylight != -1 && dialogInternetTimeState != -1;
  }

  int32_t dialogBias = -1;
  int32_t dialogDaylight = -1;
  int32_t dialogInternetTimeState = -1;
  std::string dialogZoneName;

 private:
  HostConfigurationCheck& check_;
  const Settings& settings_;
  Journal& journal_;
};

}  // namespace orlix
