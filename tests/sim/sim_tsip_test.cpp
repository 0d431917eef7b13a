// The TSIP side of the simulated receiver: packets, time, reports, answers.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/gnss/tsip/tsip_fields.h"
#include "core/model/civil_time.h"
#include "platform/sim/sim_receiver.h"
#include "platform/sim/sim_tsip.h"

namespace orlix::sim {
namespace {

using Packets = std::vector<TsipPacketReader::Packet>;

Packets Split(const std::string& bytes) {
  TsipPacketReader reader;
  Packets packets;
  reader.Feed(bytes, packets);
  return packets;
}

std::vector<int> Ids(const Packets& packets) {
  std::vector<int> ids;
  for (const auto& p : packets) ids.push_back(p.id);
  return ids;
}

std::span<const uint8_t> Data(const TsipPacketReader::Packet& p) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data.data()), p.data.size());
}

std::string Received(SimReceiver& receiver, int64_t untilUs) {
  std::vector<SimEvent> events;
  receiver.AdvanceTo(untilUs, events);
  std::string bytes;
  for (const SimEvent& e : events) bytes += e.bytes;
  return bytes;
}

SimReceiverConfig Trimble() {
  SimReceiverConfig config;
  config.protocol = SimProtocol::kTsip;
  config.speed = 9600;
  return config;
}

TEST(SimTsip, PacketsDoubleTheirDlesAndAreReadBackAcrossWrites) {
  // Each DLE (0x10) in the data is sent twice so that only DLE ETX can end a packet: 01 10 02 10
  // becomes 01 10 10 02 10 10, framed as DLE, id, data, DLE ETX, which makes 10 bytes.
  const std::string data("\x01\x10\x02\x10", 4);
  const std::string packet = TsipPacket(0x47, data);
  EXPECT_EQ(packet, std::string("\x10\x47\x01\x10\x10\x02\x10\x10\x10\x03", 10));

  // Stray bytes, a DLE ETX out of step and a packet cut across writes.
  const std::string stream = std::string("\x55\x10\x03", 3) + packet + TsipPacket(0x1F, "");
  // Every cut from 0 to the full length, so either write may be empty. The leading 0x55 and the
  // lone DLE ETX must give no packet whichever side of the cut they fall on.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    TsipPacketReader reader;
    Packets packets;
    reader.Feed(std::string_view(stream).substr(0, cut), packets);
    reader.Feed(std::string_view(stream).substr(cut), packets);
    ASSERT_EQ(Ids(packets), (std::vector<int>{0x47, 0x1F})) << cut;
    EXPECT_EQ(packets[0].data, data) << cut;
    EXPECT_TRUE(packets[1].data.empty()) << cut;
  }
}

