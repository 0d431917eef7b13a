/*
 * Checks how RMC and ZDA sentences set the receiver time. An RMC with status A fills utcTime, the
 * UTC and local texts, and the timeValid and timeReceived flags. A ZDA only journals the time and
 * marks it received. Tests call DecodeRmc or DecodeZda directly, or feed a checksummed sentence
 * through Read. They then compare GnssData, the text snapshot, the journal lines and the standard
 * output. The rig clock is one hour ahead of UTC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;
using test::Sentence;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The body has 12 commas, one above the RMC minimum of 11. Time, status and date are inserted as
// given, even when empty.
std::string Rmc(const std::string& time, const std::string& status, const std::string& date) {
  return "GPRMC," + time + "," + status + ",5104.0859,N,11405.7387,W,0.09,194.17," + date + ",,,D";
}

// Date "230394" gives day 23, month 3 and year 2094. Time "123519.00" gives 12:35:19.000, and
// local time is 13:35:19.
TEST(DecodeRmc, ValidTimeSetsClockTimeAndTexts) {
  NmeaRig rig(5);
  // The preset day of week survives and shows as the 6 in the expected value.
  rig.gnss.utcTime.wDayOfWeek = 6;
  EXPECT_TRUE(rig.scanner.DecodeRmc(Rmc("123519.00", "A", "230394")));
  // The century is always 2000.
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2094, 3, 6, 23, 12, 35, 19, 0}));
  const GnssTexts texts = rig.Texts();
  EXPECT_EQ(texts.utcText, "2094/03/23 12:35:19");
  EXPECT_EQ(texts.localTimeText, "2094/03/23 13:35:19");
  EXPECT_TRUE(rig.gnss.timeValid);
  EXPECT_TRUE(rig.gnss.timeReceived);
  EXPECT_TRUE(Contains(rig.lines, "5 It's now 2094/03/23 12:35:19"));
  EXPECT_EQ(rig.scanner.Stats().rmcValid, 1u);
}

// After a valid RMC, a status V sentence returns true but leaves utcTime and utcText unchanged. It
// clears only the local text and does not set timeReceived again.
TEST(DecodeRmc, StatusVEmptiesLocalTimeOnly) {
  NmeaRig rig;
  rig.scanner.DecodeRmc(Rmc("235959.000", "A", "311221"));
  rig.gnss.timeReceived = false;
  EXPECT_TRUE(rig.scanner.DecodeRmc(Rmc("000001.000", "V", "010122")));
  const GnssTexts texts = rig.Texts();
  EXPECT_EQ(texts.utcText, "2021/12/31 23:59:59");
  EXPECT_EQ(texts.localTimeText, "");
  EXPECT_EQ(rig.gnss.utcTime.wYear, 2021);
  EXPECT_TRUE(rig.gnss.timeValid);
  EXPECT_FALSE(rig.gnss.timeReceived);
}

// Fewer than 11 commas journals a level 2 line and prints nothing. Field errors print "Syntax
// error" and journal nothing. A time without a fraction, such as "123519", is refused as Hour.
TEST(DecodeRmc, RefusedSentences) {
  struct Case {
    std::string body;
    std::string printed;  // on standard output
    std::string journal;  // expected journal line, or ""
  };
  const std::string tenCommas = "GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,";
  const Case cases[] = {
      {tenCommas, "", "2 !! in RMC, found 10 comas expected minimum of 11"},
      {"GPRMC", "", "2 !! in RMC, found 0 comas expected minimum of 11"},
      {Rmc("123519", "A", "230394"),
       "Syntax error GPRMC (Hour.) " + Rmc("123519", "A", "230394") + "\n", ""},
      {Rmc("", "A", "230394"), "Syntax error GPRMC (Hour.) " + Rmc("", "A", "230394") + "\n", ""},
      {Rmc("123519.0", "", "230394"),
       "Syntax error GPRMC (Status.) " + Rmc("123519.0", "", "230394") + "\n", ""},
      {Rmc("123519.0", "A", ""), "Syntax error GPRMC (DDMMYYY) " + Rmc("123519.0", "A", "") + "\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    EXPECT_FALSE(rig.scanner.DecodeRmc(c.body));
    EXPECT_EQ(rig.out.text, c.printed);
    if (c.journal.empty()) {
      EXPECT_TRUE(rig.lines.empty());
    } else {
      EXPECT_EQ(rig.lines, std::vector<std::string>{c.journal});
    }
    EXPECT_FALSE(rig.gnss.timeValid);
    EXPECT_EQ(rig.Texts().utcText, "");
  }
}

// A valid RMC for 2020/01/01 01:02:03 comes first. Each impossible date or time must leave that
// state and its texts unchanged and journal an out of range line.
TEST(DecodeRmc, ImpossibleDateOrTimeNeverReachesTheClock) {
  struct Case {
    std::string time;
    std::string date;
    bool accepted;
  };
  const Case cases[] = {
      {"123519.00", "231394", false},  // month 13
      {"123519.00", "230094", false},  // month 0
      {"253519.00", "230394", false},  // hour 25
      {"126019.00", "230394", false},  // minute 60
      {"123560.00", "230394", false},  // second 60
      {"123519.00", "310223", false},  // 31 February
      {"123519.00", "290223", false},  // 29 February of a common year
      {"123519.00", "000394", false},  // day 0
      {"12-119.00", "230394", false},  // negative minute
      {"123519.00", "29022-", false},  // negative year
      {"123519.00", "290224", true},   // 29 February of a leap year
      {"235959.99", "311299", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time + " " + c.date);
    NmeaRig rig;
    rig.scanner.DecodeRmc(Rmc("010203.00", "A", "010120"));
    rig.ClearLines();
    rig.gnss.timeReceived = false;
    const std::string body = Rmc(c.time, "A", c.date);
    // Read returns true even for a refused date, since the sentence itself is good.
    EXPECT_TRUE(rig.Read(Sentence(body)));
    EXPECT_EQ(rig.gnss.timeReceived.load(), c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(rig.gnss.utcTime.wYear, 2020);
    EXPECT_EQ(rig.Texts().utcText, "2020/01/01 01:02:03");
    EXPECT_EQ(rig.Texts().localTimeText, "2020/01/01 02:02:03");
    EXPECT_TRUE(Contains(rig.lines, "2 !! in RMC, date or time out of range '" + body + "'"));
  }
}

// When UtcToLocal fails, only the local text stays empty. The UTC text and timeValid are still
// set.
TEST(DecodeRmc, ZoneConversionFailureLeavesLocalTimeEmpty) {
  NmeaRig rig;
  rig.clock.failZone = true;
  EXPECT_TRUE(rig.scanner.DecodeRmc(Rmc("123519.00", "A", "230394")));
  EXPECT_EQ(rig.Texts().utcText, "2094/03/23 12:35:19");
  EXPECT_EQ(rig.Texts().localTimeText, "");
  EXPECT_TRUE(rig.gnss.timeValid);
}

// The fraction "5" in "150119.5" is journaled as ".005".
TEST(DecodeZda, JournalsTimeAndMarksItReceived) {
  NmeaRig rig(5);
  EXPECT_TRUE(rig.scanner.DecodeZda("GPZDA,150119.5,09,03,2022,,"));
  EXPECT_EQ(rig.lines, std::vector<std::string>{"5 (UTC) 09-03-2022 15:01:19.005"});
  EXPECT_TRUE(rig.gnss.timeReceived);
  // ZDA alone never makes the clock settable.
  EXPECT_FALSE(rig.gnss.timeValid);
  // utcTime and its text stay empty, while the scanner keeps the ZDA time in its own Time().
  EXPECT_EQ(rig.gnss.utcTime.wYear, 0);
  EXPECT_EQ(rig.Texts().utcText, "");
  EXPECT_EQ(rig.scanner.Time().year, 2022);
}

// Every refusal prints a "Syntax error" line naming the field and leaves timeReceived false. A
// time without a fraction fails as Hour even when every other field is present.
TEST(DecodeZda, RefusedSentences) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"GPZDA", "Hour"},
      {"GPZDA,150119", "Hour"},
      {"GPZDA,150119,09,03,2022,,", "Hour"},
      {"GPZDA,,09,03,2022,,", "Hour"},
      {"GPZDA,150119.000,,03,2022,,", "day"},
      {"GPZDA,150119.000,09", "day"},
      {"GPZDA,150119.000,09,,2022,,", "Month"},
      {"GPZDA,150119.000,09,03,,,", "Year"},
      {"GPZDA,150119.000,09,03,2022", "Year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    EXPECT_FALSE(rig.scanner.DecodeZda(c.body));
    EXPECT_EQ(rig.out.text, "Syntax error GPZDA (" + c.error + ") " + c.body + "\n");
    EXPECT_FALSE(rig.gnss.timeReceived);
  }
}

}  // namespace
}  // namespace orlix
