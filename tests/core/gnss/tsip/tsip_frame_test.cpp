#include "core/gnss/tsip/tsip_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tsip_report_builder.h"

namespace orlix {
namespace {

using test::TsipReport;

struct Report {
  uint8_t code;
  std::vector<uint8_t> data;
  friend bool operator==(const Report&, const Report&) = default;
};

// Feeds the bytes one at a time, as any split across reads would, and
// collects the completed reports.
std::vector<Report> Frame(TsipFrame& frame, const std::vector<uint8_t>& bytes) {
  std::vector<Report> reports;
  for (uint8_t b : bytes) {
    if (frame.Feed(b) == kTsipComplete) {
      reports.push_back({frame.code, std::vector<uint8_t>(frame.data.begin(),
                                                          frame.data.begin() + frame.length)});
      frame.Reset();
    }
    EXPECT_LE(frame.length, TsipFrame::kCapacity);
  }
  return reports;
}

TEST(TsipFrame, StuffedDleInDataBecomesOneByte) {
  TsipFrame frame;
  const std::vector<uint8_t> bytes{0x10, 0x41, 0x01, 0x10, 0x10, 0x02, 0x10, 0x03};
  EXPECT_EQ(Frame(frame, bytes), (std::vector<Report>{{0x41, {0x01, 0x10, 0x02}}}));
  EXPECT_EQ(frame.state, kTsipIdle);
}

TEST(TsipFrame, StreamsOfReports) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<Report> reports;
    uint8_t finalState;
  };
  const Case cases[] = {
      {"one report", {0x10, 0x55, 0x01, 0x02, 0x10, 0x03}, {{0x55, {0x01, 0x02}}}, kTsipIdle},
      {"back to back",
       {0x10, 0x46, 0x00, 0x00, 0x10, 0x03, 0x10, 0x55, 0x10, 0x03},
       {{0x46, {0x00, 0x00}}, {0x55, {}}},
       kTsipIdle},
      {"noise before the start",
       {0x41, 0x03, 0xFF, 0x10, 0x55, 0x07, 0x10, 0x03},
       {{0x55, {0x07}}},
       kTsipIdle},
      {"a trailer alone is nothing", {0x10, 0x03, 0x10, 0x03}, {}, kTsipIdle},
      {"DLE then 0x00 is nothing", {0x10, 0x00, 0x55, 0x10, 0x03}, {}, kTsipIdle},
      {"DLE DLE at the start is nothing", {0x10, 0x10, 0x55, 0x10, 0x03}, {}, kTsipIdle},
      // A lone DLE inside data starts a new report whose identifier is the
      // byte after the one that follows the DLE.
      {"lone DLE in data restarts",
       {0x10, 0x41, 0x01, 0x02, 0x10, 0x55, 0x46, 0x07, 0x10, 0x03},
       {{0x46, {0x07}}},
       kTsipIdle},
      {"unfinished report", {0x10, 0x8F, 0x20, 0x01}, {}, kTsipInData},
      {"unfinished after DLE", {0x10, 0x8F, 0x20, 0x10}, {}, kTsipDleInData},
      {"only a start", {0x10}, {}, kTsipDleAtStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipFrame frame;
    EXPECT_EQ(Frame(frame, c.bytes), c.reports);
    EXPECT_EQ(frame.state, c.finalState);
  }
}

TEST(TsipFrame, LengthLimit) {
  // 256 data bytes are a report; one more drops it, and the rest of the
  // oversized report leaves the decoder idle.
  TsipFrame full;
  EXPECT_EQ(Frame(full, TsipReport(0x47, std::vector<uint8_t>(256, 0x20))).size(), 1u);

  TsipFrame frame;
  EXPECT_TRUE(Frame(frame, TsipReport(0x47, std::vector<uint8_t>(257, 0x20))).empty());
  EXPECT_EQ(frame.state, kTsipIdle);

  // 300 bytes with stuffed DLEs near the end: still nothing written beyond
  // the buffer (ASan watches), and idle afterwards.
  std::vector<uint8_t> data(300, 0x20);
  data[255] = 0x10;
  data[256] = 0x10;
  TsipFrame big;
  EXPECT_TRUE(Frame(big, TsipReport(0x41, data)).empty());
  EXPECT_EQ(big.state, kTsipIdle);
  EXPECT_EQ(big.length, 0);
  // And the next report is framed normally.
  EXPECT_EQ(Frame(big, TsipReport(0x55, std::vector<uint8_t>{})),
            (std::vector<Report>{{0x55, {}}}));
}

TEST(TsipFrame, EndlessDlesNeverCompleteOrOverflow) {
  TsipFrame frame;
  EXPECT_TRUE(Frame(frame, std::vector<uint8_t>(5000, 0x10)).empty());
  // A report whose data is all stuffed DLEs, longer than the buffer.
  EXPECT_TRUE(Frame(frame, TsipReport(0x41, std::vector<uint8_t>(400, 0x10))).empty());
  EXPECT_EQ(frame.state, kTsipIdle);
}

}  // namespace
}  // namespace orlix
