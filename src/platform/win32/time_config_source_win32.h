// The PC's time configuration on Windows: the time-zone and W32Time keys of
// the registry and the state of the w32Time
// service from the service control manager.
#pragma once

#include "core/hostconfig/registry_time_config.h"
#include "seams/time_config_source.h"

namespace orlix {

class Win32TimeConfigSource : public TimeConfigSource {
 public:
  explicit Win32TimeConfigSource(Registry& registry) : registry_(registry) {}

  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) override {
    return registry_.ReadTimeZone(zone, error);
  }
  TimeServiceStatus QueryTimeService() override;
  bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) override {
    return registry_.ReadTimeServiceType(type, error);
  }

 private:
  RegistryTimeConfig registry_;
};

}  // namespace orlix
