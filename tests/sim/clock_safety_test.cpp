// The clock is never set to a wrong time: each fault of a receiver that
// once led to a wrong setting, in the deterministic simulation, with the
// clock's value after every setting checked against the receiver's true
// time, and the journal lines that say why nothing was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "core/clock/time_plausibility.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/pulse_rig.h"
#include "support/pulse_sim_driver.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using sim::SimProtocol;
using sim::SimReceiver;
using sim::SimReceiverConfig;
using sim::SimTsipReports;
using sim::Simulation;
using sim::SimulationConfig;
using test::PulseRig;
using test::PulseSimDriver;
using test::Scenario;
using test::TsipProfile;
using Lines = std::vector<std::string>;

constexpr int64_t kSecond = 1000000;

std::string Text(const SystemTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

// The second that a pulse handled at virtual time `atUs` starts, as the
// receiver truly counts it.
SystemTime TrueSecond(const SimReceiver& receiver, int64_t atUs) {
  return receiver.UtcOfSecond(receiver.SecondAt(atUs + kSecond / 2));
}

// Every setting of the engine's clock that differs from the true second of
// the pulse it was made at, as "set X, true Y".
Lines WrongSettings(Simulation& sim) {
  const std::vector<SystemTime> values = sim.clock.Settings();
  const std::vector<int64_t> times = sim.clock.SettingTimes();
  Lines wrong;
  for (size_t i = 0; i < values.size(); ++i) {
    const SystemTime truth = TrueSecond(sim.receiver, times[i]);
    if (values[i] != truth || values[i].wMilliseconds != 0) {
      wrong.push_back("set " + Text(values[i]) + ", true " + Text(truth));
    }
  }
  return wrong;
}

Lines WrongSettings(const PulseSimDriver& driver, const SimReceiver& receiver) {
  Lines wrong;
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    const SystemTime truth = TrueSecond(receiver, s.atUs);
    if (s.value != truth) wrong.push_back("set " + Text(s.value) + ", true " + Text(truth));
  }
  return wrong;
}

