/*
 * Builds checksummed test sentences and loads recorded captures with their leading "#" header
 * lines removed.
 */
#include "nmea_rig.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace orlix::test {

// The checksum is the XOR of the body bytes only, so "$" and the end are outside it. For example,
// body "AB" gives 0x41 ^ 0x42 = 0x03, which yields "$AB*03".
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

std::string LoadCapture(const std::string& name) {
  std::ifstream file(std::string(ORLIX_CAPTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string data = content.str();
  size_t at = 0;
  // Only "#" lines at the very start are skipped. A header line with no "\n" after it leaves an
  // empty result.
  while (at < data.size() && data[at] == '#') {
    const size_t end = data.find('\n', at);
    at = end == std::string::npos ? data.size() : end + 1;
  }
  return data.substr(at);
}

}  // namespace orlix::test