TEST(SimTsip, GpsTimeNamesTheUtcSecond) {
  struct Case {
    SystemTime utc;
    int offset;
    int week;
    int64_t secondOfWeek;
  };
  // The fields are year, month, day of week, day, hour, minute, second, ms. For the first case, a
  // Thursday (day 4) at 00:00:00 UTC with offset 18 gives 4 * 86400 + 18 = 345618.
  const Case cases[] = {
      {{2016, 6, 4, 9, 0, 0, 0, 0}, 18, 1900, 345618},
      {{2017, 1, 0, 1, 0, 0, 3, 0}, 18, 1930, 21},
      // The offset moves the last UTC seconds of a week into the next GPS week.
      {{2016, 12, 6, 31, 23, 59, 50, 0}, 18, 1930, 8},
      {{2016, 12, 6, 31, 23, 59, 40, 0}, 18, 1929, 604798},
      {{1980, 1, 0, 6, 0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SimGpsTime gps = GpsTimeOf(c.utc, c.offset);
    EXPECT_EQ(gps.week, c.week) << ToUnixSeconds(c.utc);
    EXPECT_EQ(gps.secondOfWeek, c.secondOfWeek) << ToUnixSeconds(c.utc);
    // And back, as the program reads a time report.
    SystemTime back{};
    if (c.secondOfWeek == 0) continue;  // a time of week of 0 reads as none
    ASSERT_TRUE(GpsTimeToUtc(static_cast<float>(gps.secondOfWeek), gps.week,
                             static_cast<float>(c.offset), back));
    EXPECT_EQ(ToUnixSeconds(back), ToUnixSeconds(c.utc));
  }
}

TEST(SimReceiverTsip, OneSecondOfReports) {
  SimReceiver receiver(Trimble());
  // Health comes every fifth second.
  EXPECT_EQ(Ids(Split(receiver.SentencesFor(0))), (std::vector<int>{0x41, 0x46, 0x8F, 0x4A, 0x6D}));
  // Second 3 is not a multiple of five, so the 0x46 health packet is missing.
  const Packets packets = Split(receiver.SentencesFor(3));
  ASSERT_EQ(Ids(packets), (std::vector<int>{0x41, 0x8F, 0x4A, 0x6D}));

  // 0x41: GPS time of 2034/01/01 00:00:03 UTC.
  const auto time = Data(packets[0]);
  ASSERT_EQ(time.size(), 10u);
  // Time of week 21 is second 3 plus the 18 s offset. The offset is carried again at byte 6.
  EXPECT_EQ(TsipFloat(time, 0), 21.0f);
  EXPECT_EQ(TsipI16(time, 4), 2817);
  EXPECT_EQ(TsipFloat(time, 6), 18.0f);

  // 0x8F-20: the fix as the decoder's own parser reads it.
  ASSERT_EQ(packets[1].data.size(), 56u);
  const TsipFix8F20 fix = ParseTsip8F20(Data(packets[1]));
  EXPECT_NEAR(fix.velocity[0], 0.3, 1e-9);
  EXPECT_NEAR(fix.velocity[1], -0.4, 1e-9);
  // The fix's time of week is in milliseconds: the same 21 s as the 0x41 packet.
  EXPECT_EQ(fix.timeOfWeekMs, 21000u);
  // The parser gives radians, and the test converts them to degrees to compare.
  EXPECT_NEAR(fix.latitude * 180 / 3.141592653589793, 48.1173, 1e-6);
  EXPECT_NEAR(fix.longitude * 180 / 3.141592653589793, 11.516667, 1e-6);
  EXPECT_NEAR(fix.altitude, 545.4, 1e-9);
  EXPECT_EQ(fix.datum, 0);
  EXPECT_EQ(fix.satelliteCount, 4);
  EXPECT_EQ(fix.week, 2817);
  EXPECT_EQ(fix.satIds[3], 12);

  // 0x4A: position in radians and metres.
  const auto position = Data(packets[2]);
  ASSERT_EQ(position.size(), 20u);
  // 57.29578 is 180/pi. The floats only hold the angle to about 1e-4 degrees.
  EXPECT_NEAR(TsipFloat(position, 0) * 57.29578, 48.1173, 1e-4);
  EXPECT_NEAR(TsipFloat(position, 4) * 57.29578, 11.516667, 1e-4);
  EXPECT_FLOAT_EQ(TsipFloat(position, 8), 545.4f);

  // 0x6D: 3-D, four satellites in the fix.
  const auto selection = Data(packets[3]);
  // The packet has 17 fixed bytes and then one byte per satellite id.
  ASSERT_EQ(selection.size(), 17u + 4u);
  EXPECT_EQ(selection[0], 0x44);
  EXPECT_EQ(std::vector<uint8_t>(selection.begin() + 17, selection.end()),
            (std::vector<uint8_t>{4, 5, 9, 12}));
}

TEST(SimReceiverTsip, WithoutTimeOrFix) {
  struct Case {
    bool timeValid;
    bool fix3D;
    uint8_t health;
    uint8_t selection;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {true, false, 0x0B, 0x43, {0x41, 0x46, 0x8F, 0x4A, 0x6D}},
      {false, false, 0x01, 0x00, {0x41, 0x46, 0x6D}},
  };
  for (const Case& c : cases) {
    SimReceiver receiver(Trimble());
    receiver.SetTimeValid(c.timeValid);
    receiver.SetFix3D(c.fix3D);
    const Packets packets = Split(receiver.SentencesFor(0));
    ASSERT_EQ(Ids(packets), c.ids);
    // The time of week is positive only when the receiver has a valid time.
    EXPECT_EQ(TsipFloat(Data(packets[0]), 0) > 0, c.timeValid);
    // Packet 1 is the 0x46 health report in both cases, since second 0 carries health.
    EXPECT_EQ(static_cast<uint8_t>(packets[1].data[0]), c.health);
    EXPECT_EQ(static_cast<uint8_t>(packets.back().data[0]), c.selection);
  }
}

TEST(SimReceiverTsip, AnswersTheCommandsItKnows) {
  struct Case {
    std::string command;
    std::string answer;
  };
  const Case cases[] = {
      {TsipPacket(0x35, std::string("\x22\x01\x00\x40", 4)),
       BuildTsipIoOptions({0x22, 0x01, 0x00, 0x40})},
      {TsipPacket(0x35, ""), BuildTsipIoOptions({0x02, 0x02, 0x00, 0x00})},  // a query
      {TsipPacket(0x1F, ""), BuildTsipSoftwareVersion()},
      {TsipPacket(0x27, ""), BuildTsipSignalLevels(DefaultSatellites())},
      {TsipPacket(0x99, ""), ""},
  };
  for (const Case& c : cases) {
    SimReceiver receiver(Trimble());
    // This drains second 0's reports first, so later reads hold only the answer.
    Received(receiver, 1500000);  // second 0's reports are through
    // Written in two parts; the answer follows 20 ms after the last byte.
    const size_t half = c.command.size() / 2;
    receiver.Receive(std::string_view(c.command).substr(0, half), 1500000);
    receiver.Receive(std::string_view(c.command).substr(half), 1500000);
    // Each byte takes 10 bit times at 9600 baud. For 0x1F, the 4-byte packet splits 2 + 2, so the
    // second part ends at 1500000 + 2 * 10000000 / 9600 = 1502083 us.
    const int64_t written =
        1500000 + static_cast<int64_t>(c.command.size() - half) * 10000000 / 9600;
    EXPECT_EQ(Received(receiver, written + 20000), "");
    EXPECT_EQ(Received(receiver, 1990000), c.answer);
    // The unknown id 0x99 is neither answered nor recorded among the commands.
    EXPECT_EQ(receiver.Commands().size(), c.answer.empty() ? 0u : 1u);
  }
  // The answer to x1F comes after the reports already on the line.
  SimReceiver receiver(Trimble());
  const std::string reports = receiver.SentencesFor(0);
  // At 1.07 s second 0's reports are still being sent, and the answer queues behind them instead
  // of cutting in.
  receiver.Receive(TsipPacket(0x1F, ""), 1070000);
  EXPECT_EQ(Received(receiver, 1990000), reports + BuildTsipSoftwareVersion());
}

TEST(SimReceiverTsip, NmeaReceiverAndWrongSpeedUnderstandNothing) {
  SimReceiver nmea;
  nmea.Receive(TsipPacket(0x1F, ""), 500000);
  EXPECT_TRUE(nmea.Commands().empty());

  SimReceiver receiver(Trimble());
  // The port now runs six times faster than the receiver's 9600 baud.
  receiver.SetPortSpeed(57600);
  receiver.Receive(TsipPacket(0x1F, ""), 500000);
  EXPECT_TRUE(receiver.Commands().empty());
  const std::string reports = receiver.SentencesFor(0);
  const std::string seen = Received(receiver, 1900000);
  // Each bit at the slow speed is read as six bits at the fast one. Seen bytes therefore scale by
  // 57600 / 9600 = 6.
  EXPECT_EQ(seen.size(), reports.size() * 57600 / 9600);
  // Read at the wrong speed, not even the first packet's opening bytes come through intact.
  EXPECT_EQ(seen.find(reports.substr(0, 6)), std::string::npos);
}

TEST(SimReceiver, MisnamedSecondOnDemand) {
  SimReceiver trimble(Trimble());
  SimReceiver nmea;
  // Second 5 is named one second late for TSIP and two seconds early for NMEA.
  trimble.MisnameSecond(5, 1);
  nmea.MisnameSecond(5, -2);
  // Second 5 named as 6, plus the 18 s offset, gives a time of week of 24.
  EXPECT_EQ(TsipFloat(Data(Split(trimble.SentencesFor(5))[0]), 0), 18.0f + 6);
  // The true second 6 also reads 24, so two reports in a row name the same second.
  EXPECT_EQ(TsipFloat(Data(Split(trimble.SentencesFor(6))[0]), 0), 18.0f + 6);
  // The NMEA receiver names second 5 as second 3.
  EXPECT_EQ(nmea.SentencesFor(5).substr(0, 17), "$GPRMC,000003.00,");
}

}  // namespace
}  // namespace orlix::sim
