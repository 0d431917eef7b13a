// NmeaCompat: the forms of older and other receivers, taken only with 1;
// with 0 every one of them is refused (or passed over) exactly as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::LoadCapture;
using test::NmeaRig;
using test::Sentence;

// Only the first satLineCount entries of satLines are shown, so later entries are left out of the
// comparison.
std::vector<std::string> ShownLines(const GnssTexts& texts) {
  return std::vector<std::string>(texts.satLines.begin(),
                                  texts.satLines.begin() + texts.satLineCount);
}

// rfind from position 0 can only match at the start, so this counts lines that begin with prefix.
int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// One sentence, through the scanner, with each value of the setting.
struct FormCase {
  const char* what;
  std::string sentences;
  // What the receiver's data shows afterwards with NmeaCompat 0 and 1.
  std::string utc0, utc1;
  // Satellite lines are a letter and id in parentheses, a tab, then the level with two decimals.
  std::vector<std::string> sats0, sats1;
  std::string out0, out1;  // standard output
};

TEST(NmeaCompat, SentenceFormsWithBothValues) {
  // With 0, the six-digit and four-digit times are both refused with an Hour. error on standard
  // output. With 1, the six-digit form is taken and the four-digit form is still refused.
  const std::string rmcWhole = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  const std::string rmcShort = "GPRMC,1235,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  const FormCase cases[] = {
      {"RMC with decimals",
       Sentence("GPRMC,123519.00,A,4807.038,N,01131.000,E,,,230394,,,A"),
       "2094/03/23 12:35:19",
       "2094/03/23 12:35:19",
       {},
       {},
       "",
       ""},
      {"RMC without decimals",
       Sentence(rmcWhole),
       "",
       "2094/03/23 12:35:19",
       {},
       {},
       "Syntax error GPRMC (Hour.) " + rmcWhole + "\n",
       ""},
      {"RMC with a short time",
       Sentence(rmcShort),
       "",
       "",
       {},
       {},
       "Syntax error GPRMC (Hour.) " + rmcShort + "\n",
       "Syntax error GPRMC (Hour.) " + rmcShort + "\n"},
      {"GNRMC without decimals",
       Sentence("GNRMC,000001,A,4807.038,N,01131.000,E,,,010124,,"),
       "",
       "2024/01/01 00:00:01",
       {},
       {},
       "Syntax error GPRMC (Hour.) GNRMC,000001,A,4807.038,N,01131.000,E,,,010124,,\n",
       ""},
      {"GSV with signal id",
       Sentence("GPGSV,1,1,02,02,25,260,39,04,15,092,27,1"),
       "",
       "",
       {"(G4)\t27.00", "(G2)\t39.00"},
       {"(G4)\t27.00", "(G2)\t39.00"},
       "",
       ""},
      {"GSV without signal id",
       Sentence("GPGSV,1,1,02,02,25,260,39,04,15,092,27"),
       "",
       "",
       {},
       {"(G4)\t27.00", "(G2)\t39.00"},
       "",
       ""},
      {"GSV without signal id, no satellite", Sentence("GPGSV,1,1,00"), "", "", {}, {}, "", ""},
      {"GSV without signal id, four blocks",
       Sentence("GLGSV,1,1,04,65,1,2,31,66,1,2,32,67,1,2,33,68,1,2,34"),
       "",
       "",
       {},
       {"(R68)\t34.00", "(R67)\t33.00", "(R66)\t32.00", "(R65)\t31.00"},
       "",
       ""},
      {"BD talker", Sentence("BDGSV,1,1,01,219,,,47,1"), "", "", {}, {"(C219)\t47.00"}, "", ""},
      {"GB talker",
       Sentence("GBGSV,1,1,01,19,,,41,1"),
       "",
       "",
       {"(C19)\t41.00"},
       {"(C19)\t41.00"},
       "",
       ""},
      {"QZ talker without signal id",
       Sentence("QZGSV,1,1,01,02,05,042,29"),
       "",
       "",
       {},
       {"(J2)\t29.00"},
       "",
       ""},
      {"GQ talker",
       Sentence("GQGSV,1,1,01,02,05,042,29,1"),
       "",
       "",
       {"(x2)\t29.00"},
       {"(J2)\t29.00"},
       "",
       ""},
      {"GI talker",
       Sentence("GIGSV,1,1,01,05,05,042,30,1"),
       "",
       "",
       {"(x5)\t30.00"},
       {"(I5)\t30.00"},
       "",
       ""},
      {"GN talker",
       Sentence("GNGSV,1,1,01,05,05,042,30,1"),
       "",
       "",
       {"(x5)\t30.00"},
       {"(x5)\t30.00"},
       "",
       ""},
      {"BD RMC",
       Sentence("BDRMC,010203.00,A,4807.038,N,01131.000,E,,,020324,,"),
       "",
       "2024/03/02 01:02:03",
       {},
       {},
       "",
       ""},
  };
  // Every case runs twice on fresh rigs, so nothing from the run with 0 reaches the run with 1.
  for (const FormCase& c : cases) {
    for (int compat : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", NmeaCompat " + std::to_string(compat));
      NmeaRig rig;
      rig.settings.NmeaCompat = static_cast<uint8_t>(compat);
      rig.Read(c.sentences);
      const GnssTexts texts = rig.Texts();
      EXPECT_EQ(texts.utcText, compat ? c.utc1 : c.utc0);
      // timeValid is set exactly when a UTC text is shown.
      EXPECT_EQ(rig.gnss.timeValid.load(), !(compat ? c.utc1 : c.utc0).empty());
      EXPECT_EQ(ShownLines(texts), compat ? c.sats1 : c.sats0);
      EXPECT_EQ(rig.out.text, compat ? c.out1 : c.out0);
    }
  }
}

