#include "core/gnss/tsip/tsip_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/virtual_clock.h"
#include "support/memory_journal_storage.h"
#include "support/recording_port_writer.h"
#include "support/recording_status_window.h"
#include "support/tsip_report_builder.h"

namespace orlix {
namespace {

using test::Join;
using test::TsipData;
using test::TsipGpsTime;
using test::TsipPrimaryTiming;
using test::TsipReport;
using test::TsipSupplementalTiming;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const Bytes kX35(TsipDecoder::kSetIoOptions.begin(), TsipDecoder::kSetIoOptions.end());
const Bytes kX1F(TsipDecoder::kRequestSoftwareVersion.begin(),
                 TsipDecoder::kRequestSoftwareVersion.end());
const Bytes kX27(TsipDecoder::kRequestSignalLevels.begin(),
                 TsipDecoder::kRequestSignalLevels.end());

// 2016/06/09 00:00:00 UTC, the second named by 345618 s of week 1900 with 18 s offset.
constexpr int64_t kJune9 = 1465430400;

struct TsipRig {
  std::atomic<uint32_t> traceLevel{9};
  std::atomic<uint32_t> journalMaxSize{10240};
  sim::VirtualClock clock{SystemTime{2026, 1, 4, 1, 12, 0, 0, 0}, -60};
  test::MemoryJournalStorage storage;
  Journal journal{storage, clock, traceLevel, journalMaxSize};
  GnssData gnss;
  test::RecordingStatusWindow window;
  test::RecordingPortWriter port;
  TsipStatus status;
  TsipDecoder decoder{journal, clock, gnss, window, port, status};
  // The serial link's receive buffer, which the decoder works on.
  ReceiveBuffer buffer{journal};
  Lines lines;

  TsipRig() {
    journal.SetTap([this](unsigned, std::string_view m) { lines.emplace_back(m); });
    // The I/O options were sent at the link's start: the tests below look at
    // the commands that reports bring.
    status.ioOptionsPending = false;
  }

  bool Feed(const Bytes& bytes) { return decoder.DecodeTsip(bytes); }
  // One read into the receive buffer, stamped `stamp`, and one pass over it.
  bool Pass(const uint8_t* bytes, size_t count, int64_t stamp = 0) {
    buffer.Append(bytes, count, stamp);
    return decoder.Decode(buffer);
  }
  int Held() const { return static_cast<int>(buffer.Size()); }
  Lines TakeLines() { return std::exchange(lines, {}); }
  std::vector<Bytes> TakeWrites() { return std::exchange(port.writes, {}); }
};

// --- The pass -------------------------------------------------------------

TEST(TsipDecoderPass, ConsumesTheWholeBufferAndCarriesReportsOver) {
  TsipRig rig;
  const Bytes report = TsipReport(0x55, Bytes{0x02, 0x02, 0x00, 0x00});
  // First half of the report: no report yet, so no good pass.
  EXPECT_FALSE(rig.Pass(report.data(), 3));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_TRUE(rig.port.writes.empty());
  // The rest completes it on the next pass.
  EXPECT_TRUE(rig.Pass(report.data() + 3, report.size() - 3));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX1F});
}

TEST(TsipDecoderPass, Result) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool result;
  };
  // Only a whole report that the program decodes, with a length it takes,
  // makes a good pass: noise at a wrong speed is full of DLEs and report
  // beginnings.
  const Bytes ioOptions = TsipReport(0x55, Bytes{0x02, 0x02, 0x00, 0x00});
  const Case cases[] = {
      {"nothing", {}, false},
      {"text", {'$', 'G', 'P', 'R', 'M', 'C', ',', '\r', '\n'}, false},
      {"no DLE at all", {0x03, 0x41, 0x00, 0xFF}, false},
      {"trailers only", {0x10, 0x03, 0x10, 0x03}, false},
      {"a report start", {0x10}, false},
      {"DLE NUL", {0x10, 0x00}, false},
      {"most of a report", Bytes(ioOptions.begin(), ioOptions.end() - 1), false},
      {"a whole report", ioOptions, true},
      {"the end of a report and a whole one",
       Join({Bytes(ioOptions.begin() + 3, ioOptions.end()), ioOptions}), true},
      {"I/O options of another length", TsipReport(0x55, Bytes{}), false},
      {"a report the program does not use", TsipReport(0x5C, Bytes(24, 0x01)), false},
      {"a super-packet sub-code it does not use", TsipReport(0x8F, Bytes{0xA7, 0, 0}), false},
      {"GPS time", TsipGpsTime(345618.0f, 1900, 18.0f), true},
      {"GPS time without a time", TsipGpsTime(-1.0f, 1900, 18.0f), true},
      {"GPS time one byte short", TsipReport(0x41, Bytes(9, 0x41)), false},
      {"health", TsipReport(0x46, Bytes{0x00, 0x00}), true},
      {"health too long", TsipReport(0x46, Bytes{0x00, 0x00, 0x00}), false},
      {"no signal levels", TsipReport(0x47, Bytes{0x00}), true},
      {"signal levels short", TsipReport(0x47, Bytes{0x01, 0x05}), false},
      {"position", TsipReport(0x4A, Bytes(20, 0x00)), true},
      {"position short", TsipReport(0x4A, Bytes(19, 0x00)), false},
      {"primary timing", TsipReport(0x8F, Bytes(17, 0xAB)), true},
      {"primary timing short", TsipReport(0x8F, Bytes(16, 0xAB)), false},
      {"supplemental timing", TsipReport(0x8F, Bytes(68, 0xAC)), true},
      {"supplemental timing long", TsipReport(0x8F, Bytes(69, 0xAC)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipRig rig;
    EXPECT_EQ(rig.Feed(c.bytes), c.result);
  }
}

TEST(TsipDecoderPass, CountsReportsTimesUnusedReportsAndDroppedBytes) {
  const Bytes time = TsipGpsTime(345618.0f, 1900, 18.0f);
  const Bytes noTime = TsipGpsTime(-1.0f, 1900, 18.0f);
  const Bytes unknown = TsipReport(0x5C, Bytes{0x01, 0x10, 0x02});
  const Bytes other8F = TsipReport(0x8F, Bytes{0xA7, 0x00});
  // A report cut short by the next: its DLE, identifier and two data bytes
  // are lost. The lone DLE and the byte after it begin the next report, whose
  // identifier the frame takes from the byte after those: the report without
  // a time that follows comes out as one of an unknown code.
  const Bytes cut{0x10, 0x46, 0x00, 0x00};
  const Bytes stray{0x55, 0x10, 0x03, 0x00};
  const Bytes all = Join({stray, time, cut, noTime, unknown, other8F, Bytes{0x10, 0x41}});
  // The same counts however the bytes are split into passes.
  for (size_t chunk : {size_t{1}, size_t{7}, all.size()}) {
    TsipRig r;
    for (size_t at = 0; at < all.size(); at += chunk) {
      r.Feed(Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                   all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + chunk))));
    }
    const TsipDecodeStats& stats = r.decoder.Stats();
    EXPECT_EQ(stats.reports, 4u) << chunk;
    EXPECT_EQ(stats.timeValid, 1u) << chunk;
    EXPECT_EQ(stats.unused, 3u) << chunk;
    EXPECT_EQ(stats.droppedBytes, stray.size() + cut.size()) << chunk;
  }
}

