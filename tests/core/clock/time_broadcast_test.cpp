/*
 * Tests how TimeBroadcast turns a second into a datagram, logs opening and closing its socket, and
 * reports send failures, all through the PulseRig's sender fake and the journal lines it collects.
 * Each test reads the lines with TakeLines, which also empties them, so later checks see only new
 * lines. The last test drives the whole pulse path, where Broadcast set to 0 is noticed at the
 * first used pulse.
 */
#include "core/clock/time_broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pulse_rig.h"

namespace orlix {
namespace {

using test::PulseRig;
using Lines = std::vector<std::string>;
using OpenResult = DatagramSender::OpenResult;

const SystemTime kNewYear{2017, 1, 0, 1, 0, 0, 0, 0};

TEST(TimeBroadcast, DatagramIsThe29ByteTextOfTheSecond) {
  PulseRig rig;
  rig.broadcast.Send(kNewYear);
  rig.broadcast.Send(SystemTime{2024, 2, 4, 29, 13, 7, 9, 0});
  EXPECT_EQ(rig.sender.datagrams,
            (Lines{"2017/01/01 00:00:00.000 (UTC)", "2024/02/29 13:07:09.000 (UTC)"}));
  // 10 date characters, a space, 12 for the time and 6 for " (UTC)" make 29.
  EXPECT_EQ(rig.sender.datagrams[0].size(), 29u);
  EXPECT_TRUE(rig.TakeLines().empty());
}

TEST(TimeBroadcast, SocketSetUpAndCleanUpLines) {
  struct Case {
    OpenResult result;
    uint32_t traceLevel;
    Lines openLines;
    bool ready;
  };
  const Case cases[] = {
      // The settings are not read yet when the socket is made: the success
      // line comes whatever the trace level.
      {OpenResult::kOk, 0, {"2|---: Broadcast socket created"}, true},
      {OpenResult::kStartupFailed, 2, {}, false},
      {OpenResult::kSocketFailed, 2, {"2|---: Broadcast socket cleaned"}, false},
      {OpenResult::kOptionFailed, 2, {"2|---: Broadcast socket cleaned"}, false},
  };
  for (const Case& c : cases) {
    PulseRig rig;
    rig.sender.openResult = c.result;
    rig.settings.TraceLevel = c.traceLevel;
    {
      TimeBroadcast broadcast(rig.journal, rig.settings, rig.sender);
      broadcast.Open();
      // Open leaves the trace level as it was. Setting 2 for every case before Close means the
      // close lines depend only on whether the socket became ready.
      EXPECT_EQ(rig.settings.TraceLevel, c.traceLevel);
      rig.settings.TraceLevel = 2;
      EXPECT_EQ(rig.TakeLines(), c.openLines);
      EXPECT_EQ(broadcast.SocketReady(), c.ready);
      broadcast.Close();
      EXPECT_EQ(rig.TakeLines(), c.ready ? Lines{"2|---: Broadcast socket cleaned"} : Lines{});
      // A second Close, and then the destructor at the end of the block, must add no line.
      broadcast.Close();
    }
    EXPECT_TRUE(rig.TakeLines().empty()) << "cleaned once only";
  }
}

TEST(TimeBroadcast, CleanUpAtExitWhenNotClosedBefore) {
  PulseRig rig;
  const int closes = rig.sender.closes;
  {
    TimeBroadcast broadcast(rig.journal, rig.settings, rig.sender);
    broadcast.Open();
    rig.TakeLines();
  }
  EXPECT_EQ(rig.TakeLines(), Lines{"2|---: Broadcast socket cleaned"});
  // The destructor closes a socket that was never closed, calling the sender exactly once.
  EXPECT_EQ(rig.sender.closes, closes + 1);
}

TEST(TimeBroadcast, WithoutSocketEverySendFails) {
  PulseRig rig;
  rig.sender.openResult = OpenResult::kSocketFailed;
  TimeBroadcast broadcast(rig.journal, rig.settings, rig.sender);
  broadcast.Open();
  rig.TakeLines();
  broadcast.Send(kNewYear);
  broadcast.Send(kNewYear);
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"2|Thread[CRF]: Failed to broadcast '2017/01/01 00:00:00.000 (UTC)'",
                   "2|Thread[CRF]: Failed to broadcast '2017/01/01 00:00:00.000 (UTC)'"}));
}

TEST(TimeBroadcast, SendErrorIsReportedAndTheNextPulseSendsAgain) {
  PulseRig rig;
  // Any nonzero send error makes Send fail.
  rig.sender.sendError = 10051;
  rig.broadcast.Send(kNewYear);
  EXPECT_EQ(rig.TakeLines(),
            (Lines{"2|---: SendTo Err 10051",
                   "2|Thread[CRF]: Failed to broadcast '2017/01/01 00:00:00.000 (UTC)'"}));
  rig.sender.sendError = 0;
  rig.broadcast.Send(kNewYear);
  EXPECT_TRUE(rig.TakeLines().empty());
  // Only the send that succeeded is counted as a datagram.
  EXPECT_EQ(rig.sender.datagrams.size(), 1u);
}

TEST(TimeBroadcast, OffNoticeOncePerRunAtTheFirstUsedPulse) {
  PulseRig rig;
  rig.settings.Broadcast = 0;
  // Pulses that seed and count are not used: no notice yet.
  for (int k = 1; k <= 6; ++k) {
    // As in the other pulse tests, the receiver names second k - 1 before pulse k, whose edge is
    // 20 s plus k seconds in microseconds.
    rig.ReceiverReports(SystemTime{2017, 1, 0, 1, 0, 0, static_cast<uint16_t>(k - 1), 0});
    rig.handler.HandlePulse(20000000 + int64_t{k} * 1000000);
  }
  // The spelling "Broascast" matches the journal text exactly.
  for (const std::string& line : rig.lines) EXPECT_EQ(line.find("Broascast"), std::string::npos);
  rig.TakeLines();
  for (int k = 7; k <= 20; ++k) {
    rig.ReceiverReports(SystemTime{2017, 1, 0, 1, 0, 0, static_cast<uint16_t>(k - 1), 0});
    rig.handler.HandlePulse(20000000 + int64_t{k} * 1000000);
  }
  int notices = 0;
  for (const std::string& line : rig.lines) {
    if (line == "2|Thread[CRF]: Broascast is not activated") ++notices;
  }
  EXPECT_EQ(notices, 1);
  // Pulse 7 logs EVT CTS, the delta and the time range first, so the notice comes fourth, at index
  // 3.
  EXPECT_EQ(rig.lines[3], "2|Thread[CRF]: Broascast is not activated") << "at the first used pulse";
  EXPECT_TRUE(rig.sender.datagrams.empty());
}

}  // namespace
}  // namespace orlix
