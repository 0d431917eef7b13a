// Faults of real hardware that once led the pulse path to write a wrong
// time: a sentence whose tail comes in with the next pulse, a pulse that
// reaches the PC inverted, a counter that runs fast while no new time comes,
// a leap second with the sentences around it lost. Each written value is
// checked against the receiver's true time at the moment of writing, to the
// millisecond.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock/pulse_handler.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/pulse_rig.h"
#include "support/pulse_sim_driver.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using sim::SimReceiver;
using sim::SimReceiverConfig;
using sim::Simulation;
using sim::SimulationConfig;
using test::PulseRig;
using test::PulseSimDriver;
using test::Scenario;
using Lines = std::vector<std::string>;

constexpr int64_t kSecond = 1000000;

std::string Text(const SystemTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

int64_t Us(const SystemTime& t) {
  return test::UtcUs(t);
}

// Every value written into the engine's clock more than 1 ms from the true
// UTC at the moment it was written.
Lines WrongWrites(Simulation& sim) {
  const std::vector<SystemTime> values = sim.clock.Settings();
  const std::vector<int64_t> times = sim.clock.SettingTimes();
  Lines wrong;
  for (size_t i = 0; i < values.size(); ++i) {
    const SystemTime truth = sim.receiver.UtcAt(times[i]);
    if (std::abs(Us(values[i]) - Us(truth)) > 1000)
      wrong.push_back("set " + Text(values[i]) + ", true " + Text(truth));
  }
  return wrong;
}

// The same for the pulse rig: the rig's clock is set with whole seconds at
// the edge's handling, which the driver does with no delay.
Lines WrongWrites(const PulseSimDriver& driver) {
  Lines wrong;
  for (const PulseSimDriver::ClockSetting& s : driver.settings) {
    if (std::abs(Us(s.value) - Us(s.trueUtc)) > 1000)
      wrong.push_back("set " + Text(s.value) + ", true " + Text(s.trueUtc));
  }
  return wrong;
}

int CountContaining(const Lines& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

// --- 1. A sentence that reaches the program with the next pulse -------------

TEST(PulsePathFaults, SentencesJustAfterTheNextPulseAreNeverPlacedInItsSecond) {
  // Each second's sentences start 1005 ms after their pulse: 5 ms after the
  // next one, in the reads of that pulse's wake-up or just after. Taken for
  // the new second, two of them agree and the clock is a second behind.
  for (int64_t delayMs : {1001, 1005, 1015}) {
    SimulationConfig config;
    config.receiver.sentenceDelayUs = delayMs * 1000;
    Scenario s(config);
    Simulation& sim = s.simulation;
    sim.RunFor(120 * kSecond);
    EXPECT_EQ(WrongWrites(sim), Lines{}) << delayMs;
    EXPECT_TRUE(sim.clock.Settings().empty()) << delayMs;
    EXPECT_EQ(CountContaining(s.lines, "time sentences arrive "), 1) << delayMs;
  }
}

TEST(PulsePathFaults, ATimeIsPlacedByItsFirstByteNotByWhenItWasDecoded) {
  // A 9600 bit/s receiver whose burst starts 880 ms after its pulse: the
  // RMC's first byte comes in time, its last after the next pulse.
  SimulationConfig config;
  config.receiver.speed = 9600;
  config.receiver.sentenceDelayUs = 880000;
  config.settings =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n\"COMPort\"=dword:00000003\r\n";
  Scenario s(config);
  Simulation& sim = s.simulation;
  sim.RunFor(150 * kSecond);
  EXPECT_EQ(WrongWrites(sim), Lines{});
}

TEST(PulsePathFaults, SentencesSpreadPastTheNextPulseNeverSetAWrongSecond) {
  // Each second's sentences start 841 to 2110 ms after their pulse, most
  // of them after the next one: placed by that one, they name the second
  // before it and agree with each other.
  for (uint64_t seed : {10, 24, 47}) {
    PulseRig rig;
    SimReceiverConfig config;
    config.sentenceDelayUs = 841000;
    config.sentenceDelaySpreadUs = 1269000;
    config.jitterUs = 231;
    config.seed = seed;
    SimReceiver receiver(config);
    PulseSimDriver driver(rig, receiver);
    driver.RunUntil(receiver.SecondStartUs(600));
    EXPECT_EQ(WrongWrites(driver), Lines{}) << seed;
    EXPECT_TRUE(driver.settings.empty()) << seed;
    // Why, in the journal: the spread, or a time out of place.
    EXPECT_GE(CountContaining(rig.lines, "2|Thread[CRF]: time sentences arrive "), 1) << seed;
  }
}

// --- 2. An inverted pulse -----------------------------------------------------

TEST(PulsePathFaults, ByDefaultAPulseOfEitherPolaritySynchronisesOnItsLeadingEdge) {
  for (bool inverted : {false, true}) {
    for (int64_t widthUs : {10, 1000, 20000, 100000, 200000, 450000}) {
      PulseRig rig;
      ASSERT_EQ(rig.settings.PPSEdge.load(), PulseHandler::kEdgeAuto);
      SimReceiverConfig config;
      config.pulseWidthUs = widthUs;
      config.invertedPulses = inverted;
      SimReceiver receiver(config);
      PulseSimDriver driver(rig, receiver);
      driver.withLevels = true;
      driver.RunUntil(receiver.SecondStartUs(60));
      const std::string what = std::to_string(widthUs) + " us" + (inverted ? " inverted" : "");
      EXPECT_GE(driver.settings.size(), 3u) << what;
      EXPECT_EQ(WrongWrites(driver), Lines{}) << what;
      EXPECT_EQ(CountContaining(rig.lines, "looks inverted"), 0) << what;
    }
  }
}

TEST(PulsePathFaults, APulseWithNeitherLevelLongEnoughIsAmbiguous) {
  for (int64_t widthMs : {460, 500, 540}) {
    PulseRig rig;
    SimReceiverConfig config;
    config.pulseWidthUs = widthMs * 1000;
    SimReceiver receiver(config);
    PulseSimDriver driver(rig, receiver);
    driver.withLevels = true;
    driver.RunUntil(receiver.SecondStartUs(60));
    EXPECT_TRUE(driver.settings.empty()) << widthMs;
    const std::string line =
        "2|Thread[CRF]: CTS stays high for " + std::to_string(widthMs) + " ms and low for " +
        std::to_string(1000 - widthMs) +
        " ms: neither lasts 550 ms, so the edge that starts the second is ambiguous and the clock "
        "is not set; set PPSEdge 0 (rising) or 1 (falling)";
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(), line), 1) << widthMs;
  }
}