int CountContaining(const Lines& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// --- The window of times the program may write -------------------------

TEST(PlausibilityWindow, InsideCorrectedOrRefused) {
  // Built on 2026-12-13: times from 2026-12-12 to 1024 weeks after the build;
  // times from 2025-12-12 back to 2048 weeks before the window are moved in.
  const int64_t build = DaysFromCivil(2026, 12, 13) * 86400;
  const PlausibilityWindow window(build);
  constexpr int64_t kWeek = kSecondsPerGpsWeek;
  using V = PlausibleTime::Verdict;
  struct Case {
    const char* what;
    int64_t seconds;
    V verdict;
    int64_t used;  // the time written (for kInside and kCorrected)
    int64_t weeks;
  };
  const int64_t first = build - 86400;
  // Exactly 1024 weeks wide: the last second is one before 1024 weeks after
  // the first.
  const int64_t last = build - 86400 + 1024 * kWeek - 1;
  const int64_t rolled = DaysFromCivil(2007, 4, 29) * 86400;       // 1024 weeks before 2026-12-13
  const int64_t modulo = build - 2048 * kWeek + 3600;              // 1987: a week taken modulo 1024
  const int64_t yearBefore = DaysFromCivil(2025, 12, 12) * 86400;  // 365 days before 2026-12-12
  const Case cases[] = {
      {"the build day", build, V::kInside, build, 0},
      {"one day before the build", first, V::kInside, first, 0},
      {"the window's last second", last, V::kInside, last, 0},
      {"1024 weeks after the window's first second", first + 1024 * kWeek, V::kTooLate, 0, 0},
      {"a second after the window", last + 1, V::kTooLate, 0, 0},
      {"RMC 220899 read as 2099", DaysFromCivil(2099, 8, 22) * 86400, V::kTooLate, 0, 0},
      // The year before the window is refused, never moved 1024 weeks on.
      {"a second before the window", first - 1, V::kTooEarly, 0, 0},
      {"2026/12/11 12:00", DaysFromCivil(2026, 12, 11) * 86400 + 12 * 3600, V::kTooEarly, 0, 0},
      {"a second less than a year before the window", yearBefore + 1, V::kTooEarly, 0, 0},
      {"a year before the window", yearBefore, V::kCorrected, DaysFromCivil(2045, 7, 28) * 86400,
       1024},
      {"a second more than a year before the window", yearBefore - 1, V::kCorrected,
       DaysFromCivil(2045, 7, 27) * 86400 + 86399, 1024},
      {"week rollover: 2007-04-29", rolled, V::kCorrected, rolled + 1024 * kWeek, 1024},
      {"a week taken modulo 1024", modulo, V::kCorrected, build + 3600, 2048},
      {"2048 weeks before the window", first - 2048 * kWeek, V::kCorrected, first, 2048},
      {"further back than 2048 weeks", first - 2048 * kWeek - 1, V::kTooEarly, 0, 0},
      {"1970", 0, V::kTooEarly, 0, 0},
  };
  for (const Case& c : cases) {
    const PlausibleTime result = window.Check(c.seconds);
    EXPECT_EQ(result.verdict, c.verdict) << c.what;
    if (c.verdict == V::kInside || c.verdict == V::kCorrected) {
      EXPECT_EQ(result.seconds, c.used) << c.what;
      EXPECT_EQ(result.weeksAdded, c.weeks) << c.what;
    }
  }
}

// What the user reads: a time in the year before the window is refused with
// the "before this program was built" line, once; one a year or more before
// it is moved 1024 weeks on, and the line says so.
TEST(PlausibilityWindow, TheYearBeforeTheWindowIsRefusedWithItsLine) {
  const std::string tooEarly =
      " refused: before this program was built, earlier than 2026/12/12 00:00:00";
  struct Case {
    SystemTime first;  // the first time the pulses examine; one a second after it
    Lines said;        // the level-2 lines
    bool written;      // whether the clock is set (to the moved time)
  };
  const Case cases[] = {
      {SystemTime{2026, 12, 0, 11, 12, 0, 0, 0},
       {"2|Thread[CRF]: GNSS time 2026/12/11 12:00:00" + tooEarly},
       false},
      {SystemTime{2025, 12, 0, 12, 0, 0, 1, 0},
       {"2|Thread[CRF]: GNSS time 2025/12/12 00:00:01" + tooEarly},
       false},
      {SystemTime{2025, 12, 0, 11, 23, 58, 0, 0},
       {"2|Thread[CRF]: GNSS time 2025/12/11 23:58:00 is 1024 weeks early (GPS week rollover): "
        "2045/07/27 23:58:00 is used"},
       true},
      // Across the boundary: 2025/12/12 00:00:00 is the last second moved.
      {SystemTime{2025, 12, 0, 11, 23, 59, 59, 0},
       {"2|Thread[CRF]: GNSS time 2025/12/11 23:59:59 is 1024 weeks early (GPS week rollover): "
        "2045/07/27 23:59:59 is used",
        "2|Thread[CRF]: GNSS time 2025/12/12 00:00:01" + tooEarly},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.first));
    PulseRig rig;
    rig.handler.SetPlausibilityWindow(PlausibilityWindow(DaysFromCivil(2026, 12, 13) * 86400));
    const int64_t firstSecond = ToUnixSeconds(c.first);
    Lines said;
    // Each second's sentence 100 ms after its pulse, then the next pulse; the
    // first pulse only seeds the grid.
    for (int k = -1; k < 30; ++k) {
      rig.clock.Advance(kSecond / 10);
      rig.ReceiverReports(FromUnixSeconds(firstSecond + k));
      rig.clock.Advance(kSecond - kSecond / 10);
      rig.handler.HandlePulse(rig.clock.PerformanceCounter());
      for (const std::string& line : rig.TakeLines()) {
        if (line.rfind("2|", 0) == 0) said.push_back(line);
      }
    }
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(rig.clock.Settings().empty(), !c.written);
    for (const SystemTime& set : rig.clock.Settings()) EXPECT_EQ(set.wYear, 2045);
  }
}

TEST(PlausibilityWindow, ThisBuildStartsNoEarlierThanTheSimulatedDates) {
  // The simulation's dates must be times this build may write.
  const SimReceiverConfig config;
  const PlausibleTime t =
      PlausibilityWindow::OfThisBuild().Check(ToUnixSeconds(config.firstSecondUtc));
  EXPECT_EQ(t.verdict, PlausibleTime::Verdict::kInside);
}

// --- 1. Impossible dates --------------------------------------------------

