// The least of the NMEA decoder side that the pulse handling needs: whole
// sentences with a good checksum clear receiverSilent, an RMC with status A
// stores its second in utcTime and raises timeReceived and timeValid, and a
// GSA tells the 3D fix. A stored time carries the counter stamp of the
// chunk that brought its sentence's first byte ('$'), as the receive path
// stamps what it reads (a read in an edge's wake-up: that edge's stamp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnss/gnss_data.h"

namespace orlix::test {

class FakeTimeDecoder {
 public:
  explicit FakeTimeDecoder(GnssData& gnss) : gnss_(gnss) {}

  int goodSentences = 0;
  int badSentences = 0;

  // One chunk as a read returned it, with the counter stamp it carries
  // (0: "unknown").
  void Feed(std::string_view bytes, int64_t stamp = 0) {
    for (char c : bytes) {
      if (c == '$') {
        line_.clear();
        lineStamp_ = stamp;
      }
      if (c == '\n') {
        Handle(line_);
        line_.clear();
      } else if (line_.size() < 128) {
        line_ += c;
      }
    }
  }

 private:
  static std::vector<std::string_view> Split(std::string_view body) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (size_t comma; (comma = body.find(',', from)) != std::string_view::npos; from = comma + 1) {
      fields.push_back(body.substr(from, comma - from));
    }
    fields.push_back(body.substr(from));
    return fields;
  }
  static int Two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

  void Handle(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t star = line.find('*');
    if (line.size() < 2 || line[0] != '$' || star == std::string_view::npos ||
        star + 3 != line.size()) {
      ++badSentences;
      return;
    }
    const std::string_view body = line.substr(1, star - 1);
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    if (line.substr(star + 1) != hex) {
      ++badSentences;
      return;
    }
    ++goodSentences;
    gnss_.receiverSilent = false;

    const std::vector<std::string_view> f = Split(body);
    if (f[0] == "GPRMC" && f.size() > 9 && f[1].size() >= 6 && f[9].size() == 6 && f[2] == "A") {
      const SystemTime utc{static_cast<uint16_t>(2000 + Two(f[9], 4)),
                           static_cast<uint16_t>(Two(f[9], 2)),
                           0,
                           static_cast<uint16_t>(Two(f[9], 0)),
                           static_cast<uint16_t>(Two(f[1], 0)),
                           static_cast<uint16_t>(Two(f[1], 2)),
                           static_cast<uint16_t>(Two(f[1], 4)),
                           0};
      gnss_.StoreTime(utc, lineStamp_);
      gnss_.timeValid = true;
      gnss_.timeMarkedInvalid = false;
    } else if (f[0] == "GPRMC" && f.size() > 2 && f[2] == "V") {
      gnss_.timeMarkedInvalid = true;
    } else if (f[0] == "GPGSA" && f.size() > 2) {
      gnss_.fix3D = f[2] == "3";
    }
  }

  GnssData& gnss_;
  std::string line_;
  int64_t lineStamp_ = 0;
};

}  // namespace orlix::test
