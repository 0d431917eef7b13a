// GGA, GSA and VTG: position texts, fix type, used satellites, ground speed.
#include <cstdio>

#include "core/gnss/gnss_record.h"
#include "core/gnss/nmea/nmea_fields.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/printable.h"

namespace orlix {

using nmea::At;
using nmea::AtoF;
using nmea::AtoI;
using nmea::Between;
using nmea::FindCommas;
using nmea::Piece;

namespace {

constexpr auto npos = std::string_view::npos;

// "48" "07.038" "N" -> 48, the degree sign (0xB0 in the ANSI code page), a
// space, 07.038, an apostrophe, a space, N. Leading zeros of the degrees go,
// one digit stays.
void FormatAngle(std::string& out, std::string_view field, size_t degreeDigits, char hemisphere) {
  out.clear();
  std::string_view degrees = Piece(field, 0, degreeDigits);
  while (degrees.size() > 1 && degrees[0] == '0') degrees.remove_prefix(1);
  out.append(degrees);
  out.push_back('\xB0');
  out.push_back(' ');
  out.append(Piece(field, degreeDigits, 2));
  out.push_back('.');
  // With no dot, npos + 1 wraps to 0 and the whole field would be appended again. GGA checks for a
  // dot before calling.
  out.append(Piece(field, field.find('.') + 1));
  out.append("' ");
  out.push_back(hemisphere);
}

}  // namespace

void NmeaScanner::DecodeGga(std::string_view body) {
  size_t comma[15];
  // Commas are counted from index 2 on. With room for 15, a sentence with more than 14 is refused
  // as well as one with fewer.
  const size_t count = FindCommas(body, 2, comma, 15);
  if (count != 14) {
    journal_.Trace(2, "!! in GGA, found %d comas expected %d", static_cast<int>(count), 14);
    return;
  }

  // A sentence refused below returns before the shared texts are written. The window therefore
  // keeps the last accepted position, although these member strings may already be cleared.
  latitude_.clear();
  const std::string_view latitude = Between(body, comma[1], comma[2]);
  if (!latitude.empty()) {
    const char hemisphere = At(body, comma[2] + 1);
    if (latitude.find('.') == npos || (hemisphere != 'N' && hemisphere != 'S')) {
      journal_.Trace(2, "Syntax error GPGGA (Lat. Sign is missing) '%s'", Printable(body).c_str());
      return;
    }
    FormatAngle(latitude_, latitude, 2, hemisphere);
  }

  longitude_.clear();
  const std::string_view longitude = Between(body, comma[3], comma[4]);
  if (!longitude.empty()) {
    const char hemisphere = At(body, comma[4] + 1);
    if (longitude.find('.') == npos || (hemisphere != 'E' && hemisphere != 'W')) {
      journal_.Trace(2, "Syntax error GPGGA (Lon.) '%s'", Printable(body).c_str());
      return;
    }
    FormatAngle(longitude_, longitude, 3, hemisphere);
  }

  // Only fix qualities 0, 1, 2 and 7 are taken; the others (RTK, dead
  // reckoning...) leave the position as it was, without a word.
  char fixText[2] = {0, 0};
  const std::string_view fix = Between(body, comma[5], comma[6]);
  if (!fix.empty()) {
    const char quality = fix.back();
    if (quality != '0' && quality != '1' && quality != '2' && quality != '7') return;
    fixText[0] = quality;
  }

  altitude_.clear();
  const std::string_view altitude = Between(body, comma[8], comma[9]);
  if (!altitude.empty()) {
    if (At(body, comma[9] + 1) != 'M') {
      journal_.Trace(2, "Syntax error GPGGA (Alt.) '%s'", Printable(body).c_str());
      return;
    }
    altitude_.assign(altitude);
  }
  // When a geoid separation is present, the altitude text is replaced by the altitude at two
  // decimals, so "545.4" becomes "545.40". The separation itself is only checked for its unit.
  const std::string_view separation = Between(body, comma[10], comma[11]);
  if (!separation.empty()) {
    if (At(body, comma[11] + 1) != 'M') {
      journal_.Trace(2, "Syntax error GPGGA (WGS84.) '%s'", Printable(body).c_str());
      return;
    }
    char value[400];
    std::snprintf(value, sizeof value, "%.2f", AtoF(altitude));
    altitude_.assign(value);
  }

  {
    // The three texts are replaced together under textLock, so Snapshot never pairs a new latitude
    // with an old longitude.
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.longitudeText.assign(longitude_);
    gnss_.texts.latitudeText.assign(latitude_);
    gnss_.texts.altitudeText.assign(altitude_);
  }
  journal_.Trace(5, "Lat %s Lon %s Alt %s Fix %s", latitude_.c_str(), longitude_.c_str(),
                 altitude_.c_str(), fixText);
}

void NmeaScanner::DecodeGsa(std::string_view body, int32_t talker) {
  size_t comma[16];
  // At most 16 commas are recorded, so this refuses only bodies with fewer than 16.
  const size_t count = FindCommas(body, 2, comma, 16);
  if (count < 16) {
    journal_.Trace(2, "+++ Bad Code GPGSA %d coma(s) found +++", static_cast<int>(count));
    return;
  }
  // Fields from the selection mode on: mode, fix type, twelve satellites.
  size_t field[15];
  // From index 5, field[0] is the comma before the selection mode, so field[k] and field[k+1]
  // bound the k-th field: mode, fix type, then twelve satellite slots.
  const size_t found = FindCommas(body, 5, field, 15);
  // Commas that were not found are set to the body's end, so the trailing fields read as empty
  // instead of from unset positions.
  for (size_t i = found; i < 15; ++i) field[i] = body.size();

  bool accepted = false;
  char fixText[2] = {0, 0};
  const std::string_view mode = Between(body, field[0], field[1]);
  if (mode.empty()) {
    journal_.Trace(2, "Syntax error GPGSA (Auto selection of 2D or 3D fix) '%s'",
                   Printable(body).c_str());
  } else if (mode[0] != 'A' && mode[0] != 'M') {
    journal_.Trace(2, "Bad Code GPGSA (3D fix) '%s'", Printable(body).c_str());
  } else {
    // fix3D falls to false once the mode is valid and rises again only for fix type 3.
    gnss_.fix3D = false;
    const char fixType = At(body, field[1] + 1);
    if (fixType == '1' || fixType == '2' || fixType == '3') {
      fixText[0] = fixType;
      if (fixType == '3') gnss_.fix3D = true;
      accepted = true;
    } else {
      journal_.Trace(2, "Bad Code GPGSA (3D fix) '%s'", Printable(body).c_str());
    }
  }

  // The used lists are emptied even for a refused sentence, so DisplaySat then shows every
  // satellite as unused. satellitesInUse keeps its previous count in that case.
  gnss_.usedSatIds.clear();
  gnss_.usedSatTalkers.clear();
  if (!accepted) return;
  for (size_t i = 0; i < 12; ++i) {
    const std::string_view id = Between(body, field[2 + i], field[3 + i]);
    if (id.empty()) continue;
    gnss_.usedSatIds.push_back(AtoI(id));
    // Every used id gets the talker passed in for this sentence.
    gnss_.usedSatTalkers.push_back(talker);
  }
  gnss_.satellitesInUse = static_cast<int32_t>(gnss_.usedSatIds.size());
  journal_.Trace(4, "Fix Status is %s - Nb Sat %d", fixText,
                 static_cast<int>(gnss_.usedSatIds.size()));
}

void NmeaScanner::DecodeVtg(std::string_view body) {
  struct ValueField {
    char unit;
    const char* syntaxError;
    const char* badCode;
  };
  static constexpr ValueField kFields[] = {
      {'T', "Syntax error GPVTG (True course) '%.*s'", "Bad Code GPVTG (True course) '%.*s'"},
      {'M', "Syntax error GPVTG (Magnetic course) '%.*s'",
       "Bad Code GPVTG (Magnetic course) '%.*s'"},
      {'N', "Syntax error GPVTG (Ground Speed Knots) '%.*s'",
       "Bad Code GPVTG (Ground Speed Knots) '%.*s'"},
  };
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  // pos: the comma before the current value field.
  size_t pos = body.find(',', 5);
  // Each pass covers a value field and the unit field after it. An empty value passes whatever its
  // unit, but a non-empty one needs the unit T, M or N in turn: ",054.7,T," passes and ",054.7,X,"
  // is refused.
  for (const ValueField& f : kFields) {
    const size_t end = pos == npos ? npos : body.find(',', pos + 1);
    if (end == npos) {
      const Printable shown(body);
      journal_.Trace(2, f.syntaxError, ORLIX_VIEW(shown.view()));
      return;
    }
    if (end > pos + 1 && At(body, end + 1) != f.unit) {
      const Printable shown(body);
      journal_.Trace(2, f.badCode, ORLIX_VIEW(shown.view()));
      return;
    }
    // Skip the unit field.
    pos = body.find(',', end + 1);
  }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

  // After the loop, pos is the comma before the fourth value, the speed in km/h.
  if (pos == npos) {
    journal_.Trace(2, "Syntax error GPVTG (Ground Speed Km/h) '%s'", Printable(body).c_str());
    return;
  }
  const size_t end = body.find(',', pos + 1);
  const std::string_view speed = Between(body, pos, end == npos ? body.size() : end);
  // An empty speed is only logged at level 3 and leaves speedText as it was.
  if (speed.empty()) {
    journal_.Trace(3, "No Ground Speed (Km/h)");
    return;
  }
  if (end == npos) {
    journal_.Trace(2, "Syntax error GPVTG (Ground Speed Km/h) '%s'", Printable(body).c_str());
    return;
  }
  if (At(body, end + 1) != 'K') {
    journal_.Trace(2, "Bad Code GPVTG (Ground Speed Km/h) '%s'", Printable(body).c_str());
    return;
  }
  // Passes(5) is asked first, so the Printable copy is built only when the trace is written.
  if (journal_.Passes(5)) journal_.Trace(5, "Speed %s Km/h", Printable(speed).c_str());
  std::lock_guard<std::mutex> hold(gnss_.textLock);
  // With no latitude shown, the speed is blanked. Otherwise a speed under 1 shows as "0": "0.6"
  // gives "0", while "12.3" stays "12.3".
  if (gnss_.texts.latitudeText.empty()) {
    gnss_.texts.speedText.clear();
  } else if (AtoF(speed) < 1.0) {
    gnss_.texts.speedText.assign(1, '0');
  } else {
    gnss_.texts.speedText.assign(speed);
  }
}

}  // namespace orlix
