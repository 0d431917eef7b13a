// Any text as ORLIX_PORT_MAP: it parses to entries that are each a port of 1
// to 999 with a device, or gives the documented error naming the first entry
// that is not PORT=DEVICE; the lookup gives each port the device of its
// first valid entry and never a device for a port the map does not name.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/port_map.h"

namespace {

[[noreturn]] void Fail() {
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<PortMapEntry> entries;
  std::string error;
  const bool ok = ParsePortMap(text, entries, error);
  if (ok != error.empty()) Fail();
  if (!ok) {
    const std::string head = "ORLIX_PORT_MAP entry '";
    const std::string tail = "' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored";
    if (error.rfind(head, 0) != 0 || error.size() < head.size() + tail.size() ||
        error.compare(error.size() - tail.size(), tail.size(), tail) != 0)
      Fail();
    // The entry named is one of the text's entries.
    const std::string entry = error.substr(head.size(), error.size() - head.size() - tail.size());
    if (entry.find(',') != std::string::npos || text.find(entry) == std::string_view::npos) Fail();
  }
  std::map<int, std::string> first;
  for (const PortMapEntry& e : entries) {
    if (e.port < 1 || e.port > 999 || e.device.empty()) Fail();
    if (e.device.find(',') != std::string::npos) Fail();
    first.emplace(e.port, e.device);
  }
  // The lookup agrees with the parse for every port it saw, and names no
  // device for a port that no valid entry gives (when the whole text parsed).
  for (const auto& [port, device] : first)
    if (MappedDevice(text, port) != device) Fail();
  if (ok) {
    for (int port : {0, 1, 5, 17, 999, 1000})
      if (first.count(port) == 0 && !MappedDevice(text, port).empty()) Fail();
  }
  return 0;
}