TEST(ClockSafety, WeekRolloverIsCorrectedByWholeWeeks) {
  Scenario s;
  Simulation& sim = s.simulation;
  sim.receiver.SetWeeksEarly(1024);  // dates of 2014 for the true 2034
  sim.RunFor(90 * kSecond);
  ASSERT_GE(sim.clock.Settings().size(), 2u);
  EXPECT_EQ(WrongSettings(sim), Lines{});
  EXPECT_EQ(CountContaining(s.lines, "weeks early (GPS week rollover)"), 1);
  EXPECT_EQ(s.CountPrefix("2 Thread[CRF]: GNSS time 2014/"), 1);
  // The status texts keep what the receiver sent.
  EXPECT_EQ(EngineTestAccess::gnss(sim.engine).Snapshot().utcText.substr(0, 5), "2014/");
}

TEST(ClockSafety, ATimeOutsideTheWindowIsNeverWritten) {
  Scenario s;
  Simulation& sim = s.simulation;
  sim.receiver.SetWeeksEarly(-3392);  // dates of 2099
  sim.RunFor(90 * kSecond);
  EXPECT_TRUE(sim.clock.Settings().empty());
  // Named once for the streak, with the time and the reason.
  const PlausibilityWindow window = PlausibilityWindow::OfThisBuild();
  const std::string prefix = "2 Thread[CRF]: GNSS time 2099/";
  ASSERT_EQ(s.CountPrefix(prefix), 1);
  for (const std::string& line : s.lines) {
    if (line.rfind(prefix, 0) == 0) {
      EXPECT_NE(line.find(" refused: later than " + Text(FromUnixSeconds(window.Last()))),
                std::string::npos)
          << line;
    }
  }
}

// --- 2. A lost pulse and a lost sentence in the same second -----------------

TEST(ClockSafety, LostPulseAndLostSentenceNeverSetASecondLate) {
  // The sentence naming second 29 is lost, and the pulse of second 30: the
  // pulse of 31 must not take the time of 29 one second on.
  for (int64_t lost = 28; lost <= 32; ++lost) {
    PulseRig rig;
    SimReceiver receiver;
    receiver.DropSentences(lost - 1);
    receiver.DropPulse(lost);
    PulseSimDriver driver(rig, receiver);
    driver.RunUntil(receiver.SecondStartUs(50));
    ASSERT_GE(driver.settings.size(), 2u) << lost;
    EXPECT_EQ(WrongSettings(driver, receiver), Lines{}) << lost;
    // Nothing is broadcast for the lost second, and every second broadcast
    // is the one its pulse started.
    for (const std::string& datagram : rig.sender.datagrams) {
      EXPECT_NE(datagram, Text(receiver.UtcOfSecond(lost)) + ".000 (UTC)") << lost;
    }
  }
}

// --- 3. One corrupted sentence with a good checksum ---------------------------

TEST(ClockSafety, ASentenceAnHourOffNeverReachesTheClock) {
  // The wrong sentence in each of 40 places, before, during and after the
  // settings at 16, 31 and 46.
  for (int64_t place = 8; place < 48; ++place) {
    PulseRig rig;
    SimReceiver receiver;
    receiver.MisnameSecond(place, 3600);
    PulseSimDriver driver(rig, receiver);
    driver.RunUntil(receiver.SecondStartUs(70));
    EXPECT_EQ(WrongSettings(driver, receiver), Lines{}) << "at " << place;
    EXPECT_GE(driver.settings.size(), 2u) << "at " << place;
    // Once the pulses carry a time, the sentence disagrees with it: the
    // pulse count starts over.
    const std::string line =
        "2|-3600 PPS " + std::to_string(ToUnixSeconds(receiver.UtcOfSecond(place))) + " - GNSS " +
        std::to_string(ToUnixSeconds(receiver.UtcOfSecond(place)) + 3600);
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), line), 1) << "at " << place;
  }
}

// --- 4. The receiver says its time is not valid -------------------------------

