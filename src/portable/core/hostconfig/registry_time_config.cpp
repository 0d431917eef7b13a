/*
 * Reads the time zone and the time service's Type from the registry, using the ReadRegistryDword
 * and ReadRegistryString helpers. Registry status codes become the uint32 error of the time-config
 * interface. Only ActiveTimeBias and Type can make a read fail; the remaining values fall back to
 * defaults.
 */
#include "core/hostconfig/registry_time_config.h"

namespace orlix {

// Ties the reading buffers to the registry string size, so the string reads fill them in place.
static_assert(TimeZoneReading::kZoneNameSize == kRegistryStringSize);
static_assert(TimeConfigSource::kTypeSize == kRegistryStringSize);

bool RegistryTimeConfig::ReadTimeZone(TimeZoneReading& zone, uint32_t& error) {
  long status = regerr::kSuccess;
  uint32_t bias = 0;
  if (!ReadRegistryDword(registry_, kTimeZoneKey, "ActiveTimeBias", bias, status)) {
    error = static_cast<uint32_t>(status);
    return false;
  }
  // The DWORD is taken as signed, so a bias west of UTC stays positive and one east of it becomes
  // negative.
  zone.bias = static_cast<int32_t>(bias);

  uint32_t disableAuto = 0;
  // When the value is missing or unreadable it counts as 0, and daylight adjustment stays
  // automatic.
  const bool disabled = ReadRegistryDword(registry_, kTimeZoneKey, "DisableAutoDaylightTimeSet",
                                          disableAuto, status) &&
                        disableAuto == 1;
  zone.daylight = disabled ? 0 : 1;

  if (!ReadRegistryString(registry_, kTimeZoneKey, zone.daylight ? "DaylightName" : "StandardName",
                          zone.zoneName, status)) {
    zone.zoneName[0] = '\0';
  }
  error = 0;
  return true;
}

bool RegistryTimeConfig::ReadTimeServiceType(char (&type)[TimeConfigSource::kTypeSize],
                                             uint32_t& error) {
  long status = regerr::kSuccess;
  if (!ReadRegistryString(registry_, kW32TimeParametersKey, "Type", type, status)) {
    type[0] = '\0';
    error = static_cast<uint32_t>(status);
    return false;
  }
  error = 0;
  return true;
}

}  // namespace orlix
