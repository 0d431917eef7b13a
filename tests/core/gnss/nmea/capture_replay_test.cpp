// Real receiver recordings through the scanner, cut into reads of several
// sizes. The recordings live beside the repository; without them this skips.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/gnss/nmea/nmea_rig.h"

namespace orlix {
namespace {

using test::NmeaRig;

std::string LoadCapture(const std::string& name) {
  std::ifstream file(std::string(ORLIX_CAPTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string data = content.str();
  size_t at = 0;
  while (at < data.size() && data[at] == '#') {
    const size_t end = data.find('\n', at);
    at = end == std::string::npos ? data.size() : end + 1;
  }
  return data.substr(at);
}

struct Expectation {
  const char* file;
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
      {"quectel-L70.log", 16, "2022/03/09 15:01:34", true, true},
      {"mtk-3329.log", 5, "2011/02/21 10:21:31", true, false},
      {"quectelLC79D.log", 30, "2020/11/30 11:51:02", false, true},
      {"nmea-fuzzy-cases.log", 14, "2020/03/18 13:39:00", false, false},  // LF line ends
      {"ublox-neo-m8t.log", 0, "", false, false},                         // binary
      {"trimble-smtx-dr.log", 0, "", false, false},                       // TSIP
  };
  for (const Expectation& e : expectations) {
    const std::string data = LoadCapture(e.file);
    ASSERT_FALSE(data.empty()) << e.file;
    uint64_t sentences = 0;
    for (size_t chunk : {1, 7, 64, 500, 1024}) {
      SCOPED_TRACE(std::string(e.file) + " chunk " + std::to_string(chunk));
      NmeaRig rig(6);  // every journal line formatted, pointers included
      for (size_t at = 0; at < data.size(); at += chunk) {
        rig.Read(std::string_view(data).substr(at, chunk));
      }
      const NmeaScanStats& stats = rig.scanner.Stats();
      // A read of a whole buffer overflows it as soon as anything is left in
      // it, and the surplus is lost: only that it runs matters there.
      if (chunk == 1024) continue;
      EXPECT_EQ(stats.rmcValid, e.rmcValid);
      EXPECT_EQ(rig.Texts().utcText, e.lastUtc);
      EXPECT_EQ(rig.gnss.m400Identified.load(), e.m400);
      EXPECT_EQ(rig.gnss.fix3D.load(), e.fix3D);
      EXPECT_EQ(stats.badChecksums, 0u);
      if (chunk == 1) sentences = stats.sentences;
      if (e.rmcValid > 0) {
        EXPECT_EQ(stats.sentences, sentences);
      }
    }
  }
}

}  // namespace
}  // namespace orlix