TEST(ClockSafety, StatusVStopsTheSettingWhileThePulseDrifts) {
  Scenario s;
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60 * kSecond));
  const size_t before = sim.clock.Settings().size();
  // The fix is lost: status V, and the pulse runs free (-57 ms in 300 s).
  sim.receiver.SetTimeValid(false);
  sim.receiver.SetPulseDrift(-190);
  sim.RunFor(300 * kSecond);
  EXPECT_EQ(sim.clock.Settings().size(), before);
  EXPECT_EQ(s.Count("2 Thread[CRF]: the receiver marks its time as not valid: clock not set"), 1);
  // Status A again: the pulse steps back onto the second, settings resume.
  sim.receiver.SetTimeValid(true);
  sim.receiver.SetPulseDrift(0);
  sim.RunFor(60 * kSecond);
  EXPECT_GT(sim.clock.Settings().size(), before);
  EXPECT_EQ(WrongSettings(sim), Lines{});
  EXPECT_LE(std::abs(s.ClockErrorUs()), 1000);
}

// A receiver that keeps status A while it dead-reckons (mode E) or has no fix
// (mode N) does not vouch for its time either.
TEST(ClockSafety, RmcModeNOrEStopsTheSettingAsStatusVDoes) {
  for (char mode : {'E', 'N'}) {
    SCOPED_TRACE(std::string(1, mode));
    Scenario s;
    Simulation& sim = s.simulation;
    ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60 * kSecond));
    const size_t before = sim.clock.Settings().size();
    sim.receiver.SetRmcMode(mode);
    sim.receiver.SetPulseDrift(-190);
    sim.RunFor(120 * kSecond);
    EXPECT_EQ(sim.clock.Settings().size(), before);
    EXPECT_EQ(s.Count("2 Thread[CRF]: the receiver marks its time as not valid: clock not set"), 1);
    // Mode A again: settings resume, on the true second.
    sim.receiver.SetRmcMode('A');
    sim.receiver.SetPulseDrift(0);
    sim.RunFor(60 * kSecond);
    EXPECT_GT(sim.clock.Settings().size(), before);
    EXPECT_EQ(WrongSettings(sim), Lines{});
  }
}

// --- 5. Leap second -----------------------------------------------------------

TEST(ClockSafety, LeapSecondIsCarriedAndNothingIsWrittenAroundIt) {
  PulseRig rig;
  SimReceiverConfig config;
  config.firstSecondUtc = SystemTime{2034, 6, 5, 30, 23, 58, 0, 0};
  SimReceiver receiver(config);
  receiver.InsertLeapSecond(120);  // second 120 is 23:59:60
  PulseSimDriver driver(rig, receiver);
  // At the real 00:00:00 pulse, after the sentence that named 23:59:60, the
  // pulses carry the time to 00:00:00 (not 00:00:01).
  driver.RunUntil(receiver.SecondStartUs(121) + 1000);
  EXPECT_EQ(receiver.UtcOfSecond(120).wSecond, 60);
  EXPECT_EQ(Text(rig.gnss.utcTime), "2034/07/01 00:00:00");
  driver.RunUntil(receiver.SecondStartUs(200));
  EXPECT_EQ(WrongSettings(driver, receiver), Lines{});
  EXPECT_GE(driver.settings.size(), 10u);
  // Nothing written nor broadcast from 23:59:58 to 00:00:02.
  const Lines& sent = rig.sender.datagrams;
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2034/06/30 23:59:57.000 (UTC)"), sent.end());
  for (const char* second :
       {"23:59:58", "23:59:59", "23:59:60", "00:00:00", "00:00:01", "00:00:02"}) {
    EXPECT_EQ(CountContaining(sent, std::string(" ") + second + ".000"), 0) << second;
  }
  EXPECT_NE(std::find(sent.begin(), sent.end(), "2034/07/01 00:00:03.000 (UTC)"), sent.end());
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    const int64_t second = receiver.SecondAt(s.atUs + kSecond / 2);
    EXPECT_TRUE(second < 118 || second > 123) << Text(s.value);
  }
}

TEST(ClockSafety, NoSettingAtTheEndOfJuneWithoutAnnouncedLeapSecond) {
  PulseRig rig;
  SimReceiverConfig config;
  // Settings fall every 15 s from 00:00:16 of the run: 23:59:58.. 00:00:02
  // is where one of them would come.
  config.firstSecondUtc = SystemTime{2034, 6, 5, 30, 23, 59, 12, 0};
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(60));
  EXPECT_EQ(WrongSettings(driver, receiver), Lines{});
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    const std::string t = Text(s.value);
    EXPECT_TRUE(t < "2034/06/30 23:59:58" || t > "2034/07/01 00:00:02") << t;
  }
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                       "2|Thread[CRF]: no clock setting from 23:59:58 to 00:00:02 UTC, a leap "
                       "second may occur (2034/06/30 23:59:58)"),
            1);
}

