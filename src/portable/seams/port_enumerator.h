// Where the serial ports come from: the system's map of serial ports, as a
// list of device names and port names.
#pragma once

#include <string>
#include <vector>

namespace orlix {

// One value of the serial-port map.
struct SerialCommValue {
  std::string name;  // device name
  std::string data;  // port name
};

// Where the serial-port map comes from.
class PortEnumerator {
 public:
  virtual ~PortEnumerator() = default;
  // False when the map cannot be read at all.
  virtual bool ListSerialComm(std::vector<SerialCommValue>& values) = 0;
};

}  // namespace orlix