TEST(TsipDecoderPass, RefreshesLastGoodDataTickOnGoodPassesOnly) {
  TsipRig rig;
  rig.gnss.lastGoodDataTick = 1;
  rig.clock.Advance(5'000'000);
  rig.Feed({'x', 0x10, 0x03, 'y'});
  rig.Feed({});
  EXPECT_EQ(rig.gnss.lastGoodDataTick.load(), 1u);
  rig.Feed(TsipReport(0x46, Bytes{0x00, 0x00}));
  EXPECT_EQ(rig.gnss.lastGoodDataTick.load(), 5000u);
  rig.clock.Advance(1'000'000);
  rig.Feed({0x10, 0x41, 0x00});
  EXPECT_EQ(rig.gnss.lastGoodDataTick.load(), 5000u);
}

// A time is stored with the stamp of the read that brought the report's
// first DLE, however the report is spread over the reads; a lone DLE that
// cuts the report before it short is where the next one starts.
TEST(TsipDecoderPass, TimeCarriesTheStampOfTheReadWithTheFirstDle) {
  const Bytes time = TsipGpsTime(345618.0f, 1900, 18.0f);
  const Bytes cut = {0x10, 0x8F, 0xAB, 0x01, 0x02, 0x10};  // ends in a lone DLE
  struct Case {
    const char* name;
    std::vector<Bytes> reads;  // stamped 100, 200, 300, ...
    int64_t stamp;
  };
  const Case cases[] = {
      {"one read", {time}, 100},
      {"DLE alone in the first read",
       {Bytes(time.begin(), time.begin() + 1), Bytes(time.begin() + 1, time.end())},
       100},
      {"over three reads",
       {Bytes{0x00}, Bytes(time.begin(), time.begin() + 4), Bytes(time.begin() + 4, time.end())},
       200},
      {"after a report cut short by a lone DLE at the end of a read",
       {cut, Join({Bytes{0xFF}, Bytes(time.begin() + 1, time.end())})},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipRig rig;
    int64_t stamp = 100;
    for (const Bytes& read : c.reads) {
      rig.Pass(read.data(), read.size(), stamp);
      stamp += 100;
    }
    EXPECT_EQ(rig.decoder.Stats().timeValid, 1u);
    EXPECT_EQ(rig.gnss.timeArrivalCount, c.stamp);
  }
}

TEST(TsipDecoderPass, BadLengthsAreClamped) {
  TsipRig rig;
  const Bytes report = TsipReport(0x55, Bytes{0x02, 0x02, 0x00, 0x00});
  // Nothing held: an empty pass.
  EXPECT_FALSE(rig.decoder.Decode(rig.buffer));
  EXPECT_EQ(rig.Held(), 0);
  // More than the buffer holds: only the buffer is read.
  Bytes more = report;
  more.resize(5000, 0x00);
  EXPECT_TRUE(rig.Pass(more.data(), more.size()));
  EXPECT_EQ(rig.Held(), 0);
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX1F});
}

TEST(TsipDecoderPass, IoOptionsAreSentUntilTheySucceed) {
  TsipRig rig;
  rig.status.Reset();
  rig.port.failCode = 5;
  rig.Feed({});
  EXPECT_EQ(rig.TakeLines(), Lines{"Sending TSIP x35 failed cause 5"});
  EXPECT_TRUE(rig.status.ioOptionsPending);
  rig.port.failCode = 0;
  rig.Feed({});
  rig.Feed({});
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX35});  // once, then no more
  EXPECT_FALSE(rig.status.ioOptionsPending);
  EXPECT_TRUE(rig.TakeLines().empty());
}

TEST(TsipDecoderPass, CommandFailuresAreJournalled) {
  TsipRig rig;
  rig.port.failCode = 31;
  rig.Feed(Join({TsipReport(0x55, Bytes{}), TsipGpsTime(345618.0f, 1900, 18.0f)}));
  const Lines lines = rig.TakeLines();
  EXPECT_EQ(lines.front(), "Sending TSIP x1F failed cause 31");
  EXPECT_EQ(lines.back(), "Sending TSIP x27 failed cause 31");
  EXPECT_TRUE(rig.gnss.timeReceived);  // the report itself still counts
}

// --- 0x41 GPS time ------------------------------------------------------------