// --- 6. TSIP GPS time without the UTC offset ----------------------------------

TEST(ClockSafety, GpsTimeWithoutUtcOffsetIsNotWritten) {
  SimulationConfig config;
  config.receiver.protocol = SimProtocol::kTsip;
  config.receiver.speed = 9600;
  config.receiver.parity = 1;  // odd, as the profile
  Scenario s(config);
  Simulation& sim = s.simulation;
  TsipProfile profile(sim, 9600);
  sim.receiver.SetUtcOffsetKnown(false);
  sim.RunFor(60 * kSecond);
  EXPECT_TRUE(sim.clock.Settings().empty());
  EXPECT_EQ(s.Count("2 Thread[CRF]: GPS time without its UTC offset: clock not set"), 1);
  sim.receiver.SetUtcOffsetKnown(true);
  sim.RunFor(60 * kSecond);
  EXPECT_FALSE(sim.clock.Settings().empty());
  EXPECT_EQ(WrongSettings(sim), Lines{});
}

// --- 7. Late sentences --------------------------------------------------------

TEST(ClockSafety, SentencesLaterThan900MsAreNotUsed) {
  PulseRig rig;
  SimReceiver receiver;
  receiver.SetSentenceDelay(950000);
  // Each RMC is stamped with the read of its '$': the first 5 ms of the
  // burst, up to its 58th byte at 115200 bit/s (955.034 ms).
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(120));
  EXPECT_TRUE(driver.settings.empty());
  EXPECT_EQ(CountContaining(rig.lines,
                            "2|Thread[CRF]: time sentences arrive 955 ms after the pulse: their "
                            "second is ambiguous, clock not set"),
            1);
  EXPECT_EQ(rig.window.lastClockUpdates, Lines{"not set: time sentences too late"});
}

TEST(ClockSafety, SentencesStraddlingThePulseNeverSetAWrongSecond) {
  PulseRig rig;
  SimReceiverConfig config;
  config.sentenceDelayUs = 950000;
  config.sentenceDelaySpreadUs = 100000;  // some come after the next pulse
  config.seed = 7;
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(600));
  EXPECT_EQ(WrongSettings(driver, receiver), Lines{});
  EXPECT_TRUE(driver.settings.empty());
}

// --- 8. Wide pulses and the other polarity ------------------------------------

TEST(ClockSafety, AnyPulseWidthSynchronisesOnTheEdgeSet) {
  // Wider than 450 ms a waveform no longer tells the pulse from the pause:
  // the edge is set (by default, narrower ones are taken by their leading
  // edge in either polarity).
  for (int64_t widthMs : {1, 50, 110, 150, 200, 500, 900}) {
    PulseRig rig;
    rig.settings.PPSEdge = PulseHandler::kEdgeRising;
    SimReceiverConfig config;
    config.pulseWidthUs = widthMs * 1000;
    SimReceiver receiver(config);
    PulseSimDriver driver(rig, receiver);
    driver.withLevels = true;
    driver.RunUntil(receiver.SecondStartUs(60));
    EXPECT_GE(driver.settings.size(), 3u) << widthMs << " ms";
    EXPECT_EQ(WrongSettings(driver, receiver), Lines{}) << widthMs << " ms";
    for (const PulseSimDriver::ClockSetting& s : driver.settings) {
      EXPECT_EQ(s.trueUtc.wMilliseconds, 0) << widthMs << " ms: set on the wrong edge";
    }
  }
}

TEST(ClockSafety, InvertedPulsesWithTheFallingEdgeSetting) {
  PulseRig rig;
  rig.settings.PPSEdge = PulseHandler::kEdgeFalling;
  SimReceiverConfig config;
  config.pulseWidthUs = 200000;
  config.invertedPulses = true;
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.withLevels = true;
  driver.RunUntil(receiver.SecondStartUs(60));
  EXPECT_GE(driver.settings.size(), 3u);
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    EXPECT_EQ(s.value, TrueSecond(receiver, s.atUs));
    EXPECT_EQ(s.trueUtc.wMilliseconds, 0);
  }
}

