// The serial ports offered for the receiver's choice: "(no GNSS)" first, then
// the ports the system knows, as the serial-port map lists them (a device
// name such as "\Device\Serial0" and a port name such as "COM1").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "seams/port_enumerator.h"
#include "seams/registry.h"

namespace orlix {

struct PortTableEntry {
  char portName[12] = {};  // as the map gives it, e.g. "COM3"
  int32_t portNumber = 0;  // 0 for "(no GNSS)"
  bool serialClass = false;
};

struct PortTable {
  static constexpr int kCapacity = 10;  // "(no GNSS)" and nine ports
  PortTableEntry entries[kCapacity];
  int count = 0;
  std::vector<std::string> comboLines;  // what the port list shows, in order
};

// The map of Windows: the values of HARDWARE\DEVICEMAP\SERIALCOMM.
class RegistryPortEnumerator : public PortEnumerator {
 public:
  explicit RegistryPortEnumerator(Registry& registry) : registry_(registry) {}
  bool ListSerialComm(std::vector<SerialCommValue>& values) override;

 private:
  Registry& registry_;
};

// Fills the table and its list lines. Ports beyond the table's room are
// left out, and a port name is cut to what its field holds.
void EnumeratePorts(PortEnumerator& enumerator, Journal& journal, PortTable& table);

}  // namespace orlix
