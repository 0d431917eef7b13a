/*
 * Builds the profile list at compile time as constants chained through next, and walks it with a
 * filter on protocol. The order is NMEA at 57600, 9600, 19200, 38400 and 115200, then TSIP at 9600
 * with odd parity and at 115200. The last profile's null next makes NextPortProfile wrap to the
 * head.
 */
#include "core/serial/port_profile.h"

#include <cstddef>
#include <cstdio>

namespace orlix {

namespace {

// Keeps the struct's defaults: label "m400", protocol "NMEA", 8 data bits, no parity, one stop
// bit.
constexpr PortProfile Nmea(int32_t speed, const PortProfile* next) {
  PortProfile profile;
  profile.speed = speed;
  profile.next = next;
  return profile;
}

constexpr PortProfile Tsip(int32_t speed, uint8_t parity, const PortProfile* next) {
  PortProfile profile;
  profile.speed = speed;
  profile.parity = parity;
  profile.tsip = true;
  const char label[] = "Trimble";
  // sizeof includes the terminating zero, which the 20-byte fields hold with room to spare.
  for (std::size_t i = 0; i < sizeof label; ++i) profile.label[i] = label[i];
  const char protocol[] = "TSIP";
  for (std::size_t i = 0; i < sizeof protocol; ++i) profile.protocolName[i] = protocol[i];
  profile.next = next;
  return profile;
}

constexpr uint8_t kOddParity = 1;

// Defined from last to first, because each constant points at the one after it.
constexpr PortProfile kTsip115200 = Tsip(115200, 0, nullptr);
constexpr PortProfile kTsip9600 = Tsip(9600, kOddParity, &kTsip115200);
constexpr PortProfile kProfile115200 = Nmea(115200, &kTsip9600);
constexpr PortProfile kProfile38400 = Nmea(38400, &kProfile115200);
constexpr PortProfile kProfile19200 = Nmea(19200, &kProfile38400);
constexpr PortProfile kProfile9600 = Nmea(9600, &kProfile19200);
constexpr PortProfile kProfile57600 = Nmea(57600, &kProfile9600);

bool Probed(const PortProfile& profile, uint32_t probed) {
  // Only 1 and 2 filter. Any other value lets every profile through.
  if (probed == kProbeNmeaOnly) return !profile.tsip;
  if (probed == kProbeTsipOnly) return profile.tsip;
  return true;
}

}  // namespace

const PortProfile* PortProfileList() {
  return &kProfile57600;
}

const PortProfile* NextPortProfile(const PortProfile* current, uint32_t probed) {
  const PortProfile* profile = current;
  // The built-in list holds profiles of each protocol, so one round finds
  // one; the bound only guards against a list that holds none.
  for (int step = 0; step < 64; ++step) {
    // From kTsip115200 with kProbeNmeaOnly, the null next wraps to the head, and 57600 NMEA is
    // returned in one step.
    profile = profile != nullptr && profile->next != nullptr ? profile->next : PortProfileList();
    if (Probed(*profile, probed)) return profile;
  }
  return PortProfileList();
}

std::string ReceivingText(const PortProfile& profile) {
  char text[80];
  std::snprintf(text, sizeof text, "Baud Rate: %d - Receiving %s messages", profile.speed,
                profile.tsip ? "TSIP" : "NMEA");
  return text;
}

}  // namespace orlix