TEST(TsipGpsTimeReport, SetsTheTimeTextsAndAsksForLevels) {
  TsipRig rig;
  rig.gnss.receiverSilent = true;
  EXPECT_TRUE(rig.Feed(TsipGpsTime(345618.0f, 1900, 18.0f)));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2016, 6, 4, 9, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.gnss.timeReceived);
  EXPECT_FALSE(rig.gnss.receiverSilent);
  EXPECT_FLOAT_EQ(rig.decoder.UtcOffset(), 18.0f);
  const GnssTexts texts = rig.gnss.Snapshot();
  EXPECT_EQ(texts.utcText, "2016/06/09 00:00:00");
  EXPECT_EQ(texts.localTimeText, "2016/06/09 01:00:00");  // one hour east of UTC
  EXPECT_EQ(rig.TakeLines(), (Lines{"code x41 lg 10 ToW 345618 UTC off 18 week 1900",
                                    "GNSS hour '2016/06/09 00:00:00'"}));
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX27});
  EXPECT_EQ(rig.window.gnssUpdates, 1);
  EXPECT_TRUE(rig.gnss.satLinesReady);
}

TEST(TsipGpsTimeReport, ReportsThatNameNoTimeLeaveTheTimeAlone) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool cleared;  // timeReceived cleared (the report was read at all)
  };
  const Case cases[] = {
      {"time of week 0", TsipGpsTime(0.0f, 1900, 18.0f), true},
      {"time of week -1", TsipGpsTime(-1.0f, 1900, 18.0f), true},
      {"time of week NaN", TsipGpsTime(kNaN, 1900, 18.0f), true},
      {"time of week infinite", TsipGpsTime(kInf, 1900, 18.0f), true},
      {"time of week 604800 + offset", TsipGpsTime(604818.0f, 1900, 18.0f), true},
      {"time of week far beyond", TsipGpsTime(9e9f, 1900, 18.0f), true},
      {"s of -1", TsipGpsTime(17.0f, 1900, 18.0f), true},
      {"offset NaN", TsipGpsTime(1000.0f, 1900, kNaN), true},
      {"offset infinite", TsipGpsTime(1000.0f, 1900, -kInf), true},
      {"negative week", TsipGpsTime(1000.0f, -5, 18.0f), true},
      {"most negative week", TsipGpsTime(1000.0f, -32768, 18.0f), true},
      {"length 9", TsipReport(0x41, Bytes(9, 0x41)), false},
      {"length 11", TsipReport(0x41, Bytes(11, 0x41)), false},
      {"length 0", TsipReport(0x41, Bytes{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipRig rig;
    const SystemTime before{2020, 2, 6, 14, 1, 2, 3, 0};
    rig.gnss.utcTime = before;
    rig.gnss.timeReceived = true;
    rig.Feed(c.bytes);
    EXPECT_EQ(rig.gnss.utcTime, before);
    EXPECT_EQ(rig.gnss.timeReceived, !c.cleared);
    EXPECT_TRUE(rig.port.writes.empty());
    EXPECT_EQ(rig.window.gnssUpdates, 0);
    EXPECT_TRUE(rig.gnss.Snapshot().utcText.empty());
  }
}

TEST(TsipGpsTimeReport, WeeksFarAheadGiveTheDateTheyName) {
  TsipRig rig;
  rig.Feed(TsipGpsTime(18.0f, 32767, 18.0f));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2608, 1, 0, 3, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.gnss.timeReceived);
  // Week 0 (1980) is also taken as received: no rollover guessing.
  rig.Feed(TsipGpsTime(86418.0f, 0, 18.0f));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{1980, 1, 1, 7, 0, 0, 0, 0}));
}

TEST(TsipGpsTimeReport, TextsWaitWhileTheWindowRebuilds) {
  TsipRig rig;
  rig.gnss.satLinesReady = false;
  rig.Feed(TsipGpsTime(345618.0f, 1900, 18.0f));
  EXPECT_TRUE(rig.gnss.timeReceived);
  EXPECT_TRUE(rig.gnss.Snapshot().utcText.empty());
  EXPECT_EQ(rig.window.gnssUpdates, 0);
  EXPECT_FALSE(rig.gnss.satLinesReady);  // not ours to set
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX27});
}

TEST(TsipGpsTimeReport, NoWindowNoNotification) {
  TsipRig rig;
  rig.window.exists = false;
  rig.Feed(TsipGpsTime(345618.0f, 1900, 18.0f));
  EXPECT_EQ(rig.window.gnssUpdates, 0);
  EXPECT_EQ(rig.gnss.Snapshot().utcText, "2016/06/09 00:00:00");
}

// --- 0x46 receiver health -----------------------------------------------------

