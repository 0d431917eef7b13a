/*
 * Maps port numbers to Linux device paths. A fixed table of name prefixes and number ranges gives
 * the default in both directions (PortDevicePath, PortNumberOfDevice). ORLIX_PORT_MAP, read anew
 * at each lookup, can replace the device of a number. ParsePortMap checks a whole map text and
 * stops at the first bad entry, while MappedDevice scans the same text and passes over the bad
 * ones.
 */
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

// The ranges sit back to back without overlap: 1+16=17, 17+32=49, 49+16=65, ending at 72.
constexpr Range kRanges[] = {
    {1, 16, "ttyS"}, {17, 32, "ttyUSB"}, {49, 16, "ttyACM"}, {65, 8, "ttyAMA"}};

std::string FromEnvironmentMap(int port) {
  // Read at every call, so a change to the environment counts at the next lookup; when it is
  // unset, the result is empty.
  const char* map = std::getenv("ORLIX_PORT_MAP");
  return map == nullptr ? std::string() : MappedDevice(map, port);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One entry; false when it is not PORT=DEVICE (blanks around it allowed).
bool ParseEntry(std::string_view entry, PortMapEntry& out) {
  entry = TrimBlanks(entry);
  const size_t equals = entry.find('=');
  // Refused: no '=', an empty PORT, a PORT of more than three digits (so at most 999), or nothing
  // after '=' (for example "12=").
  if (equals == std::string_view::npos || equals == 0 || equals > 3 || equals + 1 >= entry.size())
    return false;
  int port = 0;
  for (size_t i = 0; i < equals; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
    port = port * 10 + (entry[i] - '0');
  }
  // "0=/dev/x" and "000=/dev/x" are refused.
  if (port < 1) return false;
  out.port = port;
  out.device = std::string(entry.substr(equals + 1));
  return true;
}

}  // namespace

bool ParsePortMap(std::string_view text, std::vector<PortMapEntry>& entries, std::string& error) {
  size_t start = 0;
  // The `<=` also visits the piece after a trailing comma: "5=/a," gives "5=/a" and an empty
  // piece, which is skipped. An empty text gives one empty piece.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (TrimBlanks(entry).empty()) continue;
    PortMapEntry parsed;
    if (!ParseEntry(entry, parsed)) {
      error = "ORLIX_PORT_MAP entry '" + std::string(entry) +
              "' is not PORT=DEVICE (PORT 1 to 999); the entry is ignored";
      return false;
    }
    entries.push_back(std::move(parsed));
  }
  return true;
}

std::string MappedDevice(std::string_view text, int port) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    PortMapEntry parsed;
    // The first match wins: for "5=/a,5=/b", port 5 gives "/a".
    if (ParseEntry(text.substr(start, end - start), parsed) && parsed.port == port)
      return parsed.device;
    start = end + 1;
  }
  return {};
}

std::string MappedDevicePath(int port) {
  return FromEnvironmentMap(port);
}

std::string PortDevicePath(int port) {
  std::string mapped = FromEnvironmentMap(port);
  if (!mapped.empty()) return mapped;
  for (const Range& range : kRanges) {
    // For example, port 18 lies in 17 to 48 and gives "/dev/ttyUSB" plus 18-17, so "/dev/ttyUSB1".
    if (port >= range.first && port < range.first + range.count)
      return std::string("/dev/") + range.prefix + std::to_string(port - range.first);
  }
  return {};
}

int PortNumberOfDevice(const std::string& deviceName) {
  for (const Range& range : kRanges) {
    const size_t length = std::strlen(range.prefix);
    // The prefix must be followed by something, so "ttyS" alone matches no range.
    if (deviceName.compare(0, length, range.prefix) != 0 || deviceName.size() == length) continue;
    const std::string digits = deviceName.substr(length);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int index = std::atoi(digits.c_str());
    // An index past the range gives no number: "ttyS16" gives 0, while "ttyUSB2" gives 19.
    if (index < range.count) return range.first + index;
  }
  return 0;
}

}  // namespace orlix
