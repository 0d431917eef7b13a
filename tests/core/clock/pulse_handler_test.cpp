#include "core/clock/pulse_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seams/error_text.h"
#include "support/pulse_rig.h"

namespace orlix {
namespace {

using test::PulseRig;
using Lines = std::vector<std::string>;

// Second k of the receiver's time: 2034/01/01 00:00:00 + k (k < 60), as an
// RMC decoder stores it (no day of week).
SystemTime Utc(int k) {
  return SystemTime{2034, 1, 0, 1, 0, 0, static_cast<uint16_t>(k), 0};
}

// Counter value of the pulse that starts second k (the virtual counter runs
// in microseconds).
constexpr int64_t kOrigin = 20000000;
int64_t Edge(int k) {
  return kOrigin + int64_t{k} * 1000000;
}

std::string T(const char* message) {
  return std::string("3|Thread[CRF]: ") + message;
}
std::string Range(int64_t e, int64_t edge, int f = 0) {
  return "3|Time range " + std::to_string(e) + " cur " + std::to_string(edge) + " failure " +
         std::to_string(f);
}
std::string Delta(int units) {
  return T("EV_CTS delta ") + std::to_string(units);
}

// Runs a pulse at second k after the decoder reported second k - 1.
void PulseAfterTime(PulseRig& rig, int k) {
  rig.ReceiverReports(Utc(k - 1));
  rig.handler.HandlePulse(Edge(k));
}

TEST(PulseHandling, SevenPhasesWithTheirJournalLines) {
  PulseRig rig;
  rig.gnss.fix3D = true;

  // No time: the receiver has not spoken yet.
  rig.gnss.utcTime = Utc(0);
  rig.gnss.timeReceived = true;
  rig.handler.HandlePulse(Edge(0));
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), T("GPS_SYNCHRO #4")}));
  EXPECT_EQ(rig.gnss.utcTime, SystemTime{});
  EXPECT_FALSE(rig.gnss.timeReceived);
  EXPECT_TRUE(rig.state.changes.empty()) << "no valid time: the state is left to the supervisor";

  // Seeding: the first gated edge becomes the grid reference.
  PulseAfterTime(rig, 1);
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), Range(0, Edge(1)), T("GPS_SYNCHRO #3")}));
  EXPECT_EQ(rig.handler.action().LastClockSetUs(), Edge(1));
  EXPECT_FALSE(rig.gnss.timeReceived);

  // Bounce: the falling edge 100 ms later.
  rig.handler.HandlePulse(Edge(1) + 100000);
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), Delta(10000), T("EV_CTS ignored")}));

  // Counting: five pulses on the grid.
  for (int k = 2; k <= 6; ++k) {
    PulseAfterTime(rig, k);
    EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), Delta(k == 2 ? 90000 : 100000),
                                      Range(Edge(k - 1), Edge(k)), T("GPS_SYNCHRO #1")}))
        << "pulse " << k;
    EXPECT_EQ(rig.pulse.ppsCount, k - 1);
    EXPECT_FALSE(rig.gnss.timeReceived);
  }

  // Waiting for time: no sentence since the last pulse.
  rig.handler.HandlePulse(Edge(7));
  EXPECT_EQ(rig.TakeLines(),
            (Lines{T("EVT CTS"), Delta(100000), Range(Edge(6), Edge(7)), T("GPS_SYNCHRO #2")}));
  EXPECT_TRUE(rig.sender.datagrams.empty());

  // Holding: the time is used and broadcast, but 15 s have not passed.
  PulseAfterTime(rig, 8);
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), Delta(100000), Range(Edge(7), Edge(8)),
                                    T("Status unchanged (1 #PPS 5)")}));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2034, 1, 0, 1, 0, 0, 8, 0}));
  EXPECT_TRUE(rig.gnss.timeReceived);
  EXPECT_EQ(rig.sender.datagrams, Lines{"2034/01/01 00:00:08.000 (UTC)"});

  for (int k = 9; k <= 15; ++k) PulseAfterTime(rig, k);
  rig.TakeLines();
  EXPECT_TRUE(rig.clock.Settings().empty());

  // Setting: 15 s after the first gated edge.
  PulseAfterTime(rig, 16);
  EXPECT_EQ(rig.TakeLines(),
            (Lines{T("EVT CTS"), Delta(100000), Range(Edge(15), Edge(16)), T("GPS_SYNCHRO"),
                   "1|Windows Clock updated 2034/01/01 00:00:16 (UTC)"}));
  const SystemTime set{2034, 1, 0, 1, 0, 0, 16, 0};  // a Sunday
  EXPECT_EQ(rig.clock.Settings(), std::vector<SystemTime>{set});
  EXPECT_EQ(rig.window.lastClockUpdates, Lines{"2034/01/01 00:00:16 (UTC)"});
  EXPECT_EQ(rig.handler.action().LastClockSetUs(), Edge(16));

  // Off the grid: 5 ms late. The line measures from the grid second after
  // the edge, as the reference was moved on to the one before it.
  rig.ReceiverReports(Utc(16));
  rig.handler.HandlePulse(Edge(17) + 5000);
  EXPECT_EQ(rig.TakeLines(),
            (Lines{T("EVT CTS"), Delta(100500), Range(Edge(16), Edge(17) + 5000),
                   "3|TimeRange DELTA TOO HIGH -995000 ->failure 1", T("GPS_SYNCHRO #3")}));
  EXPECT_EQ(rig.pulse.ppsCount, 0);
  EXPECT_FALSE(rig.gnss.timeReceived);

  // The state followed the fix at every pulse that had a valid time.
  for (int s : rig.state.changes) EXPECT_EQ(s, kStateSynchronized);
  EXPECT_EQ(rig.state.changes.size(), 9u);  // holding pulses leave the state alone
}