TEST(TsipHealthReport, StatusBytes) {
  enum Effect { kValid, kNoTime, kAlive, kIgnored };
  struct Case {
    Bytes data;
    Effect effect;
    bool antennaFault;  // bit 0x10 of status byte 1
  };
  const Case cases[] = {
      {{0x00, 0x00}, kValid, false},         {{0x09, 0x00}, kValid, false},
      {{0x0A, 0x00}, kValid, false},         {{0x0B, 0x00}, kValid, false},
      {{0xBB, 0x00}, kValid, false},  // time fixes of a timing receiver
      {{0x01, 0x00}, kNoTime, false},        {{0x02, 0x00}, kNoTime, false},
      {{0x0C, 0x00}, kNoTime, false},        {{0x08, 0x00}, kAlive, false},
      {{0xFF, 0xEF}, kAlive, false},         {{0x00, 0x10}, kValid, true},
      {{0x08, 0xFF}, kAlive, true},          {{0x00}, kIgnored, false},
      {{0x01, 0x00, 0x00}, kIgnored, false}, {{}, kIgnored, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    TsipRig rig;
    rig.gnss.receiverSilent = true;
    rig.gnss.timeValid = false;
    rig.Feed(TsipReport(0x46, c.data));

    // Silent: the pulses name no second, and the pulse handling starts over
    // at the next one.
    const bool silent = c.effect == kNoTime || c.effect == kIgnored || c.antennaFault;
    EXPECT_EQ(rig.gnss.receiverSilent, silent);
    EXPECT_EQ(rig.gnss.timeValid, c.effect == kValid);
    if (c.effect == kIgnored) {
      EXPECT_TRUE(rig.lines.empty());
    }
  }
}

TEST(TsipHealthReport, NoTimeGatesTheNextPulse) {
  // After a health report without GPS time the pulse handling must stop at
  // its gate (receiverSilent set or timeValid clear) with its counts at 0.
  TsipRig rig;
  rig.Feed(TsipReport(0x46, Bytes{0x00, 0x00}));
  rig.Feed(TsipGpsTime(345618.0f, 1900, 18.0f));
  ASSERT_TRUE(rig.gnss.timeValid);
  ASSERT_FALSE(rig.gnss.receiverSilent);
  rig.TakeLines();

  rig.Feed(TsipReport(0x46, Bytes{0x01, 0x00}));
  EXPECT_TRUE(rig.gnss.receiverSilent);
  EXPECT_FALSE(rig.gnss.timeValid);
  EXPECT_EQ(rig.TakeLines(), Lines{"code x46 lg 2 status 0 x1 status 1 x0"});
}

// --- 0x47 signal levels, 0x6D satellite selection -----------------------------

TEST(TsipSatelliteReports, LevelsAndUsedSatellitesMakeTheLines) {
  TsipRig rig;
  rig.Feed(TsipReport(
      0x6D, TsipData().U8(0x44).F32(1.5f).F32(0.9f).F32(1.2f).F32(0.8f).Bytes({12, 5, 30, 2})));
  EXPECT_EQ(rig.gnss.usedSatIds, (std::vector<int32_t>{12, 5, 30, 2}));
  EXPECT_EQ(rig.gnss.usedSatTalkers, (std::vector<int32_t>{'P', 'P', 'P', 'P'}));
  EXPECT_EQ(rig.TakeLines(), (Lines{"code x6d lg 21 dim 4 nb sat. 4", "DisplaySat 0 (fix 4)"}));

  rig.Feed(TsipReport(0x47, TsipData()
                                .U8(4)
                                .U8(12)
                                .F32(45.0f)
                                .U8(7)
                                .F32(0.0f)
                                .U8(5)
                                .F32(-1.0f)
                                .U8(16)  // a DLE in the data, stuffed on the line
                                .F32(38.25f)));
  EXPECT_EQ(rig.gnss.satIds, (std::vector<int32_t>{12, 7, 5, 16}));
  EXPECT_EQ(rig.gnss.satLevels, (std::vector<float>{45.0f, 0.0f, -1.0f, 38.25f}));
  EXPECT_EQ(rig.gnss.satTalkers, (std::vector<int32_t>{'P', 'P', 'P', 'P'}));
  const GnssTexts texts = rig.gnss.Snapshot();
  EXPECT_EQ(texts.satLineCount, 4);
  EXPECT_EQ(texts.satLines[0], " G12\t45.00");
  EXPECT_EQ(texts.satLines[1], "(G7)\t0.00");
  EXPECT_EQ(texts.satLines[2], " G5\t-.--");
  EXPECT_EQ(texts.satLines[3], "(G16)\t38.25");
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"code x47 (signal level) lg 21 4 sat", "DisplaySat 4 (fix 4)"}));
  EXPECT_EQ(rig.window.gnssUpdates, 2);
}

TEST(TsipSatelliteReports, WrongLengths) {
  // Signal levels: the list empties whenever the count and length disagree.
  for (size_t length : {0, 1, 5, 7, 12}) {
    SCOPED_TRACE(length);
    TsipRig rig;
    rig.gnss.satIds = {1, 2};
    rig.gnss.satLevels = {30, 40};
    rig.gnss.satTalkers = {'P', 'P'};
    Bytes data(length, 0x01);
    if (!data.empty()) data[0] = 2;  // two satellites would need 11 bytes
    rig.Feed(TsipReport(0x47, data));
    EXPECT_TRUE(rig.gnss.satIds.empty());
    EXPECT_TRUE(rig.gnss.satLevels.empty());
    EXPECT_TRUE(rig.gnss.satTalkers.empty());
    EXPECT_EQ(rig.gnss.Snapshot().satLineCount, 0);
  }
  // Satellite selection: skipped, the used list stays.
  struct Case {
    uint8_t first;
    size_t length;
  };
  for (const Case c : {Case{0x44, 20}, Case{0x44, 22}, Case{0x93, 26}, Case{0xF3, 32},
                       Case{0x00, 0}, Case{0x00, 16}}) {
    SCOPED_TRACE(testing::Message() << int{c.first} << " " << c.length);
    TsipRig rig;
    rig.gnss.usedSatIds = {9};
    rig.gnss.usedSatTalkers = {'P'};
    Bytes data(c.length, 0x01);
    if (!data.empty()) data[0] = c.first;
    rig.Feed(TsipReport(0x6D, data));
    EXPECT_EQ(rig.gnss.usedSatIds, std::vector<int32_t>{9});
    EXPECT_TRUE(rig.lines.empty());
  }
}

TEST(TsipSatelliteReports, ThirtySatellitesShowNoLine) {
  TsipRig rig;
  TsipData data;
  data.U8(30);
  for (uint8_t id = 1; id <= 30; ++id) data.U8(id).F32(40.0f);
  rig.Feed(TsipReport(0x47, data));
  EXPECT_EQ(rig.gnss.satIds.size(), 30u);
  EXPECT_EQ(rig.gnss.Snapshot().satLineCount, 0);
  EXPECT_EQ(rig.gnss.Snapshot().satLines[29], "(G30)\t40.00");
}

// --- 0x4A position, 0x8F-20 velocity ------------------------------------------

Bytes Position(float latitudeRad, float longitudeRad, float altitude) {
  return TsipReport(0x4A,
                    TsipData().F32(latitudeRad).F32(longitudeRad).F32(altitude).F32(0).F32(0));
}

