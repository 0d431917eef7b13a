#include "core/gnss/nmea/nmea_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;
using test::Sentence;

const std::string kRmc = "GPRMC,150119.000,A,5104.0859,N,11405.7387,W,0.09,194.17,090322,,,D";
const std::string kGga = "GPGGA,150119.000,5104.0859,N,11405.7387,W,2,8,0.94,1102.4,M,-17.5,M,,";

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(FindSentence, ChecksumCaseAndCompletion) {
  struct Case {
    const char* name;
    std::string data;
    bool found;
    int start;
    int length;
  };
  const std::string gga = Sentence(kGga, "");  // "$...*53"
  const int ggaLength = static_cast<int>(gga.size());
  std::string lower = gga;
  lower[lower.size() - 1] = static_cast<char>(std::tolower(lower.back()));
  std::string bad = gga;
  bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
  const Case cases[] = {
      {"checksum characters last: not yet complete", gga, false, 0, 0},
      {"one more byte completes it", gga + "\r", true, 0, ggaLength + 1},
      {"CR LF taken with it", gga + "\r\n", true, 0, ggaLength + 2},
      {"noise before the dollar", "xx$$" + gga + "\r\n", true, 4, ggaLength + 2},
      {"lower-case checksum", lower + "\r\n", true, 0, ggaLength + 2},
      {"wrong checksum", bad + "\r\n", false, 0, 0},
      {"LF alone", gga + "\n$GP", true, 0, ggaLength + 1},
      {"no line end: the next dollar stays", gga + "$GP", true, 0, ggaLength},
      {"lone dollar", "$", false, 0, 0},
      {"star at the end", "$GP*", false, 0, 0},
      {"star without dollar", "GPGGA*53\r\n", false, 0, 0},
      {"empty body", "$*00\r\n", true, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
    const uint8_t* start = nullptr;
    int length = 0;
    ASSERT_EQ(NmeaScanner::FindSentence(data, static_cast<int>(c.data.size()), &start, &length),
              c.found);
    if (!c.found) continue;
    EXPECT_EQ(start - data, c.start);
    EXPECT_EQ(length, c.length);
  }
}

TEST(ScanNmea, SentenceCompletedByOneMoreByteAndLateLineFeedDiscarded) {
  NmeaRig rig;
  const std::string gga = Sentence(kGga, "");
  EXPECT_FALSE(rig.Read(gga));
  EXPECT_EQ(rig.Buffer(), gga);
  EXPECT_TRUE(rig.Read("\r"));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_EQ(rig.Texts().altitudeText, "1102.40");
  // The line feed arrives with the next read and goes with the next sentence.
  EXPECT_FALSE(rig.Read("\n$GPRMC,1501"));
  EXPECT_EQ(rig.Buffer(), "\n$GPRMC,1501");
  const std::string rest = Sentence(kRmc).substr(11);
  EXPECT_TRUE(rig.Read(rest));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_EQ(rig.Texts().utcText, "2022/03/09 15:01:19");
  EXPECT_EQ(rig.scanner.Stats().droppedBytes, 1u);
}

TEST(ScanNmea, TwoSentencesInOneReadHandledInOrderPartialStays) {
  NmeaRig rig;
  EXPECT_TRUE(rig.Read(Sentence("GPVTG,,T,,M,0.5,N,0.9,K,A") + Sentence(kGga) +
                       Sentence("GPVTG,,T,,M,5.5,N,10.2,K,A") + "$GPRMC,15"));
  // The first VTG came before any position, the second after it.
  EXPECT_EQ(rig.Texts().speedText, "10.2");
  EXPECT_EQ(rig.Buffer(), "$GPRMC,15");
  EXPECT_EQ(rig.scanner.Stats().sentences, 3u);
}

TEST(ScanNmea, BadSentenceDiscardedWithTheNextGoodOne) {
  NmeaRig rig;
  std::string bad = Sentence(kRmc);
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
  EXPECT_FALSE(rig.Read(bad));
  EXPECT_EQ(rig.Buffer(), bad);  // kept until a good sentence is consumed
  EXPECT_TRUE(rig.Read(Sentence(kGga)));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_EQ(rig.Texts().utcText, "");
  EXPECT_EQ(rig.scanner.Stats().badChecksums, 1u);
  EXPECT_EQ(rig.scanner.Stats().droppedBytes, bad.size());
}

TEST(ScanNmea, DispatchVerdictAndRefresh) {
  struct Case {
    std::string body;
    bool good;
    bool refresh;
  };
  const Case cases[] = {
      {"GPGRS,150119.000,1,-0.33", true, false},  // "G" without decoder
      {"GNGST,1,2", true, false},
      {"PQVERNO,R,L70BGR03A05S", false, false},  // "P" without decoder
      {"PMTK001,604,1", false, true},            // PMTK alone: no verdict, refresh
      {"PRTHR,VERS,1.2", true, false},
      {"PRTHR,DYNA,1", true, false},
      {"PRTHR,XYZW", true, false},
      {"POLYS,1,12,U,,,45,", true, false},
      {"QZGSV,1,1,01,02,05,042,29", true, false},  // other talkers: counted, not decoded
      {kRmc, true, true},
      {kGga, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NmeaRig rig;
    EXPECT_EQ(rig.Read(Sentence(c.body)), c.good);
    EXPECT_EQ(rig.window.posts, c.refresh ? 1 : 0);
    EXPECT_EQ(rig.gnss.receiverSilent.load(), !c.good);
  }
}

TEST(ScanNmea, GoodScanMarksReceiverAliveAtScanStart) {
  NmeaRig rig;
  rig.clock.Advance(5'000'000);
  const uint32_t tick = rig.clock.TickMs();
  EXPECT_TRUE(rig.Read(Sentence("GPTXT,hello")));
  EXPECT_FALSE(rig.gnss.receiverSilent);
  EXPECT_EQ(rig.gnss.lastGoodDataTick.load(), tick);
}

TEST(ScanNmea, ProprietaryJournalLines) {
  NmeaRig rig;
  rig.Read(Sentence("PRTHR,VERS,2.01 build 7") + Sentence("PRTHR,STAT,1") +
           Sentence("PRTHR,DYNA,1"));
  EXPECT_TRUE(Contains(rig.lines, "4 Version is ',2.01 build 7'"));
  EXPECT_TRUE(Contains(rig.lines, "2 UNKNOWN PRTHR 'PRTHR,STAT,1'"));
  EXPECT_TRUE(Contains(rig.lines, "4 Current Dynamic Mode 1"));
}

// Sentence bodies that reach the journal or the standard output carry the
// receiver's bytes: anything unprintable there is shown as "\xHH", so that a
// receiver (or someone on the line) cannot send terminal escape sequences.
TEST(ScanNmea, ReceiverBytesInJournalAndOutputAreEscaped) {
  struct Case {
    std::string body;
    std::string line;    // expected journal line ("" for none)
    std::string output;  // expected standard output ("" for none)
  };
  const Case cases[] = {
      {"PRTHR,STAT,\x1B[31mred", "2 UNKNOWN PRTHR 'PRTHR,STAT,\\x1B[31mred'", ""},
      {"PRTHR,VERS,v\xE9\x01", "4 Version is ',v\\xE9\\x01'", ""},
      {"PRTHR,STAT,plain text ~!", "2 UNKNOWN PRTHR 'PRTHR,STAT,plain text ~!'", ""},
      {"GPRMC,\x1B]0;x\x07,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", "",
       "Syntax error GPRMC (Hour.) GPRMC,\\x1B]0;x\\x07,A,4807.038,N,01131.000,E,022.4,084.4,"
       "230394,003.1,W\n"},
  };
  for (const Case& c : cases) {
    NmeaRig rig;
    rig.Read(Sentence(c.body));
    if (!c.line.empty()) {
      EXPECT_TRUE(Contains(rig.lines, c.line)) << c.line;
    }
    EXPECT_EQ(rig.out.text, c.output);
    for (const std::string& line : rig.lines)
      for (char ch : line)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "raw byte in journal line: " << line;
  }
}

TEST(ScanNmea, RefreshShowsFixChangesAndLinkReset) {
  NmeaRig rig;
  const std::string gsa3 = Sentence("GPGSA,A,3,04,09,16,,,,,,,,,,1.21,0.94,0.76");
  rig.Read(gsa3);
  EXPECT_EQ(rig.window.enables, std::vector<bool>{true});
  EXPECT_TRUE(Contains(rig.lines, "4 REFRESH from NMEA Fix3D 1 "));
  rig.Read(gsa3);  // unchanged fix: no new call
  EXPECT_EQ(rig.window.enables.size(), 1u);
  rig.linkReset = true;
  rig.Read(gsa3);
  EXPECT_EQ(rig.window.enables.size(), 2u);
  EXPECT_EQ(rig.window.listRebuilds, 1);
  EXPECT_EQ(rig.window.posts, 3);
  // Without a window nothing is shown and nothing remembered.
  NmeaRig hidden;
  hidden.window.exists = false;
  hidden.Read(gsa3);
  EXPECT_TRUE(hidden.window.enables.empty());
  EXPECT_EQ(hidden.window.posts, 0);
}

TEST(ScanNmea, EndLineAtByteLevel) {
  NmeaRig rig(5);
  rig.Read(Sentence(kGga) + "$GP");
  EXPECT_EQ(rig.lines.back(), "5 END NMEA : REMAINING 3 bytes");
}

TEST(AppendReceived, OverflowKeepsWhatFits) {
  NmeaRig rig(3);
  const std::string noise(1000, 'x');
  rig.Feed(noise);
  EXPECT_EQ(rig.Held(), 1000);
  rig.Feed(std::string(100, 'y'));
  EXPECT_EQ(rig.Held(), 1024);
  EXPECT_EQ(rig.Buffer(), noise + std::string(24, 'y'));
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0], "3 Thread[CRF]:Overflow (read 100 + inbuf 1000 = 1100)");
  EXPECT_EQ(rig.buffer.Lost(), 76u);

  NmeaRig exact(3);
  exact.Feed(std::string(1000, 'x'));
  exact.Feed(std::string(24, 'y'));
  EXPECT_EQ(exact.Held(), 1024);
  ASSERT_EQ(exact.lines.size(), 1u);
  EXPECT_EQ(exact.lines[0], "3 Thread[CRF]:Overflow (read 24 + inbuf 1000 = 1024)");
  EXPECT_EQ(exact.buffer.Lost(), 0u);
}

