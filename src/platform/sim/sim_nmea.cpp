/*
 * Builds the simulated receiver's NMEA sentences from a SimFix. Each builder assembles a
 * comma-separated body, and NmeaSentence frames it with "$", the body's XOR checksum and CR LF.
 * BuildGsv may return several framed sentences joined together. Numbers are formatted through
 * Format, which uses a fixed 32-byte snprintf buffer.
 */
#include "platform/sim/sim_nmea.h"

#include <cstdio>

namespace orlix::sim {

namespace {

std::string Format(const char* format, int a, int b, int c) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

std::string TimeField(const SystemTime& t) {
  // Example: 09:05:07 gives 090507.00, and the hundredths are always 00.
  return Format("%02d%02d%02d", t.wHour, t.wMinute, t.wSecond) + ".00";
}

}  // namespace

unsigned NmeaChecksum(std::string_view body) {
  unsigned sum = 0;
  // XOR of unsigned bytes stays within 0..255, so %02X always prints exactly two digits.
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return sum;
}

std::string NmeaSentence(std::string_view body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", NmeaChecksum(body));
  std::string sentence;
  // Six bytes beyond the body: "$", "*", two hex digits, CR and LF.
  sentence.reserve(body.size() + 6);
  sentence += '$';
  sentence += body;
  sentence += tail;
  return sentence;
}

std::string BuildRmc(const SimFix& fix) {
  const SystemTime& t = fix.utc;
  std::string body = "GPRMC," + TimeField(t) + (fix.timeValid ? ",A," : ",V,");
  body += fix.latitude + "," + fix.latitudeHemisphere + "," + fix.longitude + "," +
          fix.longitudeHemisphere + ",0.02,0.00,";
  // Date as ddmmyy: day 5, month 1, year 2034 gives 050134.
  body += Format("%02d%02d%02d", t.wDay, t.wMonth, t.wYear % 100);
  body += ",,,";
  // A non-zero rmcMode wins; otherwise the mode is A when the time is valid and N when it is not.
  body += fix.rmcMode != 0 ? fix.rmcMode : fix.timeValid ? 'A' : 'N';
  return NmeaSentence(body);
}

std::string BuildGga(const SimFix& fix) {
  int used = 0;
  for (const SimSatellite& s : fix.satellites) used += s.used ? 1 : 0;
  std::string body = "GPGGA," + TimeField(fix.utc) + ",";
  body += fix.latitude + "," + fix.latitudeHemisphere + "," + fix.longitude + "," +
          fix.longitudeHemisphere + ",";
  body += fix.fix3D ? "1," : "0,";
  // The count of used satellites is given only with a 3D fix; otherwise it is 00.
  body += Format("%02d", fix.fix3D ? used : 0, 0, 0);
  body += ",0.9," + fix.altitude + ",M,46.9,M,,";
  return NmeaSentence(body);
}

std::string BuildGsa(const SimFix& fix) {
  std::string body = fix.fix3D ? "GPGSA,A,3," : "GPGSA,A,1,";
  int fields = 0;
  for (const SimSatellite& s : fix.satellites) {
    // At most 12 PRNs are listed, and none without a 3D fix.
    if (!s.used || !fix.fix3D || fields == 12) continue;
    body += Format("%02d,", s.prn, 0, 0);
    ++fields;
  }
  // Pads to exactly 12 PRN fields, so the three DOP values always land in the same positions.
  for (; fields < 12; ++fields) body += ',';
  body += fix.fix3D ? "2.5,1.3,2.1" : "99.9,99.9,99.9";
  return NmeaSentence(body);
}

std::string BuildGsv(const SimFix& fix) {
  const int count = static_cast<int>(fix.satellites.size());
  // Four satellites per sentence, rounded up: 6 satellites give 2 sentences (4 and 2), and 0
  // satellites still give one sentence with count 00.
  const int sentences = count == 0 ? 1 : (count + 3) / 4;
  std::string out;
  for (int n = 0; n < sentences; ++n) {
    std::string body = "GPGSV," + Format("%d,%d,%02d", sentences, n + 1, count);
    for (int i = n * 4; i < count && i < n * 4 + 4; ++i) {
      const SimSatellite& s = fix.satellites[static_cast<size_t>(i)];
      body += Format(",%02d,%02d,%03d", s.prn, s.elevation, s.azimuth);
      // A negative snr leaves the field empty, which marks the satellite as not tracked.
      body += s.snr >= 0 ? Format(",%02d", s.snr, 0, 0) : std::string(",");
    }
    body += ",1";  // NMEA 4.10 signal id: GPS L1 C/A
    out += NmeaSentence(body);
  }
  return out;
}

std::vector<SimSatellite> DefaultSatellites() {
  return {{4, 40, 83, 46, true},   {5, 17, 308, 41, true},   {9, 7, 344, 39, true},
          {12, 22, 228, 45, true}, {17, 63, 120, 33, false}, {25, 3, 45, -1, false}};
}

}  // namespace orlix::sim