TEST(PulseHandling, SettingsAtMostOncePer15Seconds) {
  PulseRig rig;
  for (int k = 1; k <= 50; ++k) PulseAfterTime(rig, k);
  const std::vector<SystemTime> settings = rig.clock.Settings();
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].wSecond, 16);
  EXPECT_EQ(settings[1].wSecond, 31);
  EXPECT_EQ(settings[2].wSecond, 46);
  // The pulses in between are still used: 44 datagrams from second 7 to 50.
  EXPECT_EQ(rig.sender.datagrams.size(), 44u);
  EXPECT_EQ(rig.sender.datagrams.front(), "2034/01/01 00:00:07.000 (UTC)");
}

TEST(PulseHandling, GateStopsOnSilenceAndKeepsTheStateWhenTheTimeIsValid) {
  PulseRig rig;
  rig.gnss.fix3D = false;
  for (int k = 1; k <= 8; ++k) PulseAfterTime(rig, k);
  rig.state.changes.clear();
  rig.TakeLines();

  rig.ReceiverReports(Utc(8));
  rig.gnss.receiverSilent = true;
  rig.handler.HandlePulse(Edge(9));
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), T("GPS_SYNCHRO #4")}));
  EXPECT_EQ(rig.state.changes, std::vector<int>{kStateGotTime});
  EXPECT_EQ(rig.gnss.utcTime, SystemTime{});
  EXPECT_FALSE(rig.gnss.timeReceived);
  EXPECT_EQ(rig.pulse.ppsCount, 0);
  EXPECT_FALSE(rig.handler.label().Confirmed());
}

TEST(PulseHandling, AReboundIsIgnoredLikeABounce) {
  PulseRig rig;
  rig.settings.PPSrebound = 300000;
  for (int k = 1; k <= 8; ++k) PulseAfterTime(rig, k);
  rig.TakeLines();
  const size_t datagrams = rig.sender.datagrams.size();

  // 200 ms after the pulse: not a bounce by the 110 ms rule, but within the
  // rebound window of the reference.
  rig.handler.HandlePulse(Edge(8) + 200000);
  EXPECT_EQ(rig.TakeLines(), (Lines{T("EVT CTS"), Delta(20000), Range(Edge(8), Edge(8) + 200000),
                                    T("EV_CTS ignored")}));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2034, 1, 0, 1, 0, 0, 8, 0}));
  EXPECT_EQ(rig.sender.datagrams.size(), datagrams);
  EXPECT_EQ(rig.pulse.ppsCount, 5);

  PulseAfterTime(rig, 9);
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2034, 1, 0, 1, 0, 0, 9, 0}));
}

