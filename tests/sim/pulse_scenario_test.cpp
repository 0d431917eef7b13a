// The pulse handling fed by the simulated receiver, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/sim_receiver.h"
#include "support/pulse_rig.h"
#include "support/pulse_sim_driver.h"

namespace orlix {
namespace {

using sim::SimReceiver;
using sim::SimReceiverConfig;
using test::PulseRig;
using test::PulseSimDriver;
using Lines = std::vector<std::string>;

constexpr int64_t kSecond = 1000000;

TEST(PulseScenario, FirstSecondsOfARunInTheJournal) {
  PulseRig rig;
  SimReceiver receiver;  // second 0 = 2034/01/01 00:00:00 starts at 1 s
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(4500000);
  // Every CTS change runs the handling, whichever way the line moved. The
  // sentences of second 0 are through before its falling edge, so that edge
  // is the first to pass the gate and seeds the grid; the next rising edge
  // is then off it and becomes the reference, and the grid holds from
  // there. One second lost at start, none later.
  EXPECT_EQ(rig.TakeLines(), (Lines{
                                 // Second 0, rising: the receiver has not spoken yet.
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: GPS_SYNCHRO #4",
                                 // Second 0, falling.
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Time range 0 cur 1100000 failure 0",
                                 "3|Thread[CRF]: GPS_SYNCHRO #3",
                                 // Second 1, rising.
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 90000",
                                 "3|Time range 1100000 cur 2000000 failure 0",
                                 "3|TimeRange DELTA TOO HIGH -100000 ->failure 1",
                                 "3|Thread[CRF]: GPS_SYNCHRO #3",
                                 // Second 1, falling: a bounce for the handling.
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 10000",
                                 "3|Thread[CRF]: EV_CTS ignored",
                                 // Seconds 2 and 3 count.
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 90000",
                                 "3|Time range 2000000 cur 3000000 failure 1",
                                 "3|Thread[CRF]: GPS_SYNCHRO #1",
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 10000",
                                 "3|Thread[CRF]: EV_CTS ignored",
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 90000",
                                 "3|Time range 3000000 cur 4000000 failure 0",
                                 "3|Thread[CRF]: GPS_SYNCHRO #1",
                                 "3|Thread[CRF]: EVT CTS",
                                 "3|Thread[CRF]: EV_CTS delta 10000",
                                 "3|Thread[CRF]: EV_CTS ignored",
                             }));
  EXPECT_EQ(rig.pulse.ppsCount, 2);
  EXPECT_EQ(rig.state.CurrentState(), kStateSynchronized);
  EXPECT_EQ(driver.firstGatedEdgeUs, 1100000);
}

TEST(PulseScenario, SevenPhasesFromTheSimulatedReceiver) {
  PulseRig rig;
  SimReceiver receiver;
  receiver.MovePulse(20, 5000);  // one pulse 5 ms off the grid
  PulseSimDriver driver(rig, receiver);
  // No sentence for second 6: the pulse of second 7 finds no time.
  driver.RunUntil(receiver.SecondStartUs(5) + 500000);
  receiver.SetSilent(true);
  driver.RunUntil(receiver.SecondStartUs(6) + 500000);
  receiver.SetSilent(false);
  driver.RunUntil(receiver.SecondStartUs(33) + 500000);

  std::vector<std::string> expected;
  auto add = [&](int count, const char* phase) {
    for (int i = 0; i < count; ++i) expected.push_back(phase);
  };
  add(1, "GPS_SYNCHRO #4");         // second 0: no time yet
  add(1, "GPS_SYNCHRO #3");         // second 1: off the grid seeded by the falling edge of 0
  add(5, "GPS_SYNCHRO #1");         // seconds 2 to 6 count
  add(1, "GPS_SYNCHRO #2");         // second 7: no time from second 6
  add(8, "Status unchanged");       // seconds 8 to 15: used, not 15 s yet
  add(1, "Windows Clock updated");  // second 16: 15 s after the first gated edge
  add(3, "Status unchanged");       // seconds 17 to 19
  add(2, "GPS_SYNCHRO #3");         // second 20 off the grid, 21 off the one it made
  add(5, "GPS_SYNCHRO #1");         // seconds 22 to 26
  add(4, "Status unchanged");       // seconds 27 to 30
  add(1, "Windows Clock updated");  // second 31
  add(2, "Status unchanged");       // seconds 32, 33
  std::vector<std::string> rising;
  std::vector<std::string> falling;
  for (const PulseSimDriver::HandledEdge& edge : driver.edges) {
    (edge.rising ? rising : falling).push_back(edge.phase);
  }
  EXPECT_EQ(rising, expected);
  ASSERT_EQ(falling.size(), 34u);
  EXPECT_EQ(falling[0], "GPS_SYNCHRO #3");  // the seed
  for (size_t i = 1; i < falling.size(); ++i) EXPECT_EQ(falling[i], "EV_CTS ignored") << i;

  for (const char* line : {"3|TimeRange DELTA TOO HIGH -995000 ->failure 1",
                           "3|TimeRange DELTA TOO HIGH -5000 ->failure 2"}) {
    EXPECT_NE(std::find(rig.lines.begin(), rig.lines.end(), line), rig.lines.end()) << line;
  }
  ASSERT_EQ(driver.settings.size(), 2u);
  EXPECT_EQ(driver.settings[0].value, receiver.UtcOfSecond(16));
  EXPECT_EQ(driver.settings[1].value, receiver.UtcOfSecond(31));
  EXPECT_EQ(rig.window.lastClockUpdates,
            (Lines{"2034/01/01 00:00:16 (UTC)", "2034/01/01 00:00:31 (UTC)"}));
}

TEST(PulseScenario, TenMinutesWithJitterLostPulsesAndBounces) {
  PulseRig rig;
  rig.settings.TraceLevel = 1;
  SimReceiverConfig config;
  config.jitterUs = 300;
  config.missingPulsesPerMille = 30;
  config.seed = 2024;
  config.firstSecondUtc = SystemTime{2033, 12, 0, 31, 23, 55, 0, 0};  // across the new year
  SimReceiver receiver(config);
  for (int64_t second = 5; second < 600; second += 37) receiver.AddBounce(second);
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(config.firstSecondUs + 600 * kSecond);

  ASSERT_FALSE(driver.settings.empty());
  ASSERT_NE(driver.firstGatedEdgeUs, 0);
  EXPECT_GE(driver.settings.front().edgeUs - driver.firstGatedEdgeUs, 15 * kSecond);
  for (size_t i = 1; i < driver.settings.size(); ++i) {
    EXPECT_GE(driver.settings[i].edgeUs - driver.settings[i - 1].edgeUs, 15 * kSecond);
  }
  // With pulses lost now and then, still close to one setting every 15 s.
  EXPECT_GE(driver.settings.size(), 35u);
  EXPECT_LE(driver.settings.size(), 40u);
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    // The second that the pulse starts, whichever side of the boundary the
    // jitter put the edge.
    const SystemTime second = receiver.UtcOfSecond(receiver.SecondAt(s.edgeUs + kSecond / 2));
    EXPECT_EQ(s.value, second);
    EXPECT_EQ(s.value.wMilliseconds, 0);
  }
  // The journal says the same, one line per setting.
  int updated = 0;
  for (const std::string& line : rig.lines) {
    if (line.rfind("1|Windows Clock updated ", 0) == 0) ++updated;
  }
  EXPECT_EQ(updated, static_cast<int>(driver.settings.size()));
  // The virtual system clock now runs on the receiver's time, within the
  // jitter of the last edge it was set at.
  const int64_t error = ToUnixSeconds(rig.clock.UtcNow()) * 1000 +
                        rig.clock.UtcNow().wMilliseconds -
                        (ToUnixSeconds(receiver.UtcAt(rig.clock.NowUs())) * 1000 +
                         receiver.UtcAt(rig.clock.NowUs()).wMilliseconds);
  EXPECT_LE(error, 1);
  EXPECT_GE(error, -1);
}

// The time written is the second's start plus the time since the edge (and
// PPSOffset): to the nanosecond where the clock takes nanoseconds, to the
// nearest millisecond where it takes whole ones (SetSystemTime).
TEST(PulseScenario, HandlingDelayIsAddedToTheTimeWritten) {
  struct Case {
    int64_t resolutionNs;
    int64_t delayUs;
    int32_t ppsOffsetNs;
    int64_t writtenNs;  // after the start of second 16
  };
  const Case cases[] = {
      {1, 3000, 0, 3000000},               // nanoseconds: the delay exactly
      {1, 3000, 500000, 3500000},          // an edge seen 0.5 ms late
      {1, 0, 0, 0},                        // handled at the edge: the second itself
      {1000000, 300, 0, 0},                // whole ms: below half a ms, 0 as before
      {1000000, 500, 0, 1000000},          // half a ms is written as one
      {1000000, 3000, 0, 3000000},         //
      {1000000, 2400, -1000000, 1000000},  // an edge seen 1 ms early: 1.4 ms
  };
  for (const Case& c : cases) {
    PulseRig rig;
    rig.clock.SetSettingResolution(c.resolutionNs);
    rig.settings.PPSOffset = c.ppsOffsetNs;
    SimReceiver receiver;
    PulseSimDriver driver(rig, receiver);
    driver.handlingDelayUs = c.delayUs;
    driver.RunUntil(receiver.SecondStartUs(17));
    ASSERT_EQ(driver.settings.size(), 1u) << c.resolutionNs << " " << c.delayUs;
    const std::vector<int64_t> written = rig.clock.SettingsNs();
    ASSERT_EQ(written.size(), 1u);
    const int64_t secondNs = ToUnixSeconds(receiver.UtcOfSecond(16)) * 1000000000;
    EXPECT_EQ(written[0] - secondNs, c.writtenNs)
        << "resolution " << c.resolutionNs << " delay " << c.delayUs << " us, PPSOffset "
        << c.ppsOffsetNs;
    // The journal still names the second the pulse starts.
    const SystemTime t = receiver.UtcOfSecond(16);
    char line[96];
    std::snprintf(line, sizeof line, "1|Windows Clock updated %04d/%02d/%02d %02d:%02d:%02d (UTC)",
                  t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), std::string(line)), 1);
  }
}

TEST(PulseScenario, ProbingAtTheWrongSpeedNeverSetsTheClock) {
  PulseRig rig;
  SimReceiver receiver;  // 115200
  receiver.SetPortSpeed(9600);
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(40));
  EXPECT_EQ(driver.decoder().goodSentences, 0);
  EXPECT_TRUE(driver.settings.empty());
  for (const PulseSimDriver::HandledEdge& edge : driver.edges) {
    EXPECT_EQ(edge.phase, "GPS_SYNCHRO #4");
  }
  EXPECT_TRUE(rig.sender.datagrams.empty());
}

TEST(PulseScenario, BroadcastOfEveryUsedSecond) {
  PulseRig rig;
  SimReceiver receiver;
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(10) + 500000);
  // Used from the seventh good pulse on: seconds 7 to 10.
  EXPECT_EQ(rig.sender.datagrams,
            (Lines{"2034/01/01 00:00:07.000 (UTC)", "2034/01/01 00:00:08.000 (UTC)",
                   "2034/01/01 00:00:09.000 (UTC)", "2034/01/01 00:00:10.000 (UTC)"}));
}

}  // namespace
}  // namespace orlix
