#include "platform/linux/port_map.h"

#include <cstdlib>
#include <cstring>

namespace orlix {

namespace {

struct Range {
  int first;
  int count;
  const char* prefix;  // device name without the index
};

constexpr Range kRanges[] = {
    {1, 16, "ttyS"}, {17, 32, "ttyUSB"}, {49, 16, "ttyACM"}, {65, 8, "ttyAMA"}};

std::string FromEnvironmentMap(int port) {
  const char* map = std::getenv("ORLIX_PORT_MAP");
  if (map == nullptr) return {};
  const std::string text = map;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const size_t equals = entry.find('=');
    if (equals != std::string::npos && std::atoi(entry.substr(0, equals).c_str()) == port &&
        equals + 1 < entry.size())
      return entry.substr(equals + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string MappedDevicePath(int port) {
  return FromEnvironmentMap(port);
}

std::string PortDevicePath(int port) {
  std::string mapped = FromEnvironmentMap(port);
  if (!mapped.empty()) return mapped;
  for (const Range& range : kRanges) {
    if (port >= range.first && port < range.first + range.count)
      return std::string("/dev/") + range.prefix + std::to_string(port - range.first);
  }
  return {};
}

int PortNumberOfDevice(const std::string& deviceName) {
  for (const Range& range : kRanges) {
    const size_t length = std::strlen(range.prefix);
    if (deviceName.compare(0, length, range.prefix) != 0 || deviceName.size() == length) continue;
    const std::string digits = deviceName.substr(length);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int index = std::atoi(digits.c_str());
    if (index < range.count) return range.first + index;
  }
  return 0;
}

}  // namespace orlix
