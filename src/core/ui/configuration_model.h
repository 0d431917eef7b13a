// The confirmation of the PC's time configuration at a normal start: the
// zone's UTC offset, the daylight option and the Internet-time line, read
// again once a second while the user looks at them. OK is offered only when
// all three are known. The Windows dialog and the Linux terminal render it.
#pragma once

#include <cstdint>
#include <string>

#include "core/hostconfig/host_configuration.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"

namespace orlix {

class ConfigurationModel {
 public:
  static constexpr uint32_t kTickMs = 1000;

  ConfigurationModel(HostConfigurationCheck& check, Journal& journal, Settings& settings)
      : check_(check), journal_(journal), settings_(settings) {}

  // One timer tick: reads the zone and the Internet-time state, updates the
  // lines and journals the Internet-time line when it says something new.
  void Tick();

  // What OK stores: the values shown at the last successful reading.
  TimeConfiguration Shown() const;

  bool okEnabled() const { return okEnabled_; }
  const std::string& zoneText() const { return zoneText_; }          // field 1010
  const std::string& daylightText() const { return daylightText_; }  // field 1011
  const std::string& internetText() const { return internetText_; }  // field 1020
  // Colours of the lines: red while unknown or while the program stands aside.
  bool zoneRed() const { return bias_ == -1; }
  bool internetRed() const { return settings_.W32Time.load() == 0 || internetTimeState_ != 0; }

 private:
  HostConfigurationCheck& check_;
  Journal& journal_;
  Settings& settings_;
  int32_t bias_ = -1;
  int32_t daylight_ = -1;
  int32_t internetTimeState_ = -1;
  std::string zoneName_;
  std::string zoneText_;
  std::string daylightText_;
  std::string internetText_;
  bool okEnabled_ = false;
};

}  // namespace orlix