TEST(ScanNmea, NoiseNeverCrashesAndNeverCounts) {
  // What stays in the buffer: a partial sentence waits for its end, but a
  // full buffer without a sentence keeps only its last sentence start.
  const struct {
    std::string noise;
    int held;
  } cases[] = {
      {std::string(1024, '\0'), 0},
      {std::string(1024, '\xFF'), 0},
      {std::string(1024, '$'), 1},
      {std::string(1024, '*'), 0},
      {std::string(1020, 'x') + "$GPR", 4},
      {"$", 1},
      {"*", 1},
      {"$GPRMC*", 7},
      {"$GPRMC,*4", 9},
      {std::string("$\0\xFF*", 4), 4},
  };
  for (const auto& c : cases) {
    NmeaRig rig(6);
    EXPECT_FALSE(rig.Read(c.noise));
    EXPECT_EQ(rig.Held(), c.held) << c.noise.size();
    EXPECT_TRUE(rig.gnss.receiverSilent);
  }
}

// Garbage at the right speed (a binary report, NULs, an endless line) never
// keeps the sentences after it out: the buffer does not stay full.
TEST(ScanNmea, SentencesAfterAFullBufferOfGarbageAreHandled) {
  const std::string rmc =
      Sentence("GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,131226,,,A");
  const std::string garbages[] = {
      std::string(3000, '\0'),
      std::string(1500, '\xB5'),
      "$GPTXT," + std::string(2000, 'A'),
  };
  for (const std::string& garbage : garbages) {
    for (size_t chunk : {1, 64, 1024}) {
      NmeaRig rig(3);
      rig.ReadStream(garbage + rmc + rmc, chunk);
      EXPECT_EQ(rig.scanner.Stats().sentences, 2u) << garbage.size() << " chunk " << chunk;
      EXPECT_EQ(rig.scanner.Stats().rmcValid, 2u);
      EXPECT_FALSE(rig.gnss.receiverSilent);
      EXPECT_TRUE(std::any_of(rig.lines.begin(), rig.lines.end(), [](const std::string& line) {
        return line.rfind("3 Thread[CRF]:no sentence in a full buffer, ", 0) == 0;
      }));
    }
  }
}

