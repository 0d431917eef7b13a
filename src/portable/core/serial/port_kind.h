// What kind of port the system says a port is, from the names it gives: the
// kernel driver of a tty on Linux, the device name of a COM port in the
// SERIALCOMM key on Windows. A name not known here is of unknown kind: the
// program never guesses that a port is a UART.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seams/serial_device.h"

namespace orlix {

// From the driver behind /sys/class/tty/<tty>/device/driver ("serial8250",
// "ftdi_sio").
PortKind PortKindOfLinuxDriver(std::string_view driver);

// From the device name a SERIALCOMM value carries ("\Device\Serial0",
// "\Device\VCP0"); case does not matter.
PortKind PortKindOfWindowsDevice(std::string_view device);

// The SERIALCOMM key's values (device name, COM name) and the port opened
// ("COM5", or "\\.\COM5"): the device name of the value whose data is that
// port; empty when none is.
std::string SerialCommDeviceOf(const std::vector<std::pair<std::string, std::string>>& values,
                               std::string_view port);

// "UART", "USB adapter", "unknown".
const char* PortKindName(PortKind kind);
// For the status views: "USB adapter (ftdi_sio)", "UART (\Device\Serial0)",
// "unknown" (a kind not known, and no name for it).
std::string PortKindText(PortKind kind, const std::string& source);

}  // namespace orlix
