/*
 * Builds the port list that the status view and --list-ports show. LinuxPortEnumerator merges the
 * sysfs ports, minus the console lines and the numbers ORLIX_PORT_MAP takes, with the mapped
 * ports. EnumeratePorts turns that into a PortTable, and ListLinuxPorts makes a PortEntry of each
 * row with its device, its by-id and by-path link names, its driver and its stable name.
 * PlacePortInUse may then renumber entries so that the path in use holds its number. PrintPortList
 * writes the result as tab-separated lines.
 */
#include "platform/linux/port_list.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/journal/discarding_storage.h"
#include "core/serial/port_enumeration.h"
#include "platform/linux/port_map.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/linux/tty_sysfs.h"

namespace orlix {

namespace {

// Everything after the last slash; a path with no slash is returned whole, and one ending in '/'
// gives an empty name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device name behind each /dev/serial/by-id (or by-path) link:
// "ttyUSB0" -> the link's name. Several links to one device: the first by
// name, so that the choice is the same at every listing.
std::map<std::string, std::string> LinkNames(const std::string& directory) {
  std::map<std::string, std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    const std::string link = directory + "/" + name;
    // realpath resolves the whole chain of links, so a link text "../../ttyUSB0" becomes
    // "/dev/ttyUSB0", and its base name "ttyUSB0" is the key.
    if (realpath(link.c_str(), target) != nullptr) {
      // emplace leaves an existing key alone, so a later link to the same device is dropped.
      names.emplace(BaseName(target), name);
    } else {
      // A fake tree in tests, or a device not there yet: the link's text.
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length > 0)
        names.emplace(BaseName(std::string(target, static_cast<size_t>(length))), name);
    }
  }
  closedir(dir);
  return names;
}

// Matched by base name: "/dev/ttyUSB0" finds the key "ttyUSB0". Empty when no link leads there.
std::string LinkedName(const std::map<std::string, std::string>& names, const std::string& device) {
  const auto name = names.find(BaseName(device));
  return name == names.end() ? std::string() : name->second;
}

// The kernel's console lines ("ttyS0 tty0"): a receiver is never there.
std::vector<std::string> ConsoleLines(const std::string& sysClassTty) {
  std::vector<std::string> lines;
  // When the file is missing, nothing is read and no port is dropped as a console.
  std::ifstream active(sysClassTty + "/console/active");
  std::string name;
  while (active >> name) lines.push_back(name);
  return lines;
}

// The sysfs list without the consoles, and with the mapped ports in place.
class LinuxPortEnumerator : public PortEnumerator {
 public:
  explicit LinuxPortEnumerator(const std::string& sysClassTty)
      : sysfs_(sysClassTty), consoles_(ConsoleLines(sysClassTty)) {}

  bool ListSerialComm(std::vector<SerialCommValue>& values) override {
    std::vector<SerialCommValue> found;
    // The result is ignored: without sysfs, `found` stays empty and only the mapped ports are
    // listed.
    sysfs_.ListSerialComm(found);  // no sysfs: only what the map names
    std::vector<std::pair<int, SerialCommValue>> ports;
    for (SerialCommValue& value : found) {
      // data is "COM<n>", so skipping three characters leaves the number: "COM17" gives 17.
      const int port = std::atoi(value.data.c_str() + 3);
      // A number the map names is added once below, with the mapped device; keeping the sysfs one
      // too would list the number twice.
      if (!MappedDevicePath(port).empty()) continue;  // the map replaces it
      // For example, port 1 gives "/dev/ttyS0", then "ttyS0", which is dropped when console/active
      // lists "ttyS0".
      const std::string device = BaseName(PortDevicePath(port));
      if (std::find(consoles_.begin(), consoles_.end(), device) != consoles_.end()) continue;
      ports.emplace_back(port, std::move(value));
    }
    // Only numbers 1 to 256 are looked up in the map.
    for (int port = 1; port <= 256; ++port) {
      const std::string mapped = MappedDevicePath(port);
      if (mapped.empty()) continue;
      // The kind is read from the mapped path's text: "/dev/ttyACM0" gives USBSER, "/dev/pts/3"
      // gives Serial.
      const bool usb = mapped.find("USB") != std::string::npos ||
                       mapped.find("ACM") != std::string::npos ||
                       mapped.find("usb") != std::string::npos;
      ports.emplace_back(port, SerialCommValue{(usb ? "\\Device\\USBSER" : "\\Device\\Serial") +
                                                   std::to_string(port),
                                               "COM" + std::to_string(port)});
    }
    std::stable_sort(ports.begin(), ports.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& port : ports) values.push_back(std::move(port.second));
    return true;
  }

