// Real receiver recordings through the scanner, cut into reads of several
// sizes. The recordings live beside the repository; without them this skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::LoadCapture;
using test::NmeaRig;

struct Expectation {
  const char* file;
  uint64_t sentences;
  uint64_t rmcValid;
  const char* lastUtc;
  bool m400;
  bool fix3D;
};

TEST(CaptureReplay, EveryRecordingAtEveryReadSize) {
  if (!std::filesystem::is_directory(ORLIX_CAPTURES_DIR)) {
    GTEST_SKIP() << "no recordings at " << ORLIX_CAPTURES_DIR;
  }
  const Expectation expectations[] = {
      {"quectel-L70.log", 115, 16, "2022/03/09 15:01:34", true, true},
      {"mtk-3329.log", 28, 5, "2011/02/21 10:21:31", true, false},
      {"quectelLC79D.log", 682, 30, "2020/11/30 11:51:02", false, true},
      {"nmea-fuzzy-cases.log", 28, 14, "2020/03/18 13:39:00", false, false},  // LF line ends
      {"ublox-neo-m8t.log", 0, 0, "", false, false},                          // binary
      {"trimble-smtx-dr.log", 0, 0, "", false, false},                        // TSIP
  };
  for (const Expectation& e : expectations) {
    const std::string data = LoadCapture(e.file);
    ASSERT_FALSE(data.empty()) << e.file;
    // Reads as large as the whole buffer included: the loop never takes more
    // than the room left, so no size loses a sentence.
    for (size_t chunk : {1, 7, 64, 500, 1024}) {
      SCOPED_TRACE(std::string(e.file) + " chunk " + std::to_string(chunk));
      NmeaRig rig(6);  // every journal line formatted, pointers included
      rig.ReadStream(data, chunk);
      const NmeaScanStats& stats = rig.scanner.Stats();
      EXPECT_EQ(stats.sentences, e.sentences);
      EXPECT_EQ(stats.rmcValid, e.rmcValid);
      EXPECT_EQ(rig.Texts().utcText, e.lastUtc);
      EXPECT_EQ(rig.gnss.m400Identified.load(), e.m400);
      EXPECT_EQ(rig.gnss.fix3D.load(), e.fix3D);
      EXPECT_EQ(stats.badChecksums, 0u);
    }
  }
}

}  // namespace
}  // namespace orlix
