/*
 * Checks the GGA, GSA and VTG decoders on single bodies, reading back the texts, the fix and
 * used-satellite fields, and the journal. Gga assembles a GGA body from its variable fields, so
 * each case changes only those. The refusal tests first decode a good sentence, then show that a
 * bad one leaves its results in place.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;

// Fixed time 092750.000, 8 satellites and dilution 1.03 surround the given fields, plus two empty
// trailing fields: 14 commas in all, the count the decoder requires.
std::string Gga(const std::string& lat, const std::string& ns, const std::string& lon,
                const std::string& ew, const std::string& fix, const std::string& alt,
                const std::string& altUnit, const std::string& sep, const std::string& sepUnit) {
  return "GPGGA,092750.000," + lat + "," + ns + "," + lon + "," + ew + "," + fix + ",8,1.03," +
         alt + "," + altUnit + "," + sep + "," + sepUnit + ",,";
}

TEST(DecodeGga, PositionTexts) {
  struct Case {
    std::string body;
    std::string latitude, longitude, altitude;
  };
  // Degrees come from the first two digits of latitude and three of longitude with leading zeros
  // dropped (01131 gives 11, 00007.5000 gives 0). Minutes are kept as received, and the degree
  // sign is the single byte 0xB0. With a separation the altitude gets two decimals (545.4 gives
  // 545.40); without one it is shown as received. An empty altitude with a separation gives 0.00.
  const Case cases[] = {
      {Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "46.9", "M"), "48\xB0 07.038' N",
       "11\xB0 31.000' E", "545.40"},
      {Gga("0512.3456", "S", "00007.5000", "W", "2", "545.4", "M", "", "M"), "5\xB0 12.3456' S",
       "0\xB0 07.5000' W", "545.4"},
      {Gga("", "", "", "", "0", "", "M", "", ""), "", "", ""},
      {Gga("4807.038", "N", "01131.000", "E", "7", "", "M", "46.9", "M"), "48\xB0 07.038' N",
       "11\xB0 31.000' E", "0.00"},
      {Gga("4807.038", "N", "01131.000", "E", "", "-12.25", "M", "", ""), "48\xB0 07.038' N",
       "11\xB0 31.000' E", "-12.25"},
      // Long decimals are kept as received.
      {Gga("4134.49821229", "N", "09345.03351845", "W", "2", "278.020", "M", "-31.442", "M"),
       "41\xB0 34.49821229' N", "93\xB0 45.03351845' W", "278.02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    rig.scanner.DecodeGga(c.body);
    const GnssTexts texts = rig.Texts();
    EXPECT_EQ(texts.latitudeText, c.latitude);
    EXPECT_EQ(texts.longitudeText, c.longitude);
    EXPECT_EQ(texts.altitudeText, c.altitude);
    // None of these writes a journal line at the default level.
    EXPECT_TRUE(rig.lines.empty());
  }
}

TEST(DecodeGga, JournalAtByteLevel) {
  // At level 5 the decoded position is also logged on one line, degree bytes included.
  NmeaRig rig(5);
  rig.scanner.DecodeGga(Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "46.9", "M"));
  EXPECT_EQ(rig.lines, std::vector<std::string>{
                           "5 Lat 48\xB0 07.038' N Lon 11\xB0 31.000' E Alt 545.40 Fix 1"});
}

TEST(DecodeGga, RefusedSentencesChangeNothing) {
  struct Case {
    std::string body;
    std::string journal;  // "" when refused silently
  };
  const std::string good = Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "46.9", "M");
  // A wrong comma count is refused by count alone. A latitude without a decimal point is reported
  // as a missing sign, an N for longitude as Lon., an altitude unit other than M as Alt., and a
  // separation without its unit as WGS84. Fix qualities 3 to 6 are refused with no line.
  const Case cases[] = {
      {good + ",", "2 !! in GGA, found 15 comas expected 14"},
      {"GPGGA,1,2,3", "2 !! in GGA, found 3 comas expected 14"},
      {Gga("4807", "N", "01131.000", "E", "1", "545.4", "M", "", ""),
       "2 Syntax error GPGGA (Lat. Sign is missing) '" +
           Gga("4807", "N", "01131.000", "E", "1", "545.4", "M", "", "") + "'"},
      {Gga("4807.038", "", "01131.000", "E", "1", "545.4", "M", "", ""),
       "2 Syntax error GPGGA (Lat. Sign is missing) '" +
           Gga("4807.038", "", "01131.000", "E", "1", "545.4", "M", "", "") + "'"},
      {Gga("4807.038", "N", "01131.000", "N", "1", "545.4", "M", "", ""),
       "2 Syntax error GPGGA (Lon.) '" +
           Gga("4807.038", "N", "01131.000", "N", "1", "545.4", "M", "", "") + "'"},
      {Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "F", "", ""),
       "2 Syntax error GPGGA (Alt.) '" +
           Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "F", "", "") + "'"},
      {Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "46.9", ""),
       "2 Syntax error GPGGA (WGS84.) '" +
           Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "46.9", "") + "'"},
      // RTK and other fix qualities are refused without a word.
      {Gga("4807.038", "N", "01131.000", "E", "3", "545.4", "M", "", ""), ""},
      {Gga("4807.038", "N", "01131.000", "E", "4", "545.4", "M", "", ""), ""},
      {Gga("4807.038", "N", "01131.000", "E", "5", "545.4", "M", "", ""), ""},
      {Gga("4807.038", "N", "01131.000", "E", "6", "545.4", "M", "", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    // A known position goes in first, so the checks below show the refusal left it unchanged.
    rig.scanner.DecodeGga(Gga("1000.0", "S", "00200.0", "W", "1", "9", "M", "", ""));
    rig.scanner.DecodeGga(c.body);
    const GnssTexts texts = rig.Texts();
    EXPECT_EQ(texts.latitudeText, "10\xB0 00.0' S");
    EXPECT_EQ(texts.longitudeText, "2\xB0 00.0' W");
    EXPECT_EQ(texts.altitudeText, "9");
    if (c.journal.empty()) {
      EXPECT_TRUE(rig.lines.empty());
    } else {
      EXPECT_EQ(rig.lines, std::vector<std::string>{c.journal});
    }
  }
}

TEST(DecodeGsa, ModesAndFixTypes) {
  struct Case {
    std::string body;
    bool fix3D;
    std::vector<int32_t> used;
    std::string journal;
  };
  // The used list is replaced by the listed ids. A decoded fix type sets fix3D: true for 3, false
  // for 1, 2 and 4. A wrong comma count (15 here) changes nothing, so the seeded 99 remains. A bad
  // mode empties the list but leaves fix3D as it was.
  const Case cases[] = {
      {"GPGSA,A,3,04,09,16,26,07,03,27,02,,,,,1.21,0.94,0.76",
       true,
       {4, 9, 16, 26, 7, 3, 27, 2},
       "4 Fix Status is 3 - Nb Sat 8"},
      {"GPGSA,M,1,04,,,,,,,,,,,12,1.21,0.94,0.76", false, {4, 12}, "4 Fix Status is 1 - Nb Sat 2"},
      {"GNGSA,A,2,,,,,,,,,,,,,9.9,9.9,9.9,3", false, {}, "4 Fix Status is 2 - Nb Sat 0"},
      {"GPGSA,,3,04,09,,,,,,,,,,,1.21,0.94,0.76",
       true,
       {},
       "2 Syntax error GPGSA (Auto selection of 2D or 3D fix) "
       "'GPGSA,,3,04,09,,,,,,,,,,,1.21,0.94,0.76'"},
      {"GPGSA,X,3,04,09,,,,,,,,,,,1.21,0.94,0.76",
       true,
       {},
       "2 Bad Code GPGSA (3D fix) 'GPGSA,X,3,04,09,,,,,,,,,,,1.21,0.94,0.76'"},
      {"GPGSA,A,4,04,09,,,,,,,,,,,1.21,0.94,0.76",
       false,
       {},
       "2 Bad Code GPGSA (3D fix) 'GPGSA,A,4,04,09,,,,,,,,,,,1.21,0.94,0.76'"},
      {"GPGSA,A,3,04,09,,,,,,,,,1.21,0.94,0.76",
       true,
       {99},
       "2 +++ Bad Code GPGSA 15 coma(s) found +++"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    // Seeded values that each case either replaces or is seen to keep.
    rig.gnss.fix3D = true;
    rig.gnss.usedSatIds = {99};
    rig.gnss.usedSatTalkers = {'P'};
    // body[1] is the talker's second letter, P for GP and N for GN, and is stored against each
    // used id.
    rig.scanner.DecodeGsa(c.body, c.body[1]);
    EXPECT_EQ(rig.gnss.fix3D.load(), c.fix3D);
    EXPECT_EQ(rig.gnss.usedSatIds, c.used);
    EXPECT_EQ(rig.gnss.usedSatTalkers.size(), c.used.size());
    EXPECT_EQ(rig.lines, std::vector<std::string>{c.journal});
  }
}

TEST(DecodeGsa, LastSentenceOfTheEpochWins) {
  NmeaRig rig;
  // A second GSA replaces the used list rather than adding to it, and each id is tagged with the
  // character passed in.
  rig.scanner.DecodeGsa("GNGSA,A,3,02,04,06,,,,,,,,,,1.37,0.77,1.14,1", 'N');
  rig.scanner.DecodeGsa("GNGSA,A,3,70,73,,,,,,,,,,,1.37,0.77,1.14,2", 'L');
  EXPECT_EQ(rig.gnss.usedSatIds, (std::vector<int32_t>{70, 73}));
  EXPECT_EQ(rig.gnss.usedSatTalkers, (std::vector<int32_t>{'L', 'L'}));
}

TEST(DecodeVtg, SpeedNeedsAPosition) {
  NmeaRig rig(5);
  // No position is known yet, so the speed is logged but not shown.
  rig.scanner.DecodeVtg("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A");
  EXPECT_EQ(rig.Texts().speedText, "");
  EXPECT_EQ(rig.lines, std::vector<std::string>{"5 Speed 010.2 Km/h"});
  rig.scanner.DecodeGga(Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "", ""));
  rig.scanner.DecodeVtg("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A");
  EXPECT_EQ(rig.Texts().speedText, "010.2");
  // 0.5 km/h shows as 0, while 010.2 and 1.0 show as received.
  rig.scanner.DecodeVtg("GPVTG,,T,,M,0.27,N,0.5,K");
  EXPECT_EQ(rig.Texts().speedText, "0");
  rig.scanner.DecodeVtg("GPVTG,,T,,M,0.54,N,1.0,K");
  EXPECT_EQ(rig.Texts().speedText, "1.0");
}

TEST(DecodeVtg, RefusedSentencesKeepTheSpeed) {
  struct Case {
    std::string body;
    std::string journal;
  };
  // A % in an expected line stands for the body and is filled in below. A wrong unit letter gives
  // Bad Code, a missing field gives Syntax error, and an empty km/h value gives a level-3 line.
  const Case cases[] = {
      {"GPVTG,054.7,X,034.4,M,005.5,N,010.2,K", "2 Bad Code GPVTG (True course) '%'"},
      {"GPVTG,054.7,T,034.4,X,005.5,N,010.2,K", "2 Bad Code GPVTG (Magnetic course) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5,X,010.2,K", "2 Bad Code GPVTG (Ground Speed Knots) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2,X", "2 Bad Code GPVTG (Ground Speed Km/h) '%'"},
      {"GPVTG,054.7", "2 Syntax error GPVTG (True course) '%'"},
      {"GPVTG", "2 Syntax error GPVTG (True course) '%'"},
      {"GPVTG,054.7,T", "2 Syntax error GPVTG (Magnetic course) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5", "2 Syntax error GPVTG (Ground Speed Knots) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5,N", "2 Syntax error GPVTG (Ground Speed Km/h) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5,N,010.2", "2 Syntax error GPVTG (Ground Speed Km/h) '%'"},
      {"GPVTG,054.7,T,034.4,M,005.5,N,,K", "3 No Ground Speed (Km/h)"},
      {"GPVTG,054.7,T,034.4,M,005.5,N,", "3 No Ground Speed (Km/h)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    rig.scanner.DecodeGga(Gga("4807.038", "N", "01131.000", "E", "1", "545.4", "M", "", ""));
    // Speed 7.5 is set with a position known, then the journal is cleared, so only the refused
    // sentence's line is compared.
    rig.scanner.DecodeVtg("GPVTG,,T,,M,,N,7.5,K");
    rig.ClearLines();
    rig.scanner.DecodeVtg(c.body);
    EXPECT_EQ(rig.Texts().speedText, "7.5");
    std::string expected = c.journal;
    const size_t mark = expected.find('%');
    if (mark != std::string::npos) expected.replace(mark, 1, c.body);
    EXPECT_EQ(rig.lines, std::vector<std::string>{expected});
  }
}

}  // namespace
}  // namespace orlix