Bytes Fix8F20(int16_t ve, int16_t vn, int16_t vu, uint8_t satellites) {
  TsipData d;
  d.U8(0x20).U8(0).I16(ve).I16(vn).I16(vu);
  d.U32(45296789).I32(0).U32(0).I32(0);
  d.U8(0).U8(0).U8(1).U8(0).U8(satellites).U8(0).I16(1900);
  d.Fill(24, 0);
  return TsipReport(0x8F, d);
}

TEST(TsipPositionReport, TextsAndSpeed) {
  TsipRig rig;
  rig.Feed(Fix8F20(150, 200, 0, 6));  // 3 m/s east, 4 m/s north
  EXPECT_EQ(rig.TakeLines(), Lines{"Speed: at UTC 12:34:56.79 3.000 E 4.000 N 0.000 U (m/s)"});
  EXPECT_DOUBLE_EQ(rig.decoder.Velocity()[1], 4.0);

  rig.gnss.receiverSilent = true;
  // 48.1173 N, 11.5 W, 519.7 m
  rig.Feed(Position(static_cast<float>(48.1173 / 57.29578), static_cast<float>(-11.5 / 57.29578),
                    519.7f));
  EXPECT_FALSE(rig.gnss.receiverSilent);
  const GnssTexts texts = rig.gnss.Snapshot();
  EXPECT_EQ(texts.latitudeText, "+48\xB0 07' 2.28\"");
  EXPECT_EQ(texts.longitudeText, "-11\xB0 30' 0.00\"");
  EXPECT_EQ(texts.altitudeText, "519");
  EXPECT_EQ(texts.speedText, "5.00 m/s");
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"code x4a lg 20 lon -11\xB0 30' 0.00\" lat +48\xB0 07' 2.28\" alt 519",
                   "code x4a lg 20 Lat +48\xB0 07' 2.28\" Lon -11\xB0 30' 0.00\" Alt 519 Speed "
                   "5.000 m/s"}));
  EXPECT_EQ(rig.window.gnssUpdates, 1);
}

TEST(TsipPositionReport, SpeedTexts) {
  struct Case {
    int16_t ve, vn, vu;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0, "0.00 m/s"},          {5000, 0, 0, "100.00 m/s"},
      {5001, 0, 0, "100.0 m/s"},  // 100.02 m/s
      {15000, 20000, 0, "500.0 m/s"}, {32767, 32767, 32767, "1.14 km/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TsipRig rig;
    rig.Feed(Fix8F20(c.ve, c.vn, c.vu, 4));
    rig.Feed(Position(0.5f, 0.5f, 10.0f));
    EXPECT_EQ(rig.gnss.Snapshot().speedText, c.text);
  }
}