TEST(ClockSafety, The100MsReceiverSetsTheSameSecondsAsBefore) {
  // A port that tells the level, and one that does not (every edge is
  // then judged as before): the same settings on the same pulses.
  std::vector<std::vector<int64_t>> edges;
  std::vector<std::vector<SystemTime>> values;
  for (bool withLevels : {false, true}) {
    PulseRig rig;
    SimReceiverConfig config;
    config.jitterUs = 300;
    config.missingPulsesPerMille = 30;
    config.seed = 2024;
    SimReceiver receiver(config);
    PulseSimDriver driver(rig, receiver);
    driver.withLevels = withLevels;
    driver.RunUntil(receiver.SecondStartUs(600));
    edges.emplace_back();
    values.emplace_back();
    for (const PulseSimDriver::ClockSetting& s : driver.settings) {
      edges.back().push_back(s.edgeUs);
      values.back().push_back(s.value);
    }
    EXPECT_EQ(WrongSettings(driver, receiver), Lines{});
  }
  EXPECT_GE(edges[0].size(), 35u);
  EXPECT_EQ(edges[0], edges[1]);
  EXPECT_EQ(values[0], values[1]);
}

TEST(ClockSafety, WidePulsesOverTheWholeEngine) {
  SimulationConfig config;
  config.receiver.pulseWidthUs = 200000;
  Scenario s(config);
  Simulation& sim = s.simulation;
  sim.RunFor(90 * kSecond);
  EXPECT_GE(sim.clock.Settings().size(), 3u);
  EXPECT_EQ(WrongSettings(sim), Lines{});
}

// --- 9. Jitter beyond PPSaccuracy ---------------------------------------------

TEST(ClockSafety, JitterBeyondTheAccuracyIsNamedWithTheSettingThatTakesIt) {
  PulseRig rig;
  SimReceiverConfig config;
  config.jitterUs = 4000;  // a USB serial adapter
  config.seed = 11;
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(120));
  EXPECT_TRUE(driver.settings.empty());
  const std::string prefix =
      "2|Thread[CRF]: pulses keep missing the one-second grid, off by up to ";
  int notices = 0;
  long long spread = 0, accuracy = 0, wouldAccept = 0;
  for (const std::string& line : rig.lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    ++notices;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(),
                          "%lld us (PPSaccuracy %lld): PPSaccuracy %lld would accept them", &spread,
                          &accuracy, &wouldAccept),
              3)
        << line;
  }
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(accuracy, 1000);
  EXPECT_GT(spread, 1000);
  EXPECT_LE(spread, 8000);
  ASSERT_EQ(rig.window.lastClockUpdates.size(), 1u);
  EXPECT_EQ(rig.window.lastClockUpdates[0].rfind("not set: pulses off the grid by up to ", 0), 0u);

  // With the setting it names, the same receiver sets the clock.
  PulseRig tuned;
  tuned.settings.PPSaccuracy = static_cast<uint32_t>(wouldAccept);
  SimReceiver again(config);
  PulseSimDriver second(tuned, again);
  second.RunUntil(again.SecondStartUs(120));
  EXPECT_FALSE(second.settings.empty());
  EXPECT_EQ(WrongSettings(second, again), Lines{});
}

// --- 10. Suspend and resume ---------------------------------------------------

TEST(ClockSafety, ASleepDropsTheCarriedTime) {
  PulseRig rig;
  SimReceiver receiver;
  PulseSimDriver driver(rig, receiver);
  driver.RunUntil(receiver.SecondStartUs(20) + 300000);
  ASSERT_EQ(driver.settings.size(), 1u);
  // The PC sleeps 42.5 s: the counter stands still, the receiver goes on,
  // and what it sends meanwhile is lost.
  rig.clock.Suspend(42500000);
  std::vector<sim::SimEvent> lost;
  receiver.AdvanceTo(rig.clock.NowUs(), lost);
  driver.RunUntil(receiver.SecondStartUs(120));
  EXPECT_GE(driver.settings.size(), 4u);
  EXPECT_EQ(WrongSettings(driver, receiver), Lines{});
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                       "2|Thread[CRF]: the PC was suspended for 42500 ms: pulse grid and carried "
                       "time dropped"),
            1);
}

}  // namespace
}  // namespace orlix
