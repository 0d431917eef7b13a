#include "nmea_rig.h"

#include <cstdio>

namespace orlix::test {

std::string Sentence(std::string_view body, std::string_view end) {
  unsigned checksum = 0;
  for (char c : body) checksum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", checksum);
  std::string sentence(1, '$');
  sentence.append(body.data(), body.size());
  sentence.append(tail, 3);
  sentence.append(end.data(), end.size());
  return sentence;
}

}  // namespace orlix::test