TEST(TsipPositionReport, ImpossibleValuesGiveEmptyTexts) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool shortReport;
  };
  const Case cases[] = {
      {"short", TsipReport(0x4A, Bytes(12, 0x3F)), true},
      {"empty", TsipReport(0x4A, Bytes{}), true},
      {"NaN", Position(kNaN, kNaN, kNaN), false},
      {"infinite", Position(kInf, -kInf, kInf), false},
      {"out of range", Position(2.0f, 4.0f, 3e9f), false},
      {"huge", Position(3e38f, -3e38f, -3e38f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipRig rig;
    {
      std::lock_guard<std::mutex> hold(rig.gnss.textLock);
      rig.gnss.texts.latitudeText = "old";
      rig.gnss.texts.longitudeText = "old";
      rig.gnss.texts.altitudeText = "old";
    }
    rig.Feed(c.bytes);
    const GnssTexts texts = rig.gnss.Snapshot();
    EXPECT_EQ(texts.latitudeText, "");
    EXPECT_EQ(texts.longitudeText, "");
    EXPECT_EQ(texts.altitudeText, "");
    const Lines lines = rig.TakeLines();
    ASSERT_FALSE(lines.empty());
    if (c.shortReport) {
      EXPECT_EQ(lines[0],
                "rpt_0x4A failed " + std::to_string(c.bytes.size() - 4) + " (expected 20)");
    }
  }
}

TEST(TsipPositionReport, TextsWaitWhileTheWindowRebuilds) {
  TsipRig rig;
  rig.gnss.satLinesReady = false;
  rig.Feed(Position(0.5f, 0.5f, 10.0f));
  EXPECT_EQ(rig.gnss.Snapshot().latitudeText, "");
  EXPECT_FALSE(rig.gnss.satLinesReady);
}

TEST(TsipSuperPacket, SubCodesAndLengths) {
  TsipRig rig;
  rig.Feed(TsipReport(0x8F, Bytes{0xA7, 0x01, 0x02}));
  rig.Feed(TsipReport(0x8F, Bytes{}));
  rig.Feed(TsipReport(0x8F, Bytes(55, 0x20)));  // 0x8F-20 one byte short: skipped
  rig.Feed(TsipReport(0x8F, Bytes(57, 0x20)));
  rig.Feed(TsipReport(0x8F, Bytes(16, 0xAB)));  // timing packets of other lengths: skipped
  rig.Feed(TsipReport(0x8F, Bytes(18, 0xAB)));
  rig.Feed(TsipReport(0x8F, Bytes(67, 0xAC)));
  EXPECT_EQ(rig.TakeLines(), Lines{"0x8F code xa7 ignored"});
  EXPECT_EQ(rig.decoder.Velocity(), (std::array<double, 3>{0, 0, 0}));
  rig.Feed(Fix8F20(-100, 0, 0, 0));  // no satellites: an empty line
  EXPECT_EQ(rig.TakeLines(), Lines{""});
  EXPECT_DOUBLE_EQ(rig.decoder.Velocity()[0], -2.0);
}

// --- 0x8F-AB primary timing, 0x8F-AC supplemental timing -----------------------

// The first primary timing packet of the Resolution SMTx recording:
// 10 8F AB | 00 01 3A CA (time of week 80586 s) | 08 FE (week 2302) |
// 00 12 (GPS-UTC 18 s) | 00 (flags: GPS time, set, UTC offset known) |
// 06 17 16 (22:23:06) 12 02 07 E8 (18 February 2024) | 10 03.
// GPS 2024/02/18 22:23:06 minus 18 s is 22:22:48 UTC.
Bytes SmtxTiming(uint8_t flags, int16_t offset = 18) {
  return TsipPrimaryTiming(80586, 2302, offset, flags, 2024, 2, 18, 22, 23, 6);
}

TEST(TsipTimingReports, FlagCombinations) {
  constexpr const char* kNotSet =
      "Thread[CRF]: the receiver's time is not set from GPS: clock not set";
  constexpr const char* kNoOffset = "Thread[CRF]: GPS time without its UTC offset: clock not set";
  struct Case {
    const char* name;
    Bytes report;
    const char* utc;      // the UTC text it gives, or nullptr
    const char* refusal;  // the line that says why it gives none
  };
  const Case cases[] = {
      {"GPS time", SmtxTiming(0x00), "2024/02/18 22:22:48", nullptr},
      {"UTC time and pulse", TsipPrimaryTiming(80586, 2302, 18, 0x03, 2024, 2, 18, 22, 22, 48),
       "2024/02/18 22:22:48", nullptr},
      {"UTC time, GPS pulse", TsipPrimaryTiming(80586, 2302, 18, 0x01, 2024, 2, 18, 22, 22, 48),
       "2024/02/18 22:22:48", nullptr},
      {"GPS pulse flag alone", SmtxTiming(0x02), "2024/02/18 22:22:48", nullptr},
      {"GPS time across midnight", TsipPrimaryTiming(0, 2302, 18, 0x00, 2024, 2, 18, 0, 0, 10),
       "2024/02/17 23:59:52", nullptr},
      {"inserted second in UTC", TsipPrimaryTiming(0, 1930, 18, 0x03, 2016, 12, 31, 23, 59, 60),
       "2016/12/31 23:59:60", nullptr},
      {"time not set, GPS", SmtxTiming(0x04), nullptr, kNotSet},
      {"time not set, UTC", SmtxTiming(0x07), nullptr, kNotSet},
      {"time not set and no UTC offset", SmtxTiming(0x0C), nullptr, kNotSet},
      {"time entered by hand", SmtxTiming(0x10), nullptr, kNotSet},
      {"no UTC offset, GPS", SmtxTiming(0x08), nullptr, kNoOffset},
      {"no UTC offset, UTC", SmtxTiming(0x0B), nullptr, kNoOffset},
      {"offset 0 (no almanac)", SmtxTiming(0x00, 0), nullptr, kNoOffset},
      {"offset 0 in UTC", SmtxTiming(0x03, 0), nullptr, kNoOffset},
      {"offset not today's", SmtxTiming(0x00, 13), nullptr, kNoOffset},
      {"second 60 in GPS time", TsipPrimaryTiming(0, 1930, 18, 0x00, 2016, 12, 31, 23, 59, 60),
       nullptr, nullptr},
      {"second 60 on another day", TsipPrimaryTiming(0, 1930, 18, 0x03, 2016, 12, 30, 23, 59, 60),
       nullptr, nullptr},
      {"month 13", TsipPrimaryTiming(80586, 2302, 18, 0x00, 2024, 13, 18, 22, 23, 6), nullptr,
       nullptr},
      {"30 February", TsipPrimaryTiming(80586, 2302, 18, 0x00, 2024, 2, 30, 22, 23, 6), nullptr,
       nullptr},
      {"hour 24", TsipPrimaryTiming(80586, 2302, 18, 0x00, 2024, 2, 18, 24, 0, 6), nullptr,
       nullptr},
      {"year 0", TsipPrimaryTiming(80586, 2302, 18, 0x00, 0, 2, 18, 22, 23, 6), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TsipRig rig;
    const SystemTime before{2020, 2, 6, 14, 1, 2, 3, 0};
    rig.gnss.utcTime = before;
    rig.gnss.timeReceived = true;
    rig.gnss.timeValid = true;
    rig.gnss.receiverSilent = false;
    EXPECT_TRUE(rig.Feed(c.report));  // whatever it says, a receiver is there
    const Lines lines = rig.TakeLines();
    const GnssTexts texts = rig.gnss.Snapshot();
    if (c.utc != nullptr) {
      EXPECT_TRUE(rig.gnss.timeReceived);
      EXPECT_TRUE(rig.gnss.timeValid);
      EXPECT_FALSE(rig.gnss.utcOffsetUnknown);
      EXPECT_EQ(texts.utcText, c.utc);
      char text[64];
      const SystemTime& t = rig.gnss.utcTime;
      std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                    t.wHour, t.wMinute, t.wSecond);
      EXPECT_STREQ(text, c.utc);
      EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX27});
      EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("GNSS hour '") + c.utc + "'"),
                1);
    } else {
      EXPECT_FALSE(rig.gnss.timeReceived);
      EXPECT_EQ(rig.gnss.utcTime, before);
      EXPECT_TRUE(texts.utcText.empty());
      EXPECT_TRUE(rig.port.writes.empty());
      if (c.refusal != nullptr) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.refusal);
      }
      const bool notSet = c.refusal == kNotSet;
      // Not set: as a health report without GPS time, the pulses name no second.
      EXPECT_EQ(rig.gnss.timeValid, !notSet);
      EXPECT_EQ(rig.gnss.receiverSilent, notSet);
      EXPECT_EQ(rig.gnss.utcOffsetUnknown, c.refusal == kNoOffset);
    }
  }
}

TEST(TsipTimingReports, EachRefusalIsSaidOnceWhileItLasts) {
  TsipRig rig;
  rig.traceLevel = 2;
  rig.Feed(Join({SmtxTiming(0x04), SmtxTiming(0x04), SmtxTiming(0x08), SmtxTiming(0x08)}));
  rig.Feed(Join({SmtxTiming(0x00), SmtxTiming(0x08)}));
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"Thread[CRF]: the receiver's time is not set from GPS: clock not set",
                   "Thread[CRF]: GPS time without its UTC offset: clock not set",
                   "Thread[CRF]: GPS time without its UTC offset: clock not set"}));
}