 private:
  SysfsPortEnumerator sysfs_;
  std::vector<std::string> consoles_;
};

}  // namespace

std::vector<PortEntry> ListLinuxPorts(Journal& journal, const PortListSources& sources) {
  LinuxPortEnumerator enumerator(sources.sysClassTty);
  PortTable table;
  // The table's entries and comboLines share an index, which the loop below relies on.
  EnumeratePorts(enumerator, journal, table);
  const std::map<std::string, std::string> byId = LinkNames(sources.serialById);
  const std::map<std::string, std::string> byPath = LinkNames(sources.serialByPath);
  std::vector<PortEntry> ports;
  for (int i = 0; i < table.count; ++i) {
    PortEntry entry;
    entry.portNumber = table.entries[i].portNumber;
    entry.label = table.comboLines[static_cast<size_t>(i)];
    // Port 0 is "(no GNSS)": it keeps only its number and label.
    if (entry.portNumber != 0) {
      entry.device = PortDevicePath(entry.portNumber);
      entry.byId = LinkedName(byId, entry.device);
      entry.byPath = LinkedName(byPath, entry.device);
      entry.driver = TtyDriver(BaseName(entry.device), sources.sysClassTty);
      // For example, ttyUSB0 with a by-id link "usb-x" stores "/dev/serial/by-id/usb-x"; with no
      // link at all it stores "/dev/ttyUSB0".
      entry.stable = !entry.byId.empty()     ? sources.serialById + "/" + entry.byId
                     : !entry.byPath.empty() ? sources.serialByPath + "/" + entry.byPath
                                             : entry.device;
    }
    ports.push_back(std::move(entry));
  }
  return ports;
}

void PlacePortInUse(std::vector<PortEntry>& ports, int portInUse, const std::string& path,
                    const std::string& device) {
  if (path.empty() || portInUse == 0) return;
  PortEntry* named = nullptr;
  if (!device.empty()) {
    for (PortEntry& entry : ports)
      if (entry.portNumber != 0 && entry.device == device) named = &entry;
  }
  // The path leads nowhere now, or to a device not in the list: an entry is added for it, possibly
  // with an empty device.
  if (named == nullptr) {
    PortEntry entry;
    entry.portNumber = portInUse;
    entry.label = "COM" + std::to_string(portInUse);
    entry.device = device;
    ports.push_back(std::move(entry));
    // The pointer is taken after push_back and nothing is added after it, so no reallocation can
    // leave it dangling.
    named = &ports.back();
  }
  // For an entry just added, the number it held equals portInUse.
  const int freed = named->portNumber;
  named->portNumber = portInUse;
  for (PortEntry& entry : ports) {
    if (&entry == named || entry.portNumber != portInUse) continue;
    // The number the path's entry had is free now; else one from the top.
    int spare = freed != portInUse ? freed : 256;
    auto taken = [&ports](int number) {
      for (const PortEntry& other : ports)
        if (other.portNumber == number) return true;
      return false;
    };
    while (taken(spare)) --spare;
    entry.portNumber = spare;
  }
  // For example, "COM3 /dev/serial/by-id/usb-x", and choosing the entry stores the path itself.
  named->label = "COM" + std::to_string(portInUse) + " " + path;
  named->stable = path;
}

void PrintPortList(std::FILE* out, const std::vector<PortEntry>& ports) {
  for (const PortEntry& port : ports) {
    // Port 0 is "(no GNSS)" and is not printed.
    if (port.portNumber == 0) continue;
    std::fprintf(out, "%s\t%s\t%s\n", port.device.c_str(), port.stable.c_str(),
                 port.driver.empty() ? "-" : port.driver.c_str());
  }
}

void PrintLinuxPorts(std::FILE* out, const PortListSources& sources) {
  // EnumeratePorts takes a Journal, so one is built on a storage that keeps nothing and on zero
  // counters.
  DiscardingJournalStorage storage;  // a listing has no journal
  HostClock clock;
  const std::atomic<uint32_t> quiet{0};
  const std::atomic<uint32_t> size{0};
  Journal journal(storage, clock, quiet, size);
  PrintPortList(out, ListLinuxPorts(journal, sources));
}

}  // namespace orlix
