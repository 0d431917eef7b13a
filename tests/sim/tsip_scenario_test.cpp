// The whole engine on a TSIP link, against the simulated Trimble receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/sim_scenario.h"

namespace orlix::sim {
namespace {

using test::Scenario;

// The scenarios of the GPS-time dialect give the supervisor a list of
// TSIP profiles of their own, walked in a circle like the built-in one, so
// that the link opens at once at the speed they choose.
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
  void Give(Simulation& sim) {
    EngineTestAccess::supervisor(sim.engine).currentPortProfile = &profiles.back();
  }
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
  EXPECT_TRUE(EngineTestAccess::link(sim.engine).status.linkIsTsip.load());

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
  const GnssTexts texts = EngineTestAccess::gnss(sim.engine).Snapshot();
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
  EXPECT_EQ(EngineTestAccess::supervisor(sim.engine).CurrentState(), kStateGotTime);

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

// The time the pulses carry for a TSIP receiver: each accepted pulse moves
// it to the second that pulse starts, a pulse off the grid or one without a
// usable receiver forgets it.
TEST(TsipScenario, ThePulsesCarryTheReportedSecond) {
  TsipProfiles list({9600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  list.Give(sim);
  struct Carried {
    const Simulation& sim;
    int64_t load() const {
      const auto label = EngineTestAccess::pulses(sim.engine).label().Carried();
      return label ? label->seconds : 0;
    }
  } count{sim};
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
  EXPECT_EQ(EngineTestAccess::pulse(sim.engine).ppsCount.load(), 0);

  // Seeded again by a report once the pulses are back on the grid.
  ASSERT_TRUE(sim.RunUntil([&] { return count.load() != 0; }, 10'000'000));
  const int64_t seeded = sim.receiver.SecondAt(sim.NowUs());
  runToPulse(seeded + 1);
  EXPECT_EQ(count.load(), UnixSecond(sim, seeded + 1));

  // The receiver went quiet between the report and the pulse: the gate.
  sim.RunFor(800000);
  EngineTestAccess::gnss(sim.engine).receiverSilent = true;
  runToPulse(seeded + 2);
  EXPECT_EQ(s.lines.back(), "3 Thread[CRF]: GPS_SYNCHRO #4");
  EXPECT_EQ(count.load(), 0);
}

TEST(TsipScenario, WrongSpeedNeverGivesATimeAndIsGivenUp) {
  TsipProfiles list({57600});
  Scenario s(TrimbleAt(9600));
  Simulation& sim = s.simulation;
  EngineTestAccess::settings(sim.engine).TraceLevel = 4;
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

// --- Trimble timing receivers: primary and supplemental timing packets ------

SimulationConfig TimingReceiver() {
  SimulationConfig config;
  config.receiver.protocol = SimProtocol::kTsip;
  config.receiver.tsipReports = SimTsipReports::kTiming;
  config.receiver.speed = 9600;
  config.receiver.parity = 1;  // 8-O-1, as they leave the factory
  return config;
}

// Only the TSIP profiles: the ReceiverProtocol setting.
std::string TsipOnlySettings() {
  return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
         "\"COMPort\"=dword:00000003\n\"ReceiverProtocol\"=\"TSIP\"\n";
}

// Every clock setting that is not the true second of the pulse it was made
// at, with milliseconds 0.
std::vector<std::string> WrongSettings(Simulation& sim) {
  const std::vector<SystemTime> values = sim.clock.Settings();
  const std::vector<int64_t> times = sim.clock.SettingTimes();
  std::vector<std::string> wrong;
  for (size_t i = 0; i < values.size(); ++i) {
    const SystemTime truth = sim.receiver.UtcOfSecond(sim.receiver.SecondAt(times[i] + 500000));
    if (values[i] != truth || values[i].wMilliseconds != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "set %04d/%02d/%02d %02d:%02d:%02d.%03d at %lld us",
                    values[i].wYear, values[i].wMonth, values[i].wDay, values[i].wHour,
                    values[i].wMinute, values[i].wSecond, values[i].wMilliseconds,
                    static_cast<long long>(times[i]));
      wrong.push_back(text);
    }
  }
  return wrong;
}

TEST(TrimbleTiming, ProbingWalksTheNmeaProfilesThenSynchronizesOnTheTrueSecond) {
  SimulationConfig config = TimingReceiver();
  // Just switched on: no time for the first 40 s, and it says so.
  config.receiver.timeNotSetSeconds = 40;
  Scenario s(config);
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 120'000'000));

  // The five NMEA profiles see garbage (9600 8-N-1 too: the parity bit is
  // not a stop bit), then TSIP at 9600 8-O-1 stays.
  std::vector<std::string> opens;
  for (const std::string& line : s.lines)
    if (line.find("open completed successfully") != std::string::npos) opens.push_back(line);
  EXPECT_EQ(opens, (std::vector<std::string>{
                       "2 COM3 (speed 57600 Pilote m400): open completed successfully",
                       "2 COM3 (speed 9600 Pilote m400): open completed successfully",
                       "2 COM3 (speed 19200 Pilote m400): open completed successfully",
                       "2 COM3 (speed 38400 Pilote m400): open completed successfully",
                       "2 COM3 (speed 115200 Pilote m400): open completed successfully",
                       "2 COM3 (speed 9600 Pilote Trimble): open completed successfully",
                   }));
  EXPECT_TRUE(EngineTestAccess::link(sim.engine).status.linkIsTsip.load());
  EXPECT_EQ(s.Count("2 Thread[CRF]: the receiver's time is not set from GPS: clock not set"), 1);
  EXPECT_EQ(s.CountPrefix("2 Thread[CRF]:TSIP primitive is false"), 0);

  // The first setting is the second the pulse just handled starts, to the
  // millisecond, and no earlier than the receiver had a time.
  const int64_t second = sim.receiver.SecondAt(sim.NowUs());
  const SystemTime set = sim.clock.Settings().front();
  EXPECT_EQ(ToUnixSeconds(set), UnixSecond(sim, second));
  EXPECT_EQ(set.wMilliseconds, 0);
  EXPECT_GT(second, 40);
  EXPECT_LE(std::abs(s.ClockErrorUs()), 1000) << "PC clock off by " << s.ClockErrorUs() << " us";

  // Overdetermined clock on a surveyed position: Synchronized.
  EXPECT_EQ(EngineTestAccess::supervisor(sim.engine).CurrentState(), kStateSynchronized);
  const GnssTexts texts = EngineTestAccess::gnss(sim.engine).Snapshot();
  EXPECT_EQ(texts.latitudeText, "+48\xB0 07' 2.28\"");
  EXPECT_EQ(texts.longitudeText, "+11\xB0 31' 0.00\"");
  EXPECT_EQ(texts.altitudeText, "545");
  char utc[64];
  const SystemTime named = sim.receiver.UtcOfSecond(second - 1);
  std::snprintf(utc, sizeof utc, "%04d/%02d/%02d %02d:%02d:%02d", named.wYear, named.wMonth,
                named.wDay, named.wHour, named.wMinute, named.wSecond);
  EXPECT_EQ(texts.utcText, utc);
  EXPECT_EQ(texts.satLineCount, 5);  // the levels asked for after each timing packet
  const std::vector<uint8_t>& commands = sim.receiver.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x35), 1);
  EXPECT_GE(std::count(commands.begin(), commands.end(), 0x27), 5);