TEST(TsipTimingReports, SupplementalTimingGivesFixStateAndPosition) {
  struct Case {
    uint8_t mode;
    uint16_t critical;
    uint8_t status;
    bool fix3D;
    bool usable;  // the receiver's time may be written
  };
  const Case cases[] = {
      {7, 0, 0x00, true, true},  // overdetermined clock on a surveyed position
      {7, 0, 0x09, true, true},  // one satellite is enough for its time
      {7, 0, 0x0B, true, true},
      {7, 0, 0x08, false, false},       // no usable satellite: its own oscillator
      {7, 0, 0x01, false, false},       // no GPS time yet
      {7, 0, 0x03, false, false},       // PDOP too high
      {7, 0x0001, 0x00, false, false},  // a critical alarm
      {5, 0, 0x0A, true, true},         // reference station
      {4, 0, 0x00, true, true},         // 3-D fixes
      {4, 0, 0x0B, false, true},        // three satellites: time, no 3-D fix
      {0, 0, 0x00, true, true},         // automatic 2-D/3-D, fixing
      {0, 0, 0x0B, false, true},
      {3, 0, 0x00, false, true},  // 2-D
      {1, 0, 0x00, false, true},  // single satellite
      {6, 0, 0x00, false, true},  // clock hold in 2-D
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " status " << int{c.status}
                                    << " critical " << c.critical);
    TsipRig rig;
    rig.gnss.fix3D = !c.fix3D;
    rig.gnss.timeMarkedInvalid = c.usable;
    EXPECT_TRUE(rig.Feed(TsipSupplementalTiming(c.mode, c.critical, c.status, 0.5, 0.5, 10.0)));
    EXPECT_EQ(rig.gnss.fix3D, c.fix3D);
    EXPECT_EQ(rig.gnss.timeMarkedInvalid, !c.usable);
    EXPECT_FALSE(rig.gnss.receiverSilent);
  }

  // The position of the recording: 3F E8 9C D9 2B 22 6C 77 (0.76915 rad, 44.06885 deg),
  // C0 00 F0 4A BF 31 03 B7 (-2.11733 rad, -121.31408 deg), 40 91 4D 80 12 B8 51 EC
  // (1107.4 m).
  TsipRig rig;
  rig.Feed(TsipSupplementalTiming(7, 0, 0x00, std::bit_cast<double>(0x3FE89CD92B226C77ull),
                                  std::bit_cast<double>(0xC000F04ABF3103B7ull),
                                  std::bit_cast<double>(0x40914D8012B851ECull)));
  const GnssTexts texts = rig.gnss.Snapshot();
  EXPECT_EQ(texts.latitudeText, "+44\xB0 04' 7.86\"");
  EXPECT_EQ(texts.longitudeText, "-121\xB0 18' 50.68\"");
  EXPECT_EQ(texts.altitudeText, "1107");
  EXPECT_EQ(rig.TakeLines(), Lines{"code x8f-ac mode 7 status x0 alarms x0 x0 lat +44\xB0 04' "
                                   "7.86\" lon -121\xB0 18' 50.68\" alt 1107"});
  EXPECT_EQ(rig.window.gnssUpdates, 1);
  // While the window rebuilds its lists the texts wait.
  rig.gnss.satLinesReady = false;
  rig.Feed(TsipSupplementalTiming(7, 0, 0x00, 0.1, 0.1, 5.0));
  EXPECT_EQ(rig.gnss.Snapshot().altitudeText, "1107");
}

// --- 0x45, 0x55, others -------------------------------------------------------

TEST(TsipOtherReports, VersionOptionsAndUnknownCodes) {
  TsipRig rig;
  rig.Feed(TsipReport(0x55, Bytes{0x02, 0x00, 0x00, 0x08}));
  EXPECT_EQ(rig.TakeWrites(), std::vector<Bytes>{kX1F});
  rig.Feed(TsipReport(0x45, Bytes{1, 2, 3, 4, 5, 10, 16, 8, 9, 10}));
  EXPECT_EQ(rig.gnss.Snapshot().softwareVersionText, "Nav 1.2 Sig 10.16");
  rig.Feed(TsipReport(0x45, Bytes{7, 7, 7}));  // too short to hold both versions
  EXPECT_EQ(rig.gnss.Snapshot().softwareVersionText, "Nav 1.2 Sig 10.16");
  rig.Feed(TsipReport(0x5C, Bytes{1, 2, 3}));
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"Software version is Nav 1.2 Sig 10.16", "Ignoring Trimble code x5c lg 3"}));
}

// --- Hostile input ------------------------------------------------------------

TEST(TsipHostileInput, EveryCodeWithEveryLength) {
  TsipRig rig;
  rig.traceLevel = 2;
  for (int code = 1; code < 256; ++code) {
    if (code == 0x10 || code == 0x03) continue;
    for (size_t length = 0; length <= 260; ++length) {
      for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
        rig.Feed(TsipReport(static_cast<uint8_t>(code), Bytes(length, fill)));
        ASSERT_EQ(rig.decoder.Frame().state, kTsipIdle);
        const SystemTime& t = rig.gnss.utcTime;
        if (t.wYear != 0) {
          ASSERT_GE(t.wYear, 1980);
          ASSERT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
          ASSERT_TRUE(t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth));
        }
        ASSERT_LE(rig.gnss.Snapshot().satLineCount, 29);
      }
    }
  }
}

