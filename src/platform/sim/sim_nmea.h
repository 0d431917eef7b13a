// The sentences the simulated receiver sends, built as a receiver would:
// "$", the body, "*", two upper-case hex digits of the XOR checksum, CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "seams/system_clock.h"

namespace orlix::sim {

// XOR of the body's bytes (what lies between "$" and "*").
unsigned NmeaChecksum(std::string_view body);
// "$" body "*" checksum CR LF.
std::string NmeaSentence(std::string_view body);

struct SimSatellite {
  int prn = 0;
  int elevation = 0;  // degrees
  int azimuth = 0;    // degrees
  int snr = -1;       // dB-Hz; -1: not tracked (empty field)
  bool used = false;  // in the fix (listed by GSA)
};

// What one second of receiver output says.
struct SimFix {
  SystemTime utc;                     // the second the sentences name
  bool timeValid = true;              // RMC status A, else V
  char rmcMode = 0;                   // RMC mode indicator; 0: A if timeValid, else N
  bool fix3D = true;                  // GSA mode 3, else 1 (no fix)
  std::string latitude = "4807.038";  // ddmm.mmm
  char latitudeHemisphere = 'N';
  std::string longitude = "01131.000";  // dddmm.mmm
  char longitudeHemisphere = 'E';
  std::string altitude = "545.4";
  std::vector<SimSatellite> satellites;
};

std::string BuildRmc(const SimFix& fix);
std::string BuildGga(const SimFix& fix);
std::string BuildGsa(const SimFix& fix);
// As many GSV sentences as the satellites need, four to a sentence.
std::string BuildGsv(const SimFix& fix);

// Six satellites over Munich, four of them in the fix, one not tracked.
std::vector<SimSatellite> DefaultSatellites();

}  // namespace orlix::sim