TEST(PulsePathFaults, TheChosenEdgeOfAnInvertedPulseIsNamed) {
  // PPSEdge 0 with a receiver whose CTS falls at the second for 100 ms: the
  // rising edge ends a level of 100 ms while the other lasts 900 ms.
  PulseRig rig;
  rig.settings.PPSEdge = PulseHandler::kEdgeRising;
  SimReceiverConfig config;
  config.invertedPulses = true;
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.withLevels = true;
  driver.RunUntil(receiver.SecondStartUs(60));
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                       "2|Thread[CRF]: the pulse looks inverted: PPSEdge 0 takes the edge after "
                       "100 ms of CTS low, while CTS stays high for 900 ms; PPSEdge 3 (auto) takes "
                       "the edge that starts the pulse"),
            1);
}

TEST(PulsePathFaults, AReversedPulseDropsTheGridAndTheCarriedTime) {
  // The adapter is swapped for one that inverts CTS while the program runs.
  PulseRig rig;
  SimReceiverConfig config;
  config.pulseWidthUs = 200000;
  SimReceiver receiver(config);
  PulseSimDriver driver(rig, receiver);
  driver.withLevels = true;
  driver.RunUntil(receiver.SecondStartUs(30) + 500000);
  ASSERT_FALSE(driver.settings.empty());
  receiver.SetInvertedPulses(true);
  driver.RunUntil(receiver.SecondStartUs(90));
  EXPECT_EQ(WrongWrites(driver), Lines{});
  EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                       "2|Thread[CRF]: the pulse now starts the second on its falling edge, not "
                       "its rising edge: pulse grid and carried time dropped"),
            1);
  EXPECT_GE(driver.settings.size(), 4u);
}

// --- 3. The carried time over a fast counter ------------------------------------

// Edges of a counter running `ppm` fast, and the receiver's times for the
// first `timedSeconds` only (its RMC stops decoding, GGA keeps the link
// alive): every setting must name the second its edge truly starts.
struct FastCounterRun {
  PulseRig rig;
  std::vector<std::pair<int64_t, SystemTime>> written;  // true second, value

