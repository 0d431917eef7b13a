/*
 * Turns each one-second reading of the PC's time zone, daylight option and Internet-time state
 * into dialog texts, colours and the OK state. Tick records the values last shown in the dialog*
 * fields, with -1 meaning unknown. StoreInto, Shown and ColourOf read those fields. A failed zone
 * read sets every field to -1, which disables OK until a later tick succeeds.
 */
#include "core/ui/configuration_model.h"

namespace orlix {

ConfigurationModel::ConfigurationModel(HostConfigurationCheck& check, const Settings& settings,
                                       Journal& journal)
    : check_(check), settings_(settings), journal_(journal) {}

ConfigurationModel::Update ConfigurationModel::Tick() {
  Update update;

  TimeZoneReading zone;
  if (!check_.ReadTimeZone(zone)) {
    dialogBias = -1;
    dialogDaylight = -1;
    dialogInternetTimeState = -1;
    dialogZoneName.clear();
    update.zoneText = kZoneReadFailedText;
    update.daylightText = "";
  } else if (zone.bias != dialogBias || zone.daylight != dialogDaylight) {
    dialogZoneName = zone.zoneName;
    dialogBias = zone.bias;
    dialogDaylight = zone.daylight;
    update.daylightText = DaylightText(zone.daylight);
    update.zoneText = FormatUtcOffset(zone.bias);
  }

  uint8_t state = 0;
  std::string decidedBy;
  std::string line;
  if (!check_.ReadInternetTimeState(state, decidedBy)) {
    dialogInternetTimeState = -1;
    line = kInternetTimeReadFailedText;
  } else if (settings_.W32Time.load() == 0) {
    line = kW32TimeIgnoredText;
    dialogInternetTimeState = state;
  } else if (state != dialogInternetTimeState) {
    line = InternetTimeText(state);
    dialogInternetTimeState = state;
  }
  // An empty line means nothing changed, so nothing is journalled and the control keeps its text.
  if (!line.empty()) {
    journal_.Trace(2, "%s", line.c_str());
    update.internetTimeText = std::move(line);
  }

  update.okEnabled = OkEnabled();
  return update;
}

void ConfigurationModel::StoreInto(HostConfiguration& host) const {
  host.Update([this](TimeConfiguration& value) {
    value.bias = dialogBias;
    value.daylight = dialogDaylight;
    value.SetZoneName(dialogZoneName);
  });
}

TimeConfiguration ConfigurationModel::Shown() const {
  TimeConfiguration shown;
  shown.bias = dialogBias;
  shown.daylight = dialogDaylight;
  shown.SetZoneName(dialogZoneName);
  return shown;
}

std::optional<TextColour> ConfigurationModel::ColourOf(int controlId) const {
  switch (controlId) {
    case configdlg::kTimeConfigurationGroup:
      return kNavyText;
    case configdlg::kZoneValue:
    case configdlg::kDaylightValue:
      // Red for both value fields while the zone is unknown (bias -1).
      if (dialogBias == -1) return kRedText;
      return std::nullopt;
    case configdlg::kInternetTimeValue:
      if (settings_.W32Time.load() == 0) return kRedText;
      // A nonzero or unknown (-1) Internet-time state shows red.
      return dialogInternetTimeState != 0 ? kRedText : kNavyText;
    case configdlg::kInternetTimeWarning:
      return dialogInternetTimeState != 0 ? kRedText : kNavyText;
    default:
      return std::nullopt;
  }
}

}  // namespace orlix
