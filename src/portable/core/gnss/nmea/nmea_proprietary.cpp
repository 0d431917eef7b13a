// Receiver dialects: the PRTHR dynamic mode and the m400's PMTK replies.
#include "core/gnss/nmea/nmea_fields.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/printable.h"

namespace orlix {

using nmea::At;
using nmea::AtoI;
using nmea::Between;
using nmea::Piece;

namespace {
constexpr auto npos = std::string_view::npos;
}

bool NmeaScanner::DecodeDynamicMode(std::string_view body) {
  // The mode is the character after the first comma from index 10 on. A body of 10 characters or
  // fewer is refused.
  const size_t comma = body.size() > 10 ? body.find(',', 10) : npos;
  if (comma == npos) {
    PrintSyntaxError("Syntax error PRTHR,DYNA %s\n", body);
    return false;
  }
  const char mode = At(body, comma + 1);
  // The character is stored even when it is neither '0' nor '1', so dynamicMode holds what was
  // sent while the call returns false.
  gnss_.dynamicMode = mode;
  if (mode != '0' && mode != '1') return false;
  journal_.Trace(4, "Current Dynamic Mode %c", mode);
  return true;
}

bool NmeaScanner::DecodePmtk(std::string_view body, int sentenceLength) {
  journal_.Trace(4, "PMTK '%s' lg=%d", Printable(body).c_str(), sentenceLength);
  // Three characters from index 4 pick the reply. Its value follows the first comma from index 7
  // on.
  const std::string_view code = Piece(body, 4, 3);
  const size_t comma = body.size() > 7 ? body.find(',', 7) : npos;
  if (code == "ANT") {
    // Only the one character after the comma is read: '1' gives true and anything else false. With
    // no comma, the old value stays.
    if (comma != npos) gnss_.antennaOk = AtoI(Piece(body, comma + 1, 1)) == 1;
    journal_.Trace(4, "PMTK m400 Antenna %s", gnss_.antennaOk ? "OK" : "KO");
  } else if (code == "557") {
    const size_t dot = comma == npos ? npos : body.find('.', comma + 1);
    // The count is the text between the comma and the dot, so ",18.0" gives 18. With no dot, or
    // nothing before it, the known flag stays as it was.
    if (dot != npos && dot > comma + 1) {
      gnss_.leapSecondKnown = true;
      gnss_.leapSeconds = AtoI(Between(body, comma, dot));
      journal_.Trace(4, "PMTK m400 LeapSecond OK %d s", gnss_.leapSeconds.load());
    }
  } else if (code == "705") {
    journal_.Trace(3, "PMTK m400 found OK");
    gnss_.m400Identified = true;
    gnss_.identifyPending = false;
    // Both calls send only because m400Identified was set just above. The receiver is configured
    // and asked for its leap seconds right away.
    commands_.ConfigureM400();
    commands_.QueryLeapSecond();
  }
  // Every PMTK reply returns false, whichever code it carried.
  return false;
}

}  // namespace orlix