TEST(PulseHandling, WithoutNewTimeTheLastOneKeepsAdvancing) {
  PulseRig rig;
  for (int k = 1; k <= 8; ++k) PulseAfterTime(rig, k);
  rig.handler.HandlePulse(Edge(9));
  rig.handler.HandlePulse(Edge(10));
  EXPECT_EQ(rig.gnss.utcTime, (SystemTime{2034, 1, 0, 1, 0, 0, 10, 0}));
  EXPECT_EQ(rig.sender.datagrams.back(), "2034/01/01 00:00:10.000 (UTC)");
}

// A lost pulse whose second's sentence was lost too: the time held names
// the second before the lost one, and advancing it by one at the next pulse
// would set the clock a second late. That pulse keeps the grid and waits for
// a new time; the next pulse uses it.
TEST(PulseHandling, LostPulseWithoutItsTimeIsNotUsedForTheClock) {
  struct Case {
    bool timeOfTheLostSecond;  // the sentence of the lost second arrived
  };
  for (const Case c : {Case{false}, Case{true}}) {
    PulseRig rig;
    for (int k = 1; k <= 15; ++k) PulseAfterTime(rig, k);  // setting due at 16
    if (c.timeOfTheLostSecond) rig.ReceiverReports(Utc(16));
    rig.handler.HandlePulse(Edge(17));  // pulse 16 lost
    for (const SystemTime& set : rig.clock.Settings())
      EXPECT_NE(set.wSecond, 16) << "set at the edge of second 17";
    EXPECT_TRUE(rig.sender.datagrams.empty() ||
                rig.sender.datagrams.back() != "2034/01/01 00:00:16.000 (UTC)");
    // The receiver's next sentence names second 17; pulse 18 sets 18.
    PulseAfterTime(rig, 18);
    ASSERT_FALSE(rig.clock.Settings().empty());
    EXPECT_EQ(rig.clock.Settings().back().wSecond, 18);
    EXPECT_EQ(rig.sender.datagrams.back(), "2034/01/01 00:00:18.000 (UTC)");
  }
}

TEST(PulseHandling, RefusedSettingIsReportedAndRetriedAtEachUsedPulse) {
  PulseRig rig;
  constexpr uint32_t kNoRight = 1314;
  rig.clock.FailSetting(kNoRight);
  for (int k = 1; k <= 15; ++k) PulseAfterTime(rig, k);
  rig.TakeLines();

  const std::string refused =
      "2|ORLIX was unable to update the PC Clock with the GNSS time [cause " +
      std::to_string(kNoRight) + " (" + ErrorText(kNoRight) + ")]";
  for (int k = 16; k <= 17; ++k) {
    PulseAfterTime(rig, k);
    EXPECT_EQ(rig.TakeLines(),
              (Lines{T("EVT CTS"), Delta(100000), Range(Edge(k - 1), Edge(k)), T("GPS_SYNCHRO"),
                     refused, "3|ORLIX:Param 2034/01/01 00:00:" + std::to_string(k) + "-000"}));
    EXPECT_EQ(rig.handler.action().LastClockSetUs(), Edge(1));
  }
  EXPECT_TRUE(rig.window.lastClockUpdates.empty());

  rig.clock.FailSetting(0);
  PulseAfterTime(rig, 18);
  EXPECT_EQ(rig.TakeLines().back(), "1|Windows Clock updated 2034/01/01 00:00:18 (UTC)");
  PulseAfterTime(rig, 19);
  EXPECT_EQ(rig.TakeLines().back(), T("Status unchanged (2 #PPS 5)"));
  EXPECT_EQ(rig.clock.Settings().size(), 1u);
}

