// Where Windows keeps the time zone and the time service's synchronisation
// type: values under HKEY_LOCAL_MACHINE, read through the registry. It
// is portable so that the rules can be exercised on an in-memory registry;
// the Windows time-configuration source is this plus a service query.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/settings/registry_reads.h"
#include "seams/time_config_source.h"

namespace orlix {

inline constexpr std::string_view kTimeZoneKey =
    "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
inline constexpr std::string_view kW32TimeParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters";

class RegistryTimeConfig {
 public:
  explicit RegistryTimeConfig(Registry& registry) : registry_(registry) {}

  // ActiveTimeBias decides success. Daylight adjustment is automatic unless
  // DisableAutoDaylightTimeSet is 1; the name is DaylightName under automatic
  // adjustment, StandardName otherwise, and empty when it cannot be read.
  bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error);

  // The W32Time parameter `Type`.
  bool ReadTimeServiceType(char (&type)[TimeConfigSource::kTypeSize], uint32_t& error);

 private:
  Registry& registry_;
};

}  // namespace orlix
