// Port numbers, as the settings and the status view use them, and the Linux
// device names behind them. The mapping is fixed, so a number chosen once
// keeps naming the same kind of device:
//
//    1 ..  16  /dev/ttyS0   .. /dev/ttyS15     (on-board and PCI UARTs)
//   17 ..  48  /dev/ttyUSB0 .. /dev/ttyUSB31   (USB serial adapters)
//   49 ..  64  /dev/ttyACM0 .. /dev/ttyACM15   (USB CDC receivers)
//   65 ..  72  /dev/ttyAMA0 .. /dev/ttyAMA7    (ARM boards)
//
// ORLIX_PORT_MAP in the environment adds or replaces entries:
// "5=/dev/serial/by-id/usb-u-blox...,9=/dev/pts/3".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlix {

struct PortMapEntry {
  int port = 0;        // 1 to 999
  std::string device;  // not empty
};

// Reads an ORLIX_PORT_MAP text: entries "PORT=DEVICE" separated by commas
// (an empty text, or empty entries, add nothing). True with every entry in
// `entries`; false at the first entry that is not PORT=DEVICE, with `error`
// naming it: "ORLIX_PORT_MAP entry '<entry>' is not PORT=DEVICE (PORT 1 to
// 999); the entry is ignored". The entries before it are kept.
bool ParsePortMap(std::string_view text, std::vector<PortMapEntry>& entries, std::string& error);

// The device that a map text gives a port (the first entry for it), or
// empty. Entries that are not PORT=DEVICE are passed over.
std::string MappedDevice(std::string_view text, int port);

// The device of a port number; empty when the number maps to nothing.
std::string PortDevicePath(int port);

// The device ORLIX_PORT_MAP names for a port number; empty when none.
std::string MappedDevicePath(int port);

// The port number of a device name in the fixed table (0 when none).
int PortNumberOfDevice(const std::string& deviceName);

}  // namespace orlix