TEST(ScanNmea, EmbeddedZeroEndsTheBody) {
  NmeaRig rig;
  // The zero byte counts in the checksum but ends the text the decoders see.
  EXPECT_TRUE(rig.Read(Sentence(std::string("GPRMC\0,1,A", 10))));
  EXPECT_EQ(rig.out.text, "");
  EXPECT_TRUE(Contains(rig.lines, "2 !! in RMC, found 0 comas expected minimum of 11"));
}

// The same stream cut into reads of every size: every sentence is handled
// exactly once, whatever the line ends.
TEST(ScanNmea, EveryReadSizeHandlesEverySentence) {
  const std::vector<std::string> bodies = {kRmc,
                                           kGga,
                                           "GPGSA,A,3,04,09,16,26,07,03,27,02,,,,,1.21,0.94,0.76",
                                           "GPGSV,1,1,02,04,15,092,27,05,20,100,33,1",
                                           "GPVTG,194.17,T,,M,0.09,N,0.17,K,D",
                                           "GPZDA,150119.000,09,03,2022,,",
                                           "PMTK001,604,1"};
  for (const char* end : {"\r\n", "\n", "\r", ""}) {
    std::string stream;
    for (int i = 0; i < 12; ++i) stream += Sentence(bodies[i % bodies.size()], end);
    // A trailing byte completes the last sentence.
    stream += "\r";
    for (size_t chunk = 1; chunk <= 80; ++chunk) {
      SCOPED_TRACE(std::string("end ") +
                   (end[0] == '\r'   ? (end[1] ? "CRLF" : "CR")
                    : end[0] == '\n' ? "LF"
                                     : "none") +
                   " chunk " + std::to_string(chunk));
      NmeaRig rig(2);
      for (size_t at = 0; at < stream.size(); at += chunk) {
        rig.Read(std::string_view(stream).substr(at, chunk));
      }
      EXPECT_EQ(rig.scanner.Stats().sentences, 12u);
      EXPECT_EQ(rig.scanner.Stats().badChecksums, 0u);
      EXPECT_EQ(rig.Texts().utcText, "2022/03/09 15:01:19");
      EXPECT_LE(rig.Held(), 2);  // at most the line end of the last one
    }
  }
}

// On CR LF streams the sentence takes both bytes when they are there, and a
// line feed that comes with the next read waits in front of the next "$".
TEST(ScanNmea, CrLfStreamKeepsItsByteAccounting) {
  const std::string one = Sentence(kGga);
  const std::string two = Sentence(kRmc);
  const std::string stream = one + two;
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    NmeaRig rig(2);
    rig.Read(std::string_view(stream).substr(0, cut));
    if (cut == one.size() - 1) {
      EXPECT_EQ(rig.Held(), 0) << cut;  // CR taken, LF to come
    }
    rig.Read(std::string_view(stream).substr(cut));
    const bool lateLf = cut == one.size() - 1;
    const bool lastLfWaits = cut == stream.size() - 1;
    EXPECT_EQ(rig.scanner.Stats().sentences, 2u) << cut;
    EXPECT_EQ(rig.scanner.Stats().droppedBytes, lateLf ? 1u : 0u) << cut;
    EXPECT_EQ(rig.Buffer(), lastLfWaits ? "\n" : "") << cut;
  }
}

}  // namespace
}  // namespace orlix
