#include "core/ui/configuration_model.h"

namespace orlix {

void ConfigurationModel::Tick() {
  TimeZoneReading zone;
  if (!check_.ReadTimeZone(zone)) {
    bias_ = -1;
    daylight_ = -1;
    internetTimeState_ = -1;
    zoneName_.clear();
    zoneText_ = "Read TimeZone configuration failed";
    daylightText_.clear();
  } else if (zone.bias != bias_ || zone.daylight != daylight_) {
    zoneName_ = zone.zoneName;
    bias_ = zone.bias;
    daylight_ = zone.daylight;
    daylightText_ = DaylightText(zone.daylight);
    zoneText_ = FormatUtcOffset(zone.bias);
  }

  uint8_t state = 0;
  std::string stateText;
  std::string line;
  if (!check_.ReadInternetTimeState(state, stateText)) {
    internetTimeState_ = -1;
    line = "Read Internet Time Server configuration failed.";
  } else if (settings_.W32Time.load() == 0) {
    line = kW32TimeIgnoredText;
    // With the check off the state is known to be "none": otherwise OK
    // could never be offered and a normal start could only be cancelled.
    internetTimeState_ = 0;
  } else if (state != internetTimeState_) {
    line = InternetTimeText(state);
    internetTimeState_ = state;
  }
  if (!line.empty()) {
    internetText_ = line;
    journal_.Trace(2, "%s", line.c_str());
  }
  okEnabled_ = bias_ != -1 && daylight_ != -1 && internetTimeState_ != -1;
}

TimeConfiguration ConfigurationModel::Shown() const {
  TimeConfiguration shown;
  shown.bias = bias_;
  shown.daylight = daylight_;
  shown.SetZoneName(zoneName_);
  return shown;
}

}  // namespace orlix
