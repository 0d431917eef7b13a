/*
 * Builds the serial-port list from a sysfs tty directory, as Windows' serial-port map would list
 * it. Each entry whose name the fixed table gives a port number, that has a device link, and, for
 * a ttyS or ttyAMA UART slot, reports a nonzero type, becomes a SerialCommValue. The values are
 * appended to the caller's vector in port-number order.
 */
#include "platform/linux/port_enumerator_linux.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/linux/port_map.h"

namespace orlix {

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// An on-board UART slot exists for every possible port; only those whose
// type is not "unknown" (0) have hardware behind them.
bool UartPresent(const std::string& ttyDir) {
  std::ifstream type(ttyDir + "/type");
  int value = 0;
  return (type >> value) && value != 0;
}

}  // namespace

bool SysfsPortEnumerator::ListSerialComm(std::vector<SerialCommValue>& values) {
  DIR* dir = opendir(root_.c_str());
  // No readable sysfs directory gives false, with `values` left as it was.
  if (dir == nullptr) return false;
  std::vector<std::pair<int, SerialCommValue>> found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const int port = PortNumberOfDevice(name);
    if (port == 0) continue;
    const std::string ttyDir = root_ + "/" + name;
    // A tty without a device link has no hardware of its own and is passed over.
    if (!Exists(ttyDir + "/device")) continue;
    const bool uart = name.rfind("ttyS", 0) == 0 || name.rfind("ttyAMA", 0) == 0;
    if (uart && !UartPresent(ttyDir)) continue;
    SerialCommValue value;
    // The name kind follows the prefix: "ttyUSB0" gives "\Device\USBSER17", "ttyS0" gives
    // "\Device\Serial1".
    value.name = (uart ? "\\Device\\Serial" : "\\Device\\USBSER") + std::to_string(port);
    value.data = "COM" + std::to_string(port);
    found.emplace_back(port, std::move(value));
  }
  closedir(dir);
  // A stable order: by port number.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Appended, not replaced, so entries already in `values` stay in front.
  for (auto& item : found) values.push_back(std::move(item.second));
  return true;
}

}  // namespace orlix