TEST(TsipHostileInput, ADleAtEveryPositionGivesTheReportOrNothing) {
  const Bytes good = TsipGpsTime(345618.0f, 1900, 18.0f);
  const SystemTime named{2016, 6, 4, 9, 0, 0, 0, 0};
  for (size_t at = 0; at <= good.size(); ++at) {
    SCOPED_TRACE(at);
    TsipRig rig;
    const SystemTime before{2020, 2, 6, 14, 1, 2, 3, 0};
    rig.gnss.utcTime = before;
    Bytes bytes = good;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 0x10);
    rig.Feed(bytes);
    EXPECT_TRUE(rig.gnss.utcTime == before || rig.gnss.utcTime == named);
    // A DLE out of place may swallow the next report too, but not more.
    rig.Feed(good);
    rig.gnss.utcTime = before;
    rig.Feed(good);
    EXPECT_EQ(rig.gnss.utcTime, named);
    EXPECT_EQ(rig.decoder.Frame().state, kTsipIdle);
  }
}

// --- A real receiver ----------------------------------------------------------

TEST(TsipCapture, TrimbleResolutionSmtx) {
  const std::string path = std::string(ORLIX_CAPTURES_DIR) + "/trimble-smtx-dr.log";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no capture at " << path;
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Header lines start with '#'; the raw bytes follow.
  size_t start = 0;
  while (start < all.size() && all[start] == '#') {
    const size_t end = all.find('\n', start);
    start = end == std::string::npos ? all.size() : end + 1;
  }
  const Bytes bytes(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  ASSERT_GT(bytes.size(), 1000u);

  TsipRig rig;
  rig.traceLevel = 5;
  rig.status.Reset();
  // Reads of 64 bytes, so that reports straddle the passes. (A live link
  // reads a second's burst at once; the recording's runs of tracking
  // reports, 0x5C, which the program does not use, span up to four such
  // reads.)
  int passes = 0, successes = 0, failuresInARow = 0, mostFailuresInARow = 0;
  for (size_t at = 0; at < bytes.size(); at += 64) {
    const size_t n = std::min<size_t>(64, bytes.size() - at);
    const bool good = rig.Pass(bytes.data() + at, n);
    successes += good ? 1 : 0;
    failuresInARow = good ? 0 : failuresInARow + 1;
    mostFailuresInARow = std::max(mostFailuresInARow, failuresInARow);
    ++passes;
    ASSERT_EQ(rig.Held(), 0);
  }
  // Never the six failed passes in a row that end a link.
  EXPECT_LE(mostFailuresInARow, 4);
  EXPECT_GT(successes, passes / 2);
  // The recording holds 38 satellite selections (7 of them with eight
  // satellites), 6 health reports, 38 primary and 38 supplemental timing
  // packets, and 72 reports of codes the program does not use.
  EXPECT_EQ(rig.gnss.usedSatIds, (std::vector<int32_t>{22, 24, 6, 19}));
  int selections = 0, selectionsOf8 = 0, health = 0, ignored8F = 0, ignored = 0, timing = 0;
  std::vector<std::string> times;
  for (const std::string& line : rig.lines) {
    selections += line.rfind("code x6d lg ", 0) == 0;
    selectionsOf8 += line == "code x6d lg 25 dim 5 nb sat. 8";
    health += line.rfind("code x46 lg 2 status 0 x", 0) == 0;
    ignored8F += line.rfind("0x8F code x", 0) == 0;
    ignored +=
        line == "Ignoring Trimble code x5c lg 24" || line == "Ignoring Trimble code x4b lg 3";
    timing += line.rfind("code x8f-ac mode 7 status x", 0) == 0;
    if (line.rfind("GNSS hour '", 0) == 0) times.push_back(line.substr(11, 19));
  }
  EXPECT_EQ(selections, 38);
  EXPECT_EQ(selectionsOf8, 7);
  EXPECT_EQ(health, 6);
  EXPECT_EQ(ignored8F, 0);
  EXPECT_EQ(ignored, 72);
  EXPECT_EQ(timing, 38);
  EXPECT_EQ(rig.decoder.Stats().unused, 72u);
  EXPECT_EQ(rig.decoder.Stats().timeValid, 38u);
  // Every primary timing packet has its time set, the offset known and GPS
  // time in its fields: the first, 10 8F AB 00 01 3A CA 08 FE 00 12 00 06 17
  // 16 12 02 07 E8 10 03, names GPS 2024/02/18 22:23:06 (week 2302, second
  // 80586), 22:22:48 UTC; the 20th, ... 00 01 3A DD 08 FE 00 12 00 19 17 16
  // ..., GPS 22:23:25 (second 80605), 22:23:07 UTC; the last, ... 00 01 3A
  // EF ... 2B 17 16 ..., GPS 22:23:43 (second 80623), 22:23:25 UTC. One a
  // second in between.
  ASSERT_EQ(times.size(), 38u);
  EXPECT_EQ(times[0], "2024/02/18 22:22:48");
  EXPECT_EQ(times[19], "2024/02/18 22:23:07");
  EXPECT_EQ(times[37], "2024/02/18 22:23:25");
  for (size_t i = 0; i < times.size(); ++i) {
    char expected[64];
    const size_t intoHour = 22 * 60 + 48 + i;  // 22:22:48 and i seconds
    std::snprintf(expected, sizeof expected, "2024/02/18 22:%02zu:%02zu", intoHour / 60,
                  intoHour % 60);
    EXPECT_EQ(times[i], expected) << i;
  }
  const GnssTexts texts = rig.gnss.Snapshot();
  EXPECT_EQ(texts.utcText, "2024/02/18 22:23:25");
  EXPECT_EQ(texts.latitudeText, "+44\xB0 04' 7.86\"");
  EXPECT_EQ(texts.longitudeText, "-121\xB0 18' 50.68\"");
  EXPECT_EQ(texts.altitudeText, "1107");
  // The last supplemental packet: overdetermined clock, doing fixes.
  EXPECT_TRUE(rig.gnss.fix3D);
  EXPECT_FALSE(rig.gnss.timeMarkedInvalid);
  const std::vector<Bytes> writes = rig.TakeWrites();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), kX35), 1);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), kX27), 38);
}

}  // namespace
}  // namespace orlix