  // Then one setting every 15 s, each on the true second.
  sim.RunFor(60'000'000);
  EXPECT_EQ(sim.clock.Settings().size(), 5u);
  EXPECT_EQ(WrongSettings(sim), std::vector<std::string>{});
}

TEST(TrimbleTiming, GpsTimeOrUtcAndAMissingOffset) {
  for (const bool utc : {false, true}) {
    SCOPED_TRACE(utc ? "UTC" : "GPS time");
    SimulationConfig config = TimingReceiver();
    config.settings = TsipOnlySettings();
    config.receiver.timingUtc = utc;
    Scenario s(config);
    Simulation& sim = s.simulation;
    // Without its almanac the receiver has no UTC offset: nothing is written.
    sim.receiver.SetUtcOffsetKnown(false);
    sim.RunFor(60'000'000);
    EXPECT_TRUE(sim.clock.Settings().empty());
    EXPECT_EQ(s.Count("2 Thread[CRF]: GPS time without its UTC offset: clock not set"), 1);
    EXPECT_EQ(s.CountPrefix("2 COM3 (speed 9600 Pilote Trimble)"), 1);  // the link stays
    // The offset arrives: settings on the true second.
    sim.receiver.SetUtcOffsetKnown(true);
    sim.RunFor(60'000'000);
    EXPECT_GE(sim.clock.Settings().size(), 3u);
    EXPECT_EQ(WrongSettings(sim), std::vector<std::string>{});
    EXPECT_LE(std::abs(s.ClockErrorUs()), 1000);
  }
}

TEST(TrimbleTiming, NoiseOnTheTsipProfilesIsGivenUpWithinTheLimits) {
  // A receiver at 57600: both TSIP profiles see only garbage.
  SimulationConfig config;
  config.receiver.speed = 57600;
  config.settings = TsipOnlySettings();
  Scenario s(config);
  Simulation& sim = s.simulation;
  std::vector<int64_t> opened;  // virtual time of each opening
  size_t seen = 0;
  while (sim.NowUs() < 40'000'000) {
    sim.RunFor(10'000);
    for (; seen < s.lines.size(); ++seen)
      if (s.lines[seen].find("open completed successfully") != std::string::npos)
        opened.push_back(sim.NowUs());
  }
  ASSERT_GE(opened.size(), 10u);
  // Each link ends at its sixth failed pass or at the first one 3000 ms
  // after the opening, and the supervisor opens the next profile within a
  // second; a burst of garbage comes once a second.
  for (size_t i = 1; i < opened.size(); ++i) EXPECT_LE(opened[i] - opened[i - 1], 5'000'000) << i;
  // The two TSIP profiles in turn, and nothing else.
  const int at9600 = s.CountPrefix("2 COM3 (speed 9600 Pilote Trimble)");
  const int at115200 = s.CountPrefix("2 COM3 (speed 115200 Pilote Trimble)");
  EXPECT_EQ(at9600 + at115200, static_cast<int>(opened.size()));
  EXPECT_TRUE(at9600 - at115200 == 0 || at9600 - at115200 == 1) << at9600 << " " << at115200;
  EXPECT_EQ(s.CountPrefix("2 COM3 (speed 57600 Pilote m400)"), 0);
  EXPECT_GE(s.Count("2 Thread[CRF]:TSIP primitive is false (change GNSS required)"),
            static_cast<int>(opened.size()) - 1);
  EXPECT_TRUE(sim.clock.Settings().empty());
}

}  // namespace
}  // namespace orlix::sim
