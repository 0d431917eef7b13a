// The serial ports of a Linux machine, as Windows' serial-port map would
// list them: every tty in /sys/class/tty with a real device behind it whose
// name has a port number (see port_map.h), named "\Device\Serial<n>" for
// UARTs and "\Device\USBSER<n>" for USB adapters, with the data "COM<n>".
// Nothing is opened: only sysfs is read.
#pragma once

#include <string>

#include "core/serial/port_enumeration.h"

namespace orlix {

class SysfsPortEnumerator : public PortEnumerator {
 public:
  explicit SysfsPortEnumerator(std::string root = "/sys/class/tty") : root_(std::move(root)) {}
  bool ListSerialComm(std::vector<SerialCommValue>& values) override;

 private:
  std::string root_;
};

}  // namespace orlix
