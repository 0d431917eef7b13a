#include "nmea_rig.h"

#include <cstdio>

namespace orlix::test {

std::string Sentence(std::string_view body, std::string_view end) {
  unsigned checksum = 0;
  for (char c : body) checksum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", checksum);
  return "$" + std::string(body) + tail + std::string(end);
}

}  // namespace orlix::test
