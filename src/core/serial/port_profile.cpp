/*
 * Holds a fixed ring of NMEA port profiles probed in turn. PortProfileList gives the first, at
 * 57600, and NextPortProfile then walks 9600, 19200, 38400 and 115200 before starting over.
 */
#include "core/serial/port_profile.h"

namespace orlix {

namespace {

constexpr PortProfile Nmea(int32_t speed, const PortProfile* next) {
  PortProfile profile;
  profile.speed = speed;
  profile.next = next;
  return profile;
}

constexpr PortProfile kProfile115200 = Nmea(115200, nullptr);
constexpr PortProfile kProfile38400 = Nmea(38400, &kProfile115200);
constexpr PortProfile kProfile19200 = Nmea(19200, &kProfile38400);
constexpr PortProfile kProfile9600 = Nmea(9600, &kProfile19200);
constexpr PortProfile kProfile57600 = Nmea(57600, &kProfile9600);

}  // namespace

const PortProfile* PortProfileList() {
  return &kProfile57600;
}

// Both null and the last profile (115200) lead back to the first, so a caller can keep calling
// this and never run out.
const PortProfile* NextPortProfile(const PortProfile* current) {
  return current != nullptr && current->next != nullptr ? current->next : PortProfileList();
}

}  // namespace orlix
