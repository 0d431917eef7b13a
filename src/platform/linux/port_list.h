// The ports the status view offers, read from sysfs: real UARTs, USB and ACM
// adapters and board UARTs, never the kernel's console nor a ttyS slot with
// no hardware behind it, plus the ports ORLIX_PORT_MAP names. The list goes
// through the program's one port enumeration, so it holds what the Windows
// program's list holds: "(no GNSS)" first, then at most nine ports by number.
// Each port carries its stable names (the /dev/serial/by-id and by-path
// links that lead to it) and its driver, so that a user can tell two
// adapters apart and the choice can be stored by a name that survives the
// order of plugging.
#pragma once

#include <cstdio>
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
  std::string byPath;  // "pci-0000:00:14.0-usb-0:2:1.0-port0" from /dev/serial/by-path, or empty
  std::string driver;  // "ftdi_sio", "cdc_acm", "serial8250" (tty_sysfs.h), or empty
  // The name a choice stores in PortDevice: the by-id link if there is one,
  // else the by-path link, else the device itself.
  std::string stable;
};

struct PortListSources {
  std::string sysClassTty = "/sys/class/tty";
  std::string serialById = "/dev/serial/by-id";
  std::string serialByPath = "/dev/serial/by-path";
};

std::vector<PortEntry> ListLinuxPorts(Journal& journal, const PortListSources& sources = {});

// The list with the port in use by its path (PortDevice or --port) in it:
// the entry of the device the path leads to (`device`, empty when it leads
// nowhere now) takes the number in use, shows the path and stores it when
// chosen; when no entry is that device, one is added for the path. An entry
// that had the number in use before takes a number no other entry has, so
// that every entry can be chosen. Nothing happens for an empty path.
void PlacePortInUse(std::vector<PortEntry>& ports, int portInUse, const std::string& path,
                    const std::string& device);

// --list-ports: one line per port (not "(no GNSS)"), its fields separated
// by a tab: the device, its stable name, its driver ("-" when sysfs names
// none). Nothing when there is no port.
void PrintPortList(std::FILE* out, const std::vector<PortEntry>& ports);
// The same for this machine's ports, without a journal.
void PrintLinuxPorts(std::FILE* out, const PortListSources& sources = {});

}  // namespace orlix
