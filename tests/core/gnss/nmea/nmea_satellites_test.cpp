/*
 * Checks how GSV and POLYS sentences fill the satellite table in GnssData, and how DisplaySat
 * turns that table into list lines and one journal line. Each test builds an NmeaRig and sometimes
 * preloads satIds, satTalkers and satLevels. It then calls a decoder directly with a body, and for
 * GSV with a talker letter. Finally it compares the table, the journal lines, the standard output
 * and the window's list rebuild count.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/gnss/gnss_record.h"
#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;

// Only the first satLineCount entries of satLines make up the visible list.
std::vector<std::string> ShownLines(const GnssTexts& texts) {
  return std::vector<std::string>(texts.satLines.begin(),
                                  texts.satLines.begin() + texts.satLineCount);
}

// The first P message gives 02, 04, 05, 06, stored as 6, 5, 4, 2. The second P message adds 30 and
// 7 without removing anything. Satellite 09 has an empty level and is skipped.
TEST(DecodeGsv, TalkersReplaceOnlyTheirOwnEntries) {
  NmeaRig rig;
  rig.scanner.DecodeGsv("GPGSV,3,1,10,02,25,260,39,04,15,092,27,05,,,14,06,12,215,45,1", 'P');
  rig.scanner.DecodeGsv("GLGSV,2,1,06,74,20,191,42,70,38,115,43,,,,,,,,,1", 'L');
  rig.scanner.DecodeGsv("GPGSV,3,2,10,07,80,137,44,09,53,089,,30,55,211,49,,,,,1", 'P');
  // Blocks are appended from the last to the first; an empty level adds nothing.
  EXPECT_EQ(rig.gnss.satIds, (std::vector<int32_t>{6, 5, 4, 2, 70, 74, 30, 7}));
  // A new first message from talker L removes only L's entries (70 and 74) and appends 88 at the
  // end. The P entries keep their order.
  rig.scanner.DecodeGsv("GLGSV,2,1,06,88,15,341,22,,,,,,,,,,,,,1", 'L');
  EXPECT_EQ(rig.gnss.satIds, (std::vector<int32_t>{6, 5, 4, 2, 30, 7, 88}));
  // Talkers are stored as the character codes of the second body letter.
  EXPECT_EQ(rig.gnss.satTalkers, (std::vector<int32_t>{'P', 'P', 'P', 'P', 'P', 'P', 'L'}));
  // Satellite 5 keeps its level of 14 although its elevation and azimuth are empty.
  EXPECT_EQ(rig.gnss.satLevels, (std::vector<float>{45, 14, 27, 39, 49, 44, 22}));
  // Each DecodeGsv call rebuilds the list once, so four calls give four rebuilds.
  EXPECT_EQ(rig.window.listRebuilds, 4);
  EXPECT_EQ(rig.Texts().satLineCount, 7);
}

// Every refused sentence leaves the preloaded entry {12, 'B', 30} in place. It still journals a
// DisplaySat line and rebuilds the list once.
TEST(DecodeGsv, RefusedSentencesStillRedrawTheList) {
  struct Case {
    std::string body;
    std::string journal;
  };
  // Accepted comma counts are 4 plus 4 per satellite: 20, 16, 12, 8 or 4. A comma mismatch is
  // journaled at level 2, and a bad field at level 4.
  const Case cases[] = {
      // The standard form without the signal id is refused by design.
      {"GPGSV,3,1,10,02,25,260,39,04,15,092,27,05,,,14,06,12,215,45",
       "2 !! in GSV, found 19 comas expected 20 (16 12 8 4)"},
      {"GAGSV,2,1,04,102,28,167,40,103,69,097,33",
       "2 !! in GSV, found 11 comas expected 20 (16 12 8 4)"},
      {"GPGSV,,1,10,02,25,260,39,1", "4 Syntax error GPGSV (Tot. Msg) GPGSV,,1,10,02,25,260,39,1"},
      {"GPGSV,3,,10,02,25,260,39,1", "4 Syntax error GPGSV (Cur Msg) GPGSV,3,,10,02,25,260,39,1"},
      {"GPGSV,3,0,10,02,25,260,39,1", "4 Syntax error GPGSV (Cur Msg) GPGSV,3,0,10,02,25,260,39,1"},
      {"GPGSV,3,4,10,02,25,260,39,1", "4 Syntax error GPGSV (Cur Msg) GPGSV,3,4,10,02,25,260,39,1"},
      {"GPGSV,3,2,,02,25,260,39,1", "4 Syntax error GPGSV (Num. Sat) GPGSV,3,2,,02,25,260,39,1"},
      {"GPGSV,1,1,03,1", "4 Syntax error GPGSV (Sat 3/4 comas) GPGSV,1,1,03,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    rig.gnss.satIds = {12};
    rig.gnss.satTalkers = {'B'};
    rig.gnss.satLevels = {30};
    // The talker passed is the body's second character: 'P' for GPGSV, 'A' for GAGSV.
    EXPECT_FALSE(rig.scanner.DecodeGsv(c.body, c.body[1]));
    EXPECT_EQ(rig.gnss.satIds, std::vector<int32_t>{12});
    EXPECT_EQ(rig.lines, (std::vector<std::string>{c.journal, "4 DisplaySat 1 (fix 0)"}));
    EXPECT_EQ(rig.window.listRebuilds, 1);
    // Talker 'B' is shown as C. The parentheses mark 12 as unused, because usedSatIds is empty.
    EXPECT_EQ(ShownLines(rig.Texts()), std::vector<std::string>{"(C12)\t30.00"});
  }
  // A message without satellites and a zero count is accepted.
  NmeaRig rig;
  // "GPGSV,1,1,00,1" has four commas and a count of zero, so it is accepted with no entries.
  rig.scanner.DecodeGsv("GPGSV,1,1,00,1", 'P');
  EXPECT_EQ(rig.lines, std::vector<std::string>{"4 DisplaySat 0 (fix 0)"});
}

// Used satellites get a leading space and unused ones get parentheses. Levels print with two
// decimals, and -1 prints as "-.--". The fix count equals the size of usedSatIds, here 3.
TEST(DisplaySat, LinesShowTalkerUseAndLevel) {
  NmeaRig rig;
  rig.gnss.satIds = {12, 70, 3, 201, 9, 5};
  rig.gnss.satTalkers = {'P', 'L', 'A', 'B', 'N', 'P'};
  rig.gnss.satLevels = {45, 0, 33.5f, -1, 20, 7};
  rig.gnss.usedSatIds = {12, 201, 5};
  // Id 5 is marked used even though its used talker 'L' differs from the table's 'P'.
  rig.gnss.usedSatTalkers = {'P', 'B', 'L'};  // the talker is not compared
  DisplaySat(rig.gnss, rig.journal);
  EXPECT_EQ(ShownLines(rig.Texts()),
            (std::vector<std::string>{" G12\t45.00", "(R70)\t0.00", "(E3)\t33.50", " C201\t-.--",
                                      "(x9)\t20.00", " G5\t7.00"}));
  EXPECT_EQ(rig.lines, std::vector<std::string>{"4 DisplaySat 6 (fix 3)"});
  EXPECT_TRUE(rig.gnss.satLinesReady);
}

// With 30 or more entries the count drops to 0, but satLines[29] still holds the 30th entry. So
// lines are written before the count is decided.
TEST(DisplaySat, ThirtySatellitesShowNothing) {
  for (int count : {29, 30, 31}) {
    NmeaRig rig;
    for (int i = 1; i <= count; ++i) {
      rig.gnss.satIds.push_back(i);
      rig.gnss.satTalkers.push_back('P');
      rig.gnss.satLevels.push_back(40);
    }
    DisplaySat(rig.gnss, rig.journal);
    const GnssTexts texts = rig.Texts();
    EXPECT_EQ(texts.satLineCount, count <= 29 ? count : 0);
    EXPECT_EQ(texts.satLines[29], count >= 30 ? "(G30)\t40.00" : "");
  }
}

// A receiver whose first message of a cycle is always refused appends its
// later messages every second: the table stays bounded.
TEST(DecodeGsv, TableNeverGrowsWithoutBound) {
  // The first message has 11 commas and is always refused, so talker A's entries are never
  // replaced. The second message, with 12 commas, appends two entries each second.
  NmeaRig rig(2);
  for (int second = 0; second < 200; ++second) {
    rig.scanner.DecodeGsv("GAGSV,2,1,04,102,28,167,40,103,69,097,33", 'A');
    rig.scanner.DecodeGsv("GAGSV,2,2,04,102,,,40,103,,,29,1", 'A');
  }
  // 400 appends are capped at kMaxSatellites.
  EXPECT_EQ(rig.gnss.satIds.size(), kMaxSatellites);
  EXPECT_EQ(rig.gnss.satLevels.size(), kMaxSatellites);
  // A full table shows no lines, as with thirty or more entries in DisplaySat.
  EXPECT_EQ(rig.Texts().satLineCount, 0);
}

// The whole table is replaced: the preloaded id 1 disappears and every talker becomes 'P'. Each
// satellite takes six fields: id, status, two fields, level, and one more field.
TEST(DecodePolys, UsedSatellitesAndLevels) {
  NmeaRig rig(4);
  rig.gnss.satIds = {1};
  rig.gnss.satTalkers = {'L'};
  rig.gnss.satLevels = {1};
  EXPECT_TRUE(
      rig.scanner.DecodePolys("POLYS,4,12,U,1,2,45,3,07,T,1,2,38,3,15,U,1,2,,3,22,U,,,40,"));
  EXPECT_EQ(rig.gnss.satIds, (std::vector<int32_t>{12, 7, 15, 22}));
  EXPECT_EQ(rig.gnss.satTalkers, (std::vector<int32_t>{'P', 'P', 'P', 'P'}));
  // 15 has no level: it shows as unknown and does not count as used.
  EXPECT_EQ(rig.gnss.satLevels, (std::vector<float>{45, 38, -1, 40}));
  // Only status U with a level counts as used: 12 and 22. Satellite 07 has status T and 15 has no
  // level.
  EXPECT_EQ(rig.gnss.usedSatIds, (std::vector<int32_t>{12, 22}));
  EXPECT_EQ(rig.gnss.usedSatTalkers, (std::vector<int32_t>{'P', 'P'}));
  EXPECT_EQ(rig.lines, (std::vector<std::string>{
                           "4 Sat. Info #00 : ID 12 Level 45.0 USED",
                           "4 Sat. Info #01 : ID 07 Level 38.0 not used",
                           "4 Sat. Info #02 : ID 15 Level -1.0 not used",
                           "4 Sat. Info #03 : ID 22 Level 40.0 USED",
                           "4 Sending 'PRTHQ,DYNA'",
                       }));
  // The query is sent with "$", its checksum and CR LF.
  EXPECT_EQ(rig.writer.writes, std::vector<std::string>{"$PRTHQ,DYNA*71\r\n"});
  // No redraw: the lines change with the next GSV.
  EXPECT_EQ(rig.window.listRebuilds, 0);
  EXPECT_EQ(rig.Texts().satLineCount, 0);
}

// Logging follows bit 2 (value 4) of the trace level. Levels 4, 5 and 12 have it; 3 and 8 do not.
TEST(DecodePolys, SatelliteLogNeedsBitTwoOfTheTraceLevel) {
  for (uint32_t level : {3u, 4u, 5u, 8u, 12u}) {
    NmeaRig rig(level);
    rig.scanner.DecodePolys("POLYS,1,12,U,1,2,45,3");
    const bool logged = !rig.lines.empty() && rig.lines[0].rfind("4 Sat. Info", 0) == 0;
    EXPECT_EQ(logged, level == 4 || level == 5 || level == 12) << level;
  }
}

// A missing count prints an error and leaves the table alone. A bad status or a level with
// decimals clears the table but keeps the id, with level -1 and no used entry. Extra satellites
// are ignored, and a zero or negative count empties everything silently.
TEST(DecodePolys, RefusedOrShortSentences) {
  struct Case {
    std::string body;
    std::string printed;
    std::vector<int32_t> ids;
    std::vector<float> levels;
    std::vector<int32_t> used;
  };
  const Case cases[] = {
      {"POLYS,,12,U", "Syntax error POLYS (Nb. Sat) POLYS,,12,U\n", {1}, {1}, {1}},
      {"POLYS", "Syntax error POLYS (Nb. Sat) POLYS\n", {1}, {1}, {1}},
      {"POLYS,3,12,,1,2,45,3",
       "Syntax error POLYS (Sat. Status) POLYS,3,12,,1,2,45,3\n",
       {12},
       {-1},
       {}},
      {"POLYS,3,12,U,1,2,45.75",
       "Syntax error POLYS (Sat. Status) POLYS,3,12,U,1,2,45.75\n",
       {12},
       {-1},
       {}},
      {"POLYS,5,12,U,1,2,45,3", "", {12}, {45}, {12}},  // fewer than announced: silent stop
      {"POLYS,1,12,U,1,2,45,3,99,U,1,2,45,3", "", {12}, {45}, {12}},
      {"POLYS,0", "", {}, {}, {}},
      {"POLYS,-4,12,U,1,2,45,3", "", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig(2);
    rig.gnss.satIds = {1};
    rig.gnss.satTalkers = {'P'};
    rig.gnss.satLevels = {1};
    rig.gnss.usedSatIds = {1};
    rig.gnss.usedSatTalkers = {'P'};
    rig.scanner.DecodePolys(c.body);
    EXPECT_EQ(rig.out.text, c.printed);
    EXPECT_EQ(rig.gnss.satIds, c.ids);
    EXPECT_EQ(rig.gnss.satLevels, c.levels);
    EXPECT_EQ(rig.gnss.usedSatIds, c.used);
  }
}

}  // namespace
}  // namespace orlix
