/*
 * Builds the port table from the serial-port map. Entry 0 is "(no GNSS)". After it come the values
 * whose name, folded to lower case, begins with "\device\" and whose data begins with "com". A
 * device name containing "serial" marks the port as serial class, and any other port is listed
 * with " (USB)".
 */
#include "core/serial/port_enumeration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings/registry_reads.h"

namespace orlix {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = FoldCase(c);
  return text;
}

}  // namespace

bool RegistryPortEnumerator::ListSerialComm(std::vector<SerialCommValue>& values) {
  std::unique_ptr<RegistryKey> key;
  // A map that cannot be opened leaves the table holding only "(no GNSS)".
  if (registry_.OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", true, key) != regerr::kSuccess)
    return false;
  uint32_t count = 0;
  // A failed QueryInfo gives an empty list that still counts as read.
  if (key->QueryInfo(count) != regerr::kSuccess) return true;
  RegistryValue value;
  for (uint32_t index = 0;; ++index) {
    const long status = key->EnumValue(index, 255, 256, value);
    if (status == regerr::kNoMoreItems) break;
    // A value that fails to read or has no data is skipped, and the walk goes on with the next
    // index.
    if (status != regerr::kSuccess || value.data.empty()) continue;
    values.push_back({value.name, std::string(RegistryText(value.data))});
  }
  return true;
}

void EnumeratePorts(PortEnumerator& enumerator, Journal& journal, PortTable& table) {
  table = PortTable{};
  table.comboLines.push_back("(no GNSS)");
  table.count = 1;
  std::vector<SerialCommValue> values;
  if (!enumerator.ListSerialComm(values)) return;

  for (const SerialCommValue& value : values) {
    if (value.data.empty()) continue;
    const std::string name = Lower(value.name);
    // rfind at position 0 is a prefix test.
    if (name.rfind("\\device\\", 0) != 0) continue;
    const bool serialClass = name.find("serial") != std::string::npos;
    const std::string port = Lower(value.data);
    journal.Trace(5, "Buffer '%s'", port.c_str());
    if (port.rfind("com", 0) != 0) continue;
    // The table has room for nine ports; more are not listed.
    if (table.count >= PortTable::kCapacity) continue;

    PortTableEntry& entry = table.entries[table.count];
    // snprintf cuts the name to 11 characters and a zero.
    std::snprintf(entry.portName, sizeof entry.portName, "%s", value.data.c_str());
    entry.serialClass = serialClass;
    // Reads the digits after the three letters of the data as given: "COM12" gives 12, and "COMX"
    // gives 0.
    entry.portNumber = std::atoi(value.data.c_str() + 3);
    char line[32];
    std::snprintf(line, sizeof line, "COM%d%s", entry.portNumber, serialClass ? "" : " (USB)");
    table.comboLines.push_back(line);
    journal.Trace(5, "Name '%s' Port %d", line, entry.portNumber);
    ++table.count;
  }
}

}  // namespace orlix
