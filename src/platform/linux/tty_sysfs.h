// What sysfs tells of a tty: which tty a device number is, and the kernel
// driver behind it. The port list, --list-ports and the check of a port
// chosen by its path read it here, and so may anything that needs to know
// what kind of adapter a port is. Nothing is opened but sysfs files; the
// root is a parameter so that tests can give a tree of their own.
#pragma once

#include <sys/types.h>

#include <string>

namespace orlix {

inline constexpr const char* kSysClassTty = "/sys/class/tty";

// The kernel driver of a tty's device, the last part of the link
// <sysClassTty>/<ttyName>/device/driver: "ftdi_sio", "cp210x", "pl2303",
// "cdc_acm", "serial8250". Empty when the tty has no device or driver.
std::string TtyDriver(const std::string& ttyName, const std::string& sysClassTty = kSysClassTty);

// The name of the tty whose device number (its "dev" file, "MAJOR:MINOR")
// is `device` and which has a device behind it (a "device" link): a serial
// port, never a virtual console, /dev/tty or a pty. Empty when there is
// none. `hint` (the device file's own name) is looked at first.
std::string TtyWithDevice(dev_t device, const std::string& hint,
                          const std::string& sysClassTty = kSysClassTty);

}  // namespace orlix
