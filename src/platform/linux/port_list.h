// The ports the status view offers, read from sysfs: real UARTs, USB and ACM
// adapters and board UARTs, never the kernel's console nor a ttyS slot with
// no hardware behind it, plus the ports ORLIX_PORT_MAP names. The list goes
// through the program's one port enumeration, so it holds what the Windows
// program's list holds: "(no GNSS)" first, then at most nine ports by number.
#pragma once

#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "platform/linux/port_enumerator_linux.h"

namespace orlix {

// One entry of the port list: "(no GNSS)" is port 0.
struct PortEntry {
  int portNumber = 0;
  std::string label;   // "COM3", "COM17 (USB)"
  std::string device;  // "/dev/ttyUSB0"
  std::string byId;    // "usb-u-blox_AG_..." from /dev/serial/by-id, or empty
};

struct PortListSources {
  std::string sysClassTty = "/sys/class/tty";
  std::string serialById = "/dev/serial/by-id";
};

std::vector<PortEntry> ListLinuxPorts(Journal& journal, const PortListSources& sources = {});

}  // namespace orlix
