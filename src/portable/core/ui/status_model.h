// What the status window shows, as data: the text, enabled and visible flags
// and colour of each control (by its dialog identifier), the current-status
// icon, the satellite list with its rebuild rule, and the activity lamp.
// The Windows dialog and the Linux terminal view both render this model;
// neither decides anything about the content itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/app/status_queue.h"
#include "core/gnss/gnss_data.h"
#include "core/model/status_context.h"

namespace orlix {

// Control identifiers of the status window.
namespace control {
inline constexpr int kLastUpdateLabel = 1009;
inline constexpr int kTimeZone = 1010;
inline constexpr int kInternetTime = 1020;
inline constexpr int kLastUpdate = 1022;
inline constexpr int kClockOffsetLabel = 1023;
inline constexpr int kClockOffset = 1024;
inline constexpr int kPortKind = 1025;
inline constexpr int kConfirmButton = 1028;
inline constexpr int kFeature = 1001;
inline constexpr int kConfigurationGroup = 1002;
inline constexpr int kLegendGroup = 1780;
inline constexpr int kCurrentStatusGroup = 1781;
inline constexpr int kStatusIcon = 1782;
inline constexpr int kLamp = 1784;
inline constexpr int kGnssGroup = 1786;
inline constexpr int kSatelliteGroup = 1787;
inline constexpr int kDateTimeGroup = 1788;
inline constexpr int kUtc = 1790;
inline constexpr int kLocalTime = 1791;
inline constexpr int kGnssInfoGroup = 1792;
inline constexpr int kSatelliteList = 1793;
inline constexpr int kLatitudeHeading = 1794;
inline constexpr int kLongitudeHeading = 1795;
inline constexpr int kAltitudeHeading = 1796;
inline constexpr int kLatitude = 1797;
inline constexpr int kLongitude = 1798;
inline constexpr int kAltitude = 1799;
inline constexpr int kSpeedHeading = 1800;
inline constexpr int kSpeed = 1801;
inline constexpr int kFeatureGroup = 1802;
inline constexpr int kSpeedUnit = 1803;
inline constexpr int kSatelliteHeading = 1805;
inline constexpr int kLevelHeading = 1806;
inline constexpr int kMetersUnit = 1807;
inline constexpr int kSexagesimalUnit = 1808;
inline constexpr int kUtcHeading = 1811;
inline constexpr int kLocalHeading = 1812;
}  // namespace control

// Icons of the legend and of the current status.
enum StatusIcon : int {
  kIconInternetTime = 112,  // grey: the PC follows an Internet time server
  kIconWaiting = 113,       // amber: waiting for synchronisation
  kIconSynchronized = 114,  // green: synchronised to 1 ms
  kIconNoGnss = 115,        // red: no receiver
};

enum class Colour { kDefault, kNavy, kRed, kGrey, kGreen, kAmber };

// The colour that stands for an icon.
Colour IconColour(int icon);

struct ControlState {
  std::string text;
  bool enabled = true;
  bool visible = true;
};

// One legend line: its icon and text.
struct LegendLine {
  int icon;
  const char* text;
};
extern const LegendLine kLegend[4];

class StatusWindowModel {
 public:
  static constexpr uint32_t kListRebuildMs = 5000;

  // 112 when the Internet-time state is not 0; else by the GNSS state: 0
  // gives 115, 1 gives 114, any other 113.
  static int CurrentStatusIcon(int gnssState, int internetTimeState);
  // The receiver's values are shown (not greyed) with a 3D fix, or while
  // synchronised or waiting with nobody else keeping the clock.
  static bool ValuesEnabled(const StatusContext& context);

  StatusWindowModel();

  // The text before the firmware version in the feature line; the Windows
  // program takes it from its string table.
  void SetFirmwarePrefix(std::string prefix) { firmwarePrefix_ = std::move(prefix); }

  // The window opens: texts, enabling, icon, lamp and time configuration.
  // `receivingText`: the feature line of an already working link (empty
  // when none).
  void Initialise(const GnssTexts& texts, const StatusContext& context, uint32_t nowTick,
                  const std::string& receivingText);

  // Message 0x1401.
  void OnGnssUpdate(const GnssTexts& texts, const StatusContext& context, uint32_t nowTick);
  void EnableGnssDisplay(bool enabled, const GnssTexts& texts, const StatusContext& context,
                         uint32_t nowTick);
  // Empties the receiver part (the window's side of the reset).
  void ResetGnssDisplay(const StatusContext& context, uint32_t nowTick);
  void ShowFeatureText(const std::string& text, bool enable);
  void ShowTimeConfiguration(const StatusContext& context);
  void ShowLastClockUpdate(const std::string& text);
  // The PC clock's offset at the last pulse (empty until one is measured).
  void ShowClockOffset(const std::string& text);
  // What the open port is, as the system tells it ("UART (serial8250)").
  void ShowPortKind(const std::string& text);
  void StartActivityLed();
  void StopActivityLed();
  // Timer 10: the lamp's next colour (green and grey alternate while it
  // blinks; grey when it does not).
  Colour BlinkLamp();
  // The icon refresh: a new current-status icon when its class changed.
  // True when the icon changed (the receiver part is then enabled or greyed
  // by the GNSS state).
  bool RefreshStatusIcon(const GnssTexts& texts, const StatusContext& context, uint32_t nowTick);
  void ForceSatelliteListRebuild() { satListShownCount_ = -1; }

  const ControlState& Control(int id) const;
  Colour ColourOf(int id) const;
  int statusIcon() const { return statusIcon_; }
  // The list box's lines, sorted as the list box keeps them.
  const std::vector<std::string>& satelliteList() const { return satelliteList_; }
  bool lampBlinking() const { return !ledOff_; }
  const StatusContext& context() const { return context_; }

 private:
  std::string firmwarePrefix_ = "Firmware: ";
  ControlState& Mutable(int id) { return controls_[id]; }
  void Enable(std::initializer_list<int> ids, bool enabled);

  std::map<int, ControlState> controls_;
  StatusContext context_;
  int statusIcon_ = kIconNoGnss;
  std::vector<std::string> satelliteList_;
  int32_t satListShownCount_ = -1;
  uint32_t lastListRebuildTick_ = 0;
  bool ledOff_ = true;
  bool ledPhase_ = false;
};

// The level of a satellite line (" G12\t45.00"), or -1 when it has none.
double SatelliteLevel(const std::string& line);
// The satellite part of a line (" G12", "(R5)").
std::string SatelliteName(const std::string& line);

// Applies one update from the engine's status queue to the model.
void ApplyStatusUpdate(StatusWindowModel& model, const StatusUpdate& update);

}  // namespace orlix
