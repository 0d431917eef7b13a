/*
 * Checks the proprietary side of the NMEA link: commands written to the receiver and replies
 * decoded from it. Commands go out through the rig's writer only when the receiver is identified
 * and the link is not in TSIP mode. The firmware reply sets that identification and at once sends
 * the configuration and the leap-second query. The other tests decode antenna, leap-second and
 * dynamic-mode replies and check the stored fields and journal lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;
using test::Sentence;

TEST(SendSentence, CommandsGoOutFramedWithTheirChecksums) {
  NmeaRig rig;
  rig.gnss.m400Identified = true;
  NmeaCommands& commands = rig.scanner.Commands();
  commands.QueryFirmware();
  commands.ConfigureM400();
  commands.QueryLeapSecond();
  commands.QueryDynamicMode();
  // Each frame is $, the body, *, the XOR of the body bytes in hex, then CR LF; PMTK605 XORs to
  // 0x31.
  EXPECT_EQ(rig.writer.writes,
            (std::vector<std::string>{"$PMTK605*31\r\n", "$PMTK324,0,1,1,1,69*15\r\n",
                                      "$PMTK457*34\r\n", "$PRTHQ,DYNA*71\r\n"}));
  // 1 + 7 + 1 + 2 + 2 = 13 bytes.
  EXPECT_EQ(rig.writer.writes[0].size(), 13u);
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{"4 Sending 'PMTK605'", "4 Sending 'PMTK324,0,1,1,1,69'",
                                      "4 Sending 'PMTK457'", "4 Sending 'PRTHQ,DYNA'"}));
  // The checksum is lower-case hexadecimal without a leading zero.
  commands.SendSentence("PZ");
  // 'P' (0x50) XOR 'Z' (0x5A) is 0x0A, written as the single character a.
  EXPECT_EQ(rig.writer.writes.back(), "$PZ*a\r\n");
}

// In TSIP mode nothing is written or logged, and the query bookkeeping is left alone: the tick
// stays 77 and the leap second stays known as 18.
TEST(SendSentence, NothingWhileTheLinkRunsTsip) {
  NmeaRig rig;
  rig.writer.tsip = true;
  rig.gnss.m400Identified = true;
  rig.gnss.leapSecondKnown = true;
  rig.gnss.leapSeconds = 18;
  rig.gnss.lastFirmwareQueryTick = 77;
  rig.clock.Advance(9'000'000);
  NmeaCommands& commands = rig.scanner.Commands();
  commands.SendSentence("PMTK605");
  commands.QueryFirmware();
  commands.ConfigureM400();
  commands.QueryLeapSecond();
  commands.QueryDynamicMode();
  EXPECT_TRUE(rig.writer.writes.empty());
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(rig.gnss.lastFirmwareQueryTick.load(), 77u);
  EXPECT_TRUE(rig.gnss.leapSecondKnown);
  EXPECT_EQ(rig.gnss.leapSeconds.load(), 18);
}

TEST(SendSentence, UnidentifiedReceiverGetsNoM400Commands) {
  NmeaRig rig;
  rig.gnss.leapSecondKnown = true;
  rig.gnss.leapSeconds = 18;
  rig.clock.Advance(9'000'000);
  NmeaCommands& commands = rig.scanner.Commands();
  commands.QueryFirmware();
  commands.ConfigureM400();
  commands.QueryLeapSecond();
  // Nothing is written for an unidentified receiver, yet the calls still stamp the firmware query
  // tick with now and forget the leap second.
  EXPECT_TRUE(rig.writer.writes.empty());
  EXPECT_EQ(rig.gnss.lastFirmwareQueryTick.load(), rig.clock.TickMs());
  EXPECT_FALSE(rig.gnss.leapSecondKnown);
  EXPECT_EQ(rig.gnss.leapSeconds.load(), 0);
}

TEST(DecodePmtk, FirmwareReplyIdentifiesTheM400) {
  NmeaRig rig;
  rig.gnss.identifyPending = true;
  const std::string reply = Sentence("PMTK705,AXN_1.30,0145,Fastrax IT500,");
  // Read returns false for this reply even though it was handled, and the window gets one update.
  EXPECT_FALSE(rig.Read(reply));
  EXPECT_EQ(rig.window.posts, 1);
  EXPECT_TRUE(rig.gnss.m400Identified);
  EXPECT_FALSE(rig.gnss.identifyPending);
  // Identification sends the configuration and the leap-second query straight away, in that order.
  EXPECT_EQ(rig.writer.writes,
            (std::vector<std::string>{"$PMTK324,0,1,1,1,69*15\r\n", "$PMTK457*34\r\n"}));
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{
                "4 PMTK 'PMTK705,AXN_1.30,0145,Fastrax IT500,' lg=" + std::to_string(reply.size()),
                "3 PMTK m400 found OK", "4 Sending 'PMTK324,0,1,1,1,69'", "4 Sending 'PMTK457'"}));
}

TEST(DecodePmtk, AntennaAndLeapSecondReplies) {
  struct Case {
    std::string body;
    bool antennaOk;
    bool leapKnown;
    int32_t leapSeconds;
    std::vector<std::string> journal;
  };
  // An antenna status other than 1, or none at all, is KO. A leap second is taken only with digits
  // on both sides of the point, as in 18.0; .5, 18 and other PMTK replies are logged and ignored.
  const Case cases[] = {
      {"PMTKANT,1", true, false, 0, {"4 PMTK m400 Antenna OK"}},
      {"PMTKANT,2", false, false, 0, {"4 PMTK m400 Antenna KO"}},
      {"PMTKANT", false, false, 0, {"4 PMTK m400 Antenna KO"}},
      {"PMTK557,18.0", false, true, 18, {"4 PMTK m400 LeapSecond OK 18 s"}},
      {"PMTK557,.5", false, false, 0, {}},
      {"PMTK557,18", false, false, 0, {}},
      {"PMTK001,604,1", false, false, 0, {}},
      {"PMTK", false, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    // The 20 only appears in the log as lg=20; the call returns false for every body here.
    EXPECT_FALSE(rig.scanner.DecodePmtk(c.body, 20));
    EXPECT_EQ(rig.gnss.antennaOk.load(), c.antennaOk);
    EXPECT_EQ(rig.gnss.leapSecondKnown.load(), c.leapKnown);
    EXPECT_EQ(rig.gnss.leapSeconds.load(), c.leapSeconds);
    std::vector<std::string> expected{"4 PMTK '" + c.body + "' lg=20"};
    expected.insert(expected.end(), c.journal.begin(), c.journal.end());
    EXPECT_EQ(rig.lines, expected);
    EXPECT_TRUE(rig.writer.writes.empty());
  }
}

TEST(DecodeDynamicMode, ModeCharacter) {
  struct Case {
    std::string body;
    bool result;
    char mode;
    std::string journal;
    std::string printed;
  };
  // Modes 0 and 1 return true and are logged. Mode 2 is stored but returns false with no line, and
  // an empty value stores NUL. A body without the comma after DYNA prints a syntax error to
  // standard output and leaves the mode alone.
  const Case cases[] = {
      {"PRTHR,DYNA,1", true, '1', "4 Current Dynamic Mode 1", ""},
      {"PRTHR,DYNA,0", true, '0', "4 Current Dynamic Mode 0", ""},
      {"PRTHR,DYNA,2", false, '2', "", ""},
      {"PRTHR,DYNA,", false, '\0', "", ""},
      {"PRTHR,DYNA", false, 'z', "", "Syntax error PRTHR,DYNA PRTHR,DYNA\n"},
      {"PRTHR,DYNAX1", false, 'z', "", "Syntax error PRTHR,DYNA PRTHR,DYNAX1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    // z marks a mode the call left untouched.
    rig.gnss.dynamicMode = 'z';
    EXPECT_EQ(rig.scanner.DecodeDynamicMode(c.body), c.result);
    EXPECT_EQ(rig.gnss.dynamicMode.load(), c.mode);
    EXPECT_EQ(rig.lines,
              c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
    EXPECT_EQ(rig.out.text, c.printed);
  }
}

}  // namespace
}  // namespace orlix
