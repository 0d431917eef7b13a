// The whole engine on a TSIP link, against the simulated Trimble receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/sim_scenario.h"

namespace orlix::sim {
namespace {

using test::Scenario;

// None of the built-in profiles speaks TSIP: the scenarios give the
// supervisor a list of their own, walked in a circle like the built-in one.
struct TsipProfiles {
  explicit TsipProfiles(std::vector<int32_t> speeds) : profiles(speeds.size()) {
    for (size_t i = 0; i < speeds.size(); ++i) {
      PortProfile& p = profiles[i];
      p.speed = speeds[i];
      p.parity = 1;  // odd, as Trimble receivers leave the factory
      p.tsip = true;
      std::snprintf(p.label, sizeof p.label, "Trimble");
      std::snprintf(p.protocolName, sizeof p.protocolName, "TSIP");
      p.next = &profiles[(i + 1) % speeds.size()];
    }
  }
  // The supervisor opens the profile after the current one: the first
  // opening takes the head of this list.
  void Give(Simulation& sim) { sim.engine.supervisor.currentPortProfile = &profiles.back(); }
  std::vector<PortProfile> profiles;
};

SimulationConfig TrimbleAt(uint32_t speed) {
  SimulationConfig config;
  config.receiver.protocol = SimProtocol::kTsip;
  config.receiver.speed = speed;
  config.receiver.parity = 1;  // odd, as the profiles and Trimble's factory setting
  return config;
}

int64_t UnixSecond(const Simulation& sim, int64_t second) {
  return ToUnixSeconds(sim.receiver.UtcOfSecond(second));
}

// Lines of the journal that tell how pulses and time reports went along.
std::vector<std::string> PulseLines(const std::vector<std::string>& lines, size_t from = 0) {
  std::vector<std::string> kept;
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.find(" PPS ") != std::string::npos || l.find("GPS_SYNCHRO") != std::string::npos ||
        l.find("Status unchanged") != std::string::npos ||
        l.find("Windows Clock updated") != std::string::npos)
      kept.push_back(l);
  }
  return kept;
}

TEST(TsipScenario, FromOpeningToAClockSettingOnTheRightSecond) {
  TsipProfiles list({9600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  list.Give(sim);
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60'000'000));

  EXPECT_EQ(s.Count("2 COM3 (speed 9600 Pilote Trimble): open completed successfully"), 1);
  EXPECT_TRUE(sim.engine.link.status.linkIsTsip.load());

  // The pulse that has just been handled started this second; the clock
  // was set to it, with milliseconds 0, and now reads the receiver's UTC.
  const int64_t second = sim.receiver.SecondAt(sim.NowUs());
  const SystemTime set = sim.clock.Settings().front();
  EXPECT_EQ(ToUnixSeconds(set), UnixSecond(sim, second));
  EXPECT_EQ(set.wMilliseconds, 0);
  EXPECT_LE(std::abs(s.ClockErrorUs()), 1000) << "PC clock off by " << s.ClockErrorUs() << " us";
  // The first pulse seeds the grid, the rising edge after the first falling
  // one is off it, five count, and the first used pulse 15 s after the
  // first gated edge sets the clock.
  EXPECT_EQ(s.Count("1 Windows Clock updated 2034/01/01 00:00:16 (UTC)"), 1);

  // Every time report after the first counted pulse agreed with the pulses.
  const int checks = s.CountPrefix("3 0 PPS ");
  EXPECT_GE(checks, 10);
  EXPECT_EQ(checks, static_cast<int>(
                        std::count_if(s.lines.begin(), s.lines.end(), [](const std::string& l) {
                          return l.find(" PPS ") != std::string::npos;
                        })));

  // The commands went out and were answered: I/O options once, whose answer
  // brought the version request, and a signal-level request per time report.
  const std::vector<uint8_t>& commands = sim.receiver.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x35), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x1F), 1);
  EXPECT_GE(std::count(commands.begin(), commands.end(), 0x27), 15);
  const GnssTexts texts = sim.engine.gnss.Snapshot();
  EXPECT_EQ(texts.softwareVersionText, "Nav 1.12 Sig 3.4");
  EXPECT_EQ(texts.latitudeText, "+48\xB0 07' 2.28\"");
  EXPECT_EQ(texts.longitudeText, "+11\xB0 31' 0.00\"");
  EXPECT_EQ(texts.altitudeText, "545");
  EXPECT_EQ(texts.speedText, "0.50 m/s");
  EXPECT_EQ(texts.utcText, "2034/01/01 00:00:15");
  ASSERT_EQ(texts.satLineCount, 5);
  EXPECT_EQ(texts.satLines[0], " G4\t46.00");
  EXPECT_EQ(texts.satLines[4], "(G17)\t33.00");

  // No TSIP report sets the 3-D fix flag: the link is "Got time" for good.
  EXPECT_EQ(sim.engine.supervisor.CurrentState(), kStateGotTime);

  // Then one setting at most every 15 s, each on the right second.
  sim.RunFor(60'000'000);
  const auto settings = sim.clock.Settings();
  EXPECT_EQ(settings.size(), 5u);
  for (size_t i = 1; i < settings.size(); ++i)
    EXPECT_EQ(ToUnixSeconds(settings[i]) - ToUnixSeconds(settings[i - 1]), 15);
  EXPECT_LE(std::abs(s.ClockErrorUs()), 1000);
}