  FastCounterRun(int64_t ppm, int64_t seconds, int64_t timedSeconds) {
    rig.settings.PPSaccuracy = 5000;
    const SystemTime first{2034, 1, 0, 1, 0, 0, 0, 0};
    const int64_t firstSecond = ToUnixSeconds(first);
    for (int64_t k = 1; k <= seconds; ++k) {
      const int64_t edgeCount = 1000000 + k * (1000000 + ppm);
      rig.clock.Advance(edgeCount - rig.clock.PerformanceCounter());
      const size_t before = rig.clock.Settings().size();
      rig.handler.HandlePulse(edgeCount);
      if (rig.clock.Settings().size() > before)
        written.emplace_back(firstSecond + k, rig.clock.Settings().back());
      if (k <= timedSeconds) {
        rig.clock.Advance(60000);
        rig.ReceiverReports(FromUnixSeconds(firstSecond + k));
      }
    }
  }
  Lines Wrong() const {
    Lines wrong;
    for (const auto& [truth, value] : written)
      if (ToUnixSeconds(value) != truth) wrong.push_back(Text(value));
    return wrong;
  }
};

TEST(PulsePathFaults, ACarriedTimeMovesFromEdgeToEdge) {
  // 1000 ppm: rounded from the last time received, the count would be a
  // second ahead 500 s later.
  FastCounterRun run(1000, 560, 20);
  EXPECT_EQ(run.Wrong(), Lines{});
  EXPECT_GE(run.written.size(), 30u);
}

TEST(PulsePathFaults, ACarriedTimeNoTimeAgreesWithForTenMinutesIsDropped) {
  FastCounterRun run(400, 1500, 20);
  EXPECT_EQ(run.Wrong(), Lines{});
  ASSERT_FALSE(run.written.empty());
  // The last setting comes within ten minutes of the last time received.
  const int64_t lastTimed = ToUnixSeconds(SystemTime{2034, 1, 0, 1, 0, 0, 20, 0});
  EXPECT_LE(run.written.back().first, lastTimed + 1 + 600);
  EXPECT_GT(run.written.back().first, lastTimed + 1 + 600 - 16);
  EXPECT_EQ(std::count(run.rig.lines.begin(), run.rig.lines.end(),
                       "3|Thread[CRF]: no receiver time agreed with the pulses for 600 s: carried "
                       "time dropped"),
            1);
}

// --- 5. Leap seconds with the sentences around them lost ------------------------

TEST(PulsePathFaults, NothingIsWrittenAfterALeapSecondUntilATimeAgreesAgain) {
  struct Case {
    const char* what;
    bool inserted;  // else removed
    std::vector<int64_t> lost;
  };
  const Case cases[] = {
      {"inserted, the three after 23:59:59 lost", true, {120, 121, 122}},
      {"inserted, 23:59:59 to 00:00:02 lost", true, {119, 120, 121, 122, 123}},
      {"removed, the three after 23:59:58 lost", false, {119, 120, 121}},
      {"removed, nothing lost", false, {}},
  };
  for (const Case& c : cases) {
    PulseRig rig;
    SimReceiverConfig config;
    config.firstSecondUtc = SystemTime{2034, 6, 5, 30, 23, 58, 0, 0};
    SimReceiver receiver(config);
    if (c.inserted) {
      receiver.InsertLeapSecond(120);  // second 120 is 23:59:60
    } else {
      receiver.RemoveLeapSecond(119);  // 23:59:58 is followed by 00:00:00
    }
    for (int64_t second : c.lost) receiver.DropSentences(second);
    PulseSimDriver driver(rig, receiver);
    // Second by second, so that each datagram is checked against the
    // second whose pulse sent it.
    for (int64_t second = 1; second < 200; ++second) {
      const size_t sent = rig.sender.datagrams.size();
      driver.RunUntil(receiver.SecondStartUs(second) + 500000);
      for (size_t i = sent; i < rig.sender.datagrams.size(); ++i) {
        char expected[64];
        const SystemTime t = receiver.UtcOfSecond(second);
        std::snprintf(expected, sizeof expected, "%04d/%02d/%02d %02d:%02d:%02d.000 (UTC)", t.wYear,
                      t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
        EXPECT_EQ(rig.sender.datagrams[i], expected) << c.what;
      }
    }
    EXPECT_EQ(WrongWrites(driver), Lines{}) << c.what;
    EXPECT_GE(driver.settings.size(), 6u) << c.what;
  }
}

}  // namespace
}  // namespace orlix
