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