TEST(PulseHandling, HostThatSetsItsOwnClockIsNeverTouched) {
  for (int internetTimeState : {1, -1}) {
    PulseRig rig;
    rig.gnss.fix3D = true;
    rig.internetTimeState = internetTimeState;
    for (int k = 1; k <= 50; ++k) PulseAfterTime(rig, k);
    EXPECT_TRUE(rig.clock.Settings().empty()) << internetTimeState;
    EXPECT_EQ(rig.state.CurrentState(), kStateSynchronized);
    EXPECT_EQ(rig.sender.datagrams.size(), 44u);
    for (const std::string& line : rig.lines) {
      EXPECT_EQ(line.find("Windows Clock updated"), std::string::npos) << line;
      EXPECT_EQ(line.find("unable"), std::string::npos) << line;
    }
  }
}

TEST(PulseHandling, ZdaAloneNeverReachesTheClock) {
  // A ZDA sentence raises timeReceived but stores no time: with nothing the
  // pulses carry, every used pulse waits for a time and nothing is written,
  // not even a failed attempt with year 0.
  PulseRig rig;
  rig.gnss.receiverSilent = false;
  rig.gnss.timeValid = true;
  for (int k = 1; k <= 20; ++k) {
    rig.gnss.timeReceived = true;
    rig.handler.HandlePulse(Edge(k));
  }
  const Lines lines = rig.TakeLines();
  EXPECT_EQ(lines.back(), T("GPS_SYNCHRO #2"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("unable"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("2|", 0), std::string::npos) << line;
  }
  EXPECT_TRUE(rig.clock.Settings().empty());
  EXPECT_TRUE(rig.sender.datagrams.empty());
}

TEST(PulseHandling, TheCarriedTimeIsWrittenEvenWhenTheStoredOneWasCleared) {
  PulseRig rig;
  for (int k = 1; k <= 15; ++k) PulseAfterTime(rig, k);
  // The decoders' field emptied without a new time: the pulses still carry
  // the last confirmed one.
  rig.gnss.utcTime = SystemTime{};
  rig.gnss.timeReceived = true;
  rig.handler.HandlePulse(Edge(16));
  EXPECT_EQ(rig.clock.Settings(), std::vector<SystemTime>{Utc(16)});
}

TEST(PulseHandling, NoStatusWindowNoFieldUpdate) {
  PulseRig rig;
  rig.window.exists = false;
  for (int k = 1; k <= 16; ++k) PulseAfterTime(rig, k);
  EXPECT_EQ(rig.clock.Settings().size(), 1u);
  EXPECT_TRUE(rig.window.lastClockUpdates.empty());
}

TEST(PulseHandling, EdgeAfterHoursOfSilenceIsNotABounce) {
  PulseRig rig;
  for (int k = 1; k <= 8; ++k) PulseAfterTime(rig, k);
  rig.TakeLines();
  // 13 hours later: the distance in 10 µs units no longer fits 32 bits.
  const int64_t later = Edge(8) + int64_t{13} * 3600 * 1000000;
  rig.ReceiverReports(Utc(8));
  rig.handler.HandlePulse(later);
  const Lines lines = rig.TakeLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], Delta(2147483647));
  EXPECT_NE(lines[2].find("Time range"), std::string::npos);
}

TEST(PulseHandling, CounterFrequencyScalesTheEdgeTimes) {
  // A 10 MHz counter, as on many Windows machines: 10 counts per µs.
  struct TenMegahertz : sim::VirtualClock {
    int64_t PerformanceFrequency() override { return 10000000; }
  };
  PulseRig rig;
  TenMegahertz clock;
  PulseHandler handler(rig.journal, clock, rig.settings, rig.gnss, rig.state, rig.window,
                       rig.broadcast, rig.internetTimeState, rig.pulse);
  handler.Start();
  rig.ReceiverReports(Utc(0));
  handler.HandlePulse(Edge(1) * 10);
  rig.ReceiverReports(Utc(1));
  handler.HandlePulse(Edge(2) * 10 + 3000);  // 300 µs late
  EXPECT_EQ(rig.TakeLines(),
            (Lines{T("EVT CTS"), Range(0, Edge(1), 0), T("GPS_SYNCHRO #3"), T("EVT CTS"),
                   Delta(100030), Range(Edge(1), Edge(2) + 300), T("GPS_SYNCHRO #1")}));
}

}  // namespace
}  // namespace orlix
