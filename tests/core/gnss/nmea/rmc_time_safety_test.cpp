// What the RMC decoder tells the pulse handling beyond the time itself:
// whether the receiver vouches for it, and the leap second.
#include <gtest/gtest.h>

#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;
using test::Sentence;

std::string Rmc(const std::string& time, const std::string& status, const std::string& date) {
  return "GPRMC," + time + "," + status + ",5104.0859,N,11405.7387,W,0.09,194.17," + date + ",,,D";
}

TEST(RmcTimeSafety, StatusVMarksTheTimeNotValidUntilStatusA) {
  NmeaRig rig;
  EXPECT_TRUE(rig.Read(Sentence(Rmc("120000.00", "A", "010134"))));
  EXPECT_FALSE(rig.gnss.timeMarkedInvalid.load());
  const uint32_t stored = rig.gnss.timeSerial.load();

  EXPECT_TRUE(rig.Read(Sentence(Rmc("120001.00", "V", "010134"))));
  EXPECT_TRUE(rig.gnss.timeMarkedInvalid.load());
  EXPECT_EQ(rig.gnss.timeSerial.load(), stored) << "a status V time is not stored";
  // The texts stay as they were, the time valid flag too.
  EXPECT_EQ(rig.Texts().utcText, "2034/01/01 12:00:00");
  EXPECT_TRUE(rig.gnss.timeValid.load());

  EXPECT_TRUE(rig.Read(Sentence(Rmc("120002.00", "A", "010134"))));
  EXPECT_FALSE(rig.gnss.timeMarkedInvalid.load());
  EXPECT_EQ(rig.gnss.timeSerial.load(), stored + 1);
}

// The mode indicator (NMEA 2.3 and later, after the magnetic variation; NMEA
// 4.10 adds the navigational status after it): N (no fix) and E (dead
// reckoning) mark the time not valid as status V does; the other modes and
// a sentence without the field leave status A in force.
TEST(RmcTimeSafety, ModeNOrEMarksTheTimeNotValidAsStatusVDoes) {
  struct Case {
    const char* body;  // the sentence between "$" and "*"
    bool vouched;
  };
  const Case cases[] = {
      // NMEA 2.0: no mode field.
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W", true},
      // NMEA 2.3: mode after the variation's E/W.
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W,A", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W,D", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,,,F", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,,,R", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,,,P", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,,,", true},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W,N", false},
      {"GPRMC,120001.00,A,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W,E", false},
      {"GPRMC,120001.00,A,,,,,,,010134,,,N", false},
      // NMEA 4.10: mode, then the navigational status (V: none given).
      {"GNRMC,120001.00,A,4807.03800,N,01131.00000,E,0.011,,010134,,,A,V", true},
      {"GNRMC,120001.00,A,4807.03800,N,01131.00000,E,0.011,,010134,,,D,S", true},
      {"GNRMC,120001.00,A,4807.03800,N,01131.00000,E,0.011,,010134,,,N,V", false},
      {"GNRMC,120001.00,A,4807.03800,N,01131.00000,E,0.011,,010134,,,E,C", false},
      // Status V stays not valid whatever the mode.
      {"GPRMC,120001.00,V,4807.038,N,01131.000,E,022.4,084.4,010134,003.1,W,A", false},
      {"GNRMC,120001.00,V,4807.03800,N,01131.00000,E,0.011,,010134,,,A,V", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    ASSERT_TRUE(rig.Read(Sentence(Rmc("120000.00", "A", "010134"))));
    ASSERT_FALSE(rig.gnss.timeMarkedInvalid.load());
    const uint32_t stored = rig.gnss.timeSerial.load();
    const uint64_t rmcValid = rig.scanner.Stats().rmcValid;

    EXPECT_TRUE(rig.Read(Sentence(c.body)));
    EXPECT_EQ(rig.gnss.timeMarkedInvalid.load(), !c.vouched);
    EXPECT_EQ(rig.gnss.timeSerial.load(), c.vouched ? stored + 1 : stored);
    EXPECT_EQ(rig.scanner.Stats().rmcValid, c.vouched ? rmcValid + 1 : rmcValid);
    // As under status V: the UTC text and the valid flag stay, the local
    // time is cleared.
    EXPECT_EQ(rig.Texts().utcText, c.vouched ? "2034/01/01 12:00:01" : "2034/01/01 12:00:00");
    EXPECT_EQ(rig.Texts().localTimeText.empty(), !c.vouched);
    EXPECT_TRUE(rig.gnss.timeValid.load());

    // A vouched sentence afterwards takes it back.
    EXPECT_TRUE(rig.Read(Sentence(Rmc("120002.00", "A", "010134"))));
    EXPECT_FALSE(rig.gnss.timeMarkedInvalid.load());
  }
}

TEST(RmcTimeSafety, SecondSixtyOnlyWhereALeapSecondCanBe) {
  struct Case {
    const char* time;
    const char* date;
    bool stored;
  };
  const Case cases[] = {
      {"235960.00", "300634", true},   // end of June
      {"235960.00", "311234", true},   // end of December
      {"235960.00", "301234", false},  // 30 December
      {"235960.00", "310334", false},  // end of March
      {"235860.00", "300634", false},  // 23:58:60
      {"120060.00", "311234", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.time) + " " + c.date);
    NmeaRig rig;
    const uint32_t before = rig.gnss.timeSerial.load();
    EXPECT_TRUE(rig.Read(Sentence(Rmc(c.time, "A", c.date))));
    EXPECT_EQ(rig.gnss.timeSerial.load() != before, c.stored);
    if (c.stored) {
      EXPECT_EQ(rig.gnss.utcTime.wSecond, 60);
    }
  }
}

TEST(RmcTimeSafety, ATimeIsStampedWithItsArrival) {
  NmeaRig rig;
  rig.clock.Advance(1234567);
  EXPECT_TRUE(rig.Read(Sentence(Rmc("120000.00", "A", "010134"))));
  EXPECT_EQ(rig.gnss.timeArrivalCount, 1234567);
}

}  // namespace
}  // namespace orlix
