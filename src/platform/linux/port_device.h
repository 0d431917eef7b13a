// A port chosen by its device path (the PortDevice setting, --port PATH).
// Run as root the program would open and write to whatever the path names
// (/dev/watchdog reboots the machine when it is closed), so before anything
// is opened the path is walked with lstat: it must lead to a character
// device that sysfs lists as a tty with a device behind it, and a symbolic
// link on the way is followed only when it lies in a directory under /dev
// that only root can change (/dev/serial/by-id/..., /dev/serial/by-path/...).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/tty_sysfs.h"

namespace orlix {

// Where the check looks: the sysfs tty class and the device tree. Tests
// give trees of their own.
struct PortDeviceRoots {
  std::string sysClassTty = kSysClassTty;
  std::string dev = "/dev";
};

struct PortDeviceCheck {
  bool ok = false;
  std::string device;   // the character device the path leads to
  std::string ttyName;  // its tty in sysfs ("ttyUSB0")
  dev_t number = 0;     // its device number
  int error = 0;        // the errno of a refusal (ENOTTY when a rule refuses)
  std::string cause;    // why it is refused, in words
};

// Walks `path` (absolute) one component at a time, as the kernel would, and
// checks where it leads. Nothing is opened but sysfs files.
PortDeviceCheck CheckPortDevice(const std::string& path, const PortDeviceRoots& roots = {});

// The number a port by its path goes by when COMPort is 0: the number of
// the device it leads to in the fixed table (port_map.h: 17 for ttyUSB0),
// else 256, the highest number the port list shows.
inline constexpr int kPortByPathNumber = 256;
int PortNumberByPath(const std::string& path, const PortDeviceRoots& roots = {});

}  // namespace orlix