// With 0 the refusals keep their journal lines word for word.
TEST(NmeaCompat, ZeroKeepsTheRefusalLines) {
  NmeaRig rig;
  rig.Read(Sentence("GPGSV,1,1,02,02,25,260,39,04,15,092,27"));
  // With the signal id, a GSV needs 4 commas plus 4 per satellite: 16, 12, 8, 4, and 20 for four.
  // Two satellites therefore take 12; without the id they take 11, which 0 refuses.
  EXPECT_EQ(CountPrefix(rig.lines, "2 !! in GSV, found 11 comas expected 20 (16 12 8 4)"), 1);
  NmeaRig compat;
  compat.settings.NmeaCompat = 1;
  compat.Read(Sentence("GPGSV,1,1,02,02,25,260,39,04,15,092,27"));
  EXPECT_EQ(CountPrefix(compat.lines, "2 !! in GSV"), 0);
  // Counts that fit neither form are refused with either value.
  compat.Read(Sentence("GPGSV,1,1,02,02,25,260,39,04,15,092"));
  // Ten commas for two satellites is neither 12 nor 11, so 1 refuses it as well.
  EXPECT_EQ(CountPrefix(compat.lines, "2 !! in GSV, found 10 comas expected 20 (16 12 8 4)"), 1);
}

// The whole-second time goes to the clock like any other: a second with
// fraction 0.
TEST(NmeaCompat, WholeSecondRmcFeedsTheClock) {
  NmeaRig rig;
  rig.settings.NmeaCompat = 1;
  EXPECT_TRUE(
      rig.scanner.DecodeRmc("GPRMC,235958,A,4807.038,N,01131.000,E,022.4,084.4,311223,003.1,W"));
  // 235958 with date 311223 gives 23:59:58.000 on 2023/12/31; the third SystemTime field stays 0.
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2023, 12, 0, 31, 23, 59, 58, 0}));
  EXPECT_EQ(rig.scanner.Stats().rmcValid, 1u);
}

// The recordings with both values: what 0 gives is what the program always
// gave; 1 adds the satellites of the forms 0 refuses, and nothing else
// changes.
TEST(NmeaCompat, RecordingsWithBothValues) {
  if (!std::filesystem::is_directory(ORLIX_CAPTURES_DIR)) {
    GTEST_SKIP() << "no recordings at " << ORLIX_CAPTURES_DIR;
  }
  struct Expectation {
    const char* file;
    uint64_t rmcValid;
    int gsvRefused0;       // "!! in GSV" lines with 0 (none with 1)
    const char* letters1;  // display letters seen in the satellite list with 1
  };
  const Expectation expectations[] = {
      {"quectel-L70.log", 16, 12, "G"},       {"mtk-3329.log", 5, 13, "G"},
      {"quectelLC79D.log", 30, 150, "CEGJR"}, {"nmea-fuzzy-cases.log", 14, 0, ""},
      {"ublox-neo-m8t.log", 0, 0, ""},        {"trimble-smtx-dr.log", 0, 0, ""},
  };
  for (const Expectation& e : expectations) {
    const std::string data = LoadCapture(e.file);
    std::string utc[2];
    uint64_t sentences[2] = {};
    for (int compat : {0, 1}) {
      SCOPED_TRACE(std::string(e.file) + ", NmeaCompat " + std::to_string(compat));
      // Journal level 4 keeps the level-2 GSV refusal lines that are counted below.
      NmeaRig rig(4);
      rig.settings.NmeaCompat = static_cast<uint8_t>(compat);
      std::string letters;
      // The recording is fed in 64-byte slices; substr stops at the end, so the last slice may be
      // shorter.
      for (size_t at = 0; at < data.size(); at += 64) {
        rig.Read(std::string_view(data).substr(at, 64));
        const GnssTexts texts = rig.Texts();
        for (int i = 0; i < texts.satLineCount; ++i) {
          const std::string& line = texts.satLines[static_cast<size_t>(i)];
          // line[1] is the letter after the opening parenthesis. Each new letter is kept once,
          // then the set is sorted so it compares as a fixed string.
          if (line.size() > 1 && letters.find(line[1]) == std::string::npos) letters += line[1];
        }
      }
      std::sort(letters.begin(), letters.end());
      EXPECT_EQ(rig.scanner.Stats().rmcValid, e.rmcValid);
      EXPECT_EQ(CountPrefix(rig.lines, "2 !! in GSV"), compat ? 0 : e.gsvRefused0);
      if (compat == 1) {
        EXPECT_EQ(letters, e.letters1);
      }
      utc[compat] = rig.Texts().utcText;
      sentences[compat] = rig.scanner.Stats().sentences;
    }
    // Both values give the same last UTC text and sentence count; 1 only adds satellites.
    EXPECT_EQ(utc[0], utc[1]) << e.file;
    EXPECT_EQ(sentences[0], sentences[1]) << e.file;
  }
}

}  // namespace
}  // namespace orlix