TEST(TsipScenario, ReportNamingTheWrongSecondDropsThePulseCount) {
  TsipProfiles list({9600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  list.Give(sim);
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60'000'000));
  ASSERT_EQ(sim.receiver.SecondAt(sim.NowUs()), 16);
  // The report sent after the pulse of second 18 names second 19.
  sim.receiver.MisnameSecond(18, 1);
  const size_t from = s.lines.size();
  sim.RunFor(9'000'000);

  std::vector<std::string> seen = PulseLines(s.lines, from);
  seen.resize(std::min<size_t>(seen.size(), 15));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "3 0 PPS 2019686416 - GNSS 2019686416",
                      "3 Thread[CRF]: Status unchanged (2 #PPS 5)",  // pulse 17
                      "3 0 PPS 2019686417 - GNSS 2019686417",
                      "3 Thread[CRF]: Status unchanged (2 #PPS 5)",  // pulse 18
                      "3 -1 PPS 2019686418 - GNSS 2019686419",
                      // The count starts over: second 19's pulse does not use
                      // the time, and its report seeds the check again.
                      "3 Thread[CRF]: GPS_SYNCHRO #1",
                      "3 Thread[CRF]: GPS_SYNCHRO #1",  // pulse 20
                      "3 0 PPS 2019686420 - GNSS 2019686420", "3 Thread[CRF]: GPS_SYNCHRO #1",
                      "3 0 PPS 2019686421 - GNSS 2019686421", "3 Thread[CRF]: GPS_SYNCHRO #1",
                      "3 0 PPS 2019686422 - GNSS 2019686422",
                      "3 Thread[CRF]: GPS_SYNCHRO #1",  // pulse 23: the fifth
                      "3 0 PPS 2019686423 - GNSS 2019686423",
                      "3 Thread[CRF]: Status unchanged (2 #PPS 5)",  // pulse 24
                  }));
  // The misnamed time never reached the clock.
  sim.RunFor(20'000'000);
  for (const SystemTime& set : sim.clock.Settings()) EXPECT_EQ(set.wSecond % 15, 1);
  EXPECT_LE(std::abs(s.ClockErrorUs()), 1000);
}

// The pulse handling keeps the decoder's pulse counter: each accepted pulse
// moves it to the second that pulse starts, a pulse off the grid or one
// without a usable receiver forgets it.
TEST(TsipScenario, PulseHandlingKeepsTheDecodersPulseCount) {
  TsipProfiles list({9600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  list.Give(sim);
  const std::atomic<int64_t>& count = sim.engine.tsipStatus.ppsSecondCount;
  // Just after the pulse of `second`, before its report.
  auto runToPulse = [&](int64_t second) {
    sim.RunFor(sim.receiver.SecondStartUs(second) + 30000 - sim.NowUs());
  };
  runToPulse(10);
  for (int64_t second = 10; second < 13; ++second) {
    runToPulse(second);
    EXPECT_EQ(count.load(), UnixSecond(sim, second)) << second;
  }

  // 5 ms late: off the grid.
  sim.receiver.MovePulse(13, 5000);
  runToPulse(13);
  EXPECT_EQ(s.lines.back(), "3 Thread[CRF]: GPS_SYNCHRO #3");
  EXPECT_EQ(count.load(), 0);
  EXPECT_EQ(sim.engine.pulse.ppsCount.load(), 0);

  // Seeded again by a report once the pulses are back on the grid.
  ASSERT_TRUE(sim.RunUntil([&] { return count.load() != 0; }, 10'000'000));
  const int64_t seeded = sim.receiver.SecondAt(sim.NowUs());
  runToPulse(seeded + 1);
  EXPECT_EQ(count.load(), UnixSecond(sim, seeded + 1));

  // The receiver went quiet between the report and the pulse: the gate.
  sim.RunFor(800000);
  sim.engine.gnss.receiverSilent = true;
  runToPulse(seeded + 2);
  EXPECT_EQ(s.lines.back(), "3 Thread[CRF]: GPS_SYNCHRO #4");
  EXPECT_EQ(count.load(), 0);
}

TEST(TsipScenario, WrongSpeedNeverGivesATimeAndIsGivenUp) {
  TsipProfiles list({57600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  sim.engine.settings.TraceLevel = 4;
  list.Give(sim);
  sim.RunFor(30'000'000);
  // Random bytes keep forming report beginnings, but never a whole report:
  // each opening ends on the sixth failed pass, or the first one 3000 ms
  // after the opening, and the next one follows within a second.
  const int ends = s.Count("2 Thread[CRF]:TSIP primitive is false (change GNSS required)");
  const int opens = s.Count("2 COM3 (speed 57600 Pilote Trimble): open completed successfully");
  EXPECT_GE(opens, 8);
  EXPECT_GE(ends, opens - 1);
  // Garbage: no time, no command understood, no clock setting, every pulse
  // stopped at the gate.
  EXPECT_EQ(s.CountPrefix("4 GNSS hour"), 0);
  EXPECT_TRUE(sim.receiver.Commands().empty());
  EXPECT_TRUE(sim.clock.Settings().empty());
  EXPECT_EQ(s.CountPrefix("3 Thread[CRF]: GPS_SYNCHRO #4"),
            s.CountPrefix("3 Thread[CRF]: EVT CTS"));
}

}  // namespace
}  // namespace orlix::sim
