// The PC clock's rate given back (Discipline 1), over the whole engine in
// the simulation: at the stop, when the discipline is switched off, and at
// the start after a run that ended without giving it back. The simulated
// clock's rate is in adjtimex units (2^-16 ppm); the rate a test finds in
// force before the run is what another time service left there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

constexpr int64_t kSecond = 1000000;
// -15 ppm, as a chronyd that measured this crystal and stopped leaves it.
constexpr int64_t kFoundUnits = -15 * 65536;

std::string Settings(const std::string& extra = "") {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
         "\"COMPort\"=dword:00000003\n"
         "\"Discipline\"=dword:00000001\n" +
         extra;
}

// Field 1022 as the status window would show it, each time it is written.
class UpdateField : public NoStatusWindow {
 public:
  bool Exists() override { return true; }
  void ShowLastClockUpdate(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

sim::SimulationConfig Config(const std::string& settings) {
  sim::SimulationConfig config;
  config.settings = settings;
  return config;
}

struct RateRun {
  explicit RateRun(const std::string& settings = Settings(), int64_t foundUnits = kFoundUnits)
      : simulation(Config(settings), nullptr, &field) {
    EngineTestAccess::settings(simulation.engine).TraceLevel = 3;
    EngineTestAccess::journal(simulation.engine)
        .SetTap([this](unsigned level, std::string_view message) {
          lines.push_back(std::to_string(level) + " " + std::string(message));
        });
    simulation.clock.SetFrequencyError(20.0);
    simulation.clock.SetSystemRate(foundUnits);
    simulation.serial.SetStampLatency(2, 5);
  }
  int64_t RateUnits() const { return std::llround(simulation.clock.RatePpm() * 65536.0); }
  std::string Store() const { return simulation.registry.Text(); }
  bool Stored(const std::string& name) const {
    return Store().find("\"" + name + "\"=") != std::string::npos;
  }
  // The text of a stored value.
  std::string StoredText(const std::string& name) const {
    const std::string text = Store();
    const std::string key = "\"" + name + "\"=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
  }
  std::vector<std::string> LinesFrom(int level, const std::string& part) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.rfind(std::to_string(level) + " ", 0) == 0 && line.find(part) != std::string::npos)
        found.push_back(line);
    return found;
  }
  void Lock(int settle = 120) {
    ASSERT_TRUE(
        simulation.RunUntil([&] { return !simulation.clock.Settings().empty(); }, 60 * kSecond));
    simulation.RunFor(settle * kSecond);
  }

  std::vector<std::string> lines;  // before the simulation: its end journals
  UpdateField field;
  sim::Simulation simulation;
};

// Steered from the rate found, and that rate put back at the stop, with the
// store cleared: the total rate cancels the crystal's 20 ppm, so the loop's
// own part is the 5 ppm the found -15 ppm left.
TEST(RateGiveBack, TheStopPutsBackTheRateFoundAndClearsTheMark) {
  RateRun run;
  run.Lock();
  EXPECT_NEAR(run.simulation.clock.RatePpm(), -20.0, 0.5);
  ASSERT_FALSE(run.simulation.clock.RateAdjustments().empty());
  EXPECT_NEAR(run.simulation.clock.RateAdjustments().back(), -5.0, 0.5);
  EXPECT_EQ(run.StoredText("SteeringRate"), std::to_string(kFoundUnits));
  EXPECT_FALSE(run.StoredText("SteeringMark").empty());

  run.simulation.engine.Stop();
  EXPECT_EQ(run.RateUnits(), kFoundUnits);
  ASSERT_EQ(run.simulation.clock.Restorations().size(), 1u);
  EXPECT_EQ(run.simulation.clock.Restorations()[0], (ClockRate{kFoundUnits, false}));
  EXPECT_FALSE(run.Stored("SteeringRate"));
  EXPECT_FALSE(run.Stored("SteeringMark"));
  EXPECT_EQ(run.LinesFrom(3, "given back"),
            std::vector<std::string>{"3 Thread[CRF]: the PC clock's rate is given back (-983040)"});
  EXPECT_TRUE(run.LinesFrom(2, "rate").empty());
}

// The store is written for this at most once a minute: the found rate and
// the mark at the first change, then the mark as the loop's rate moves.
TEST(RateGiveBack, TheStoreIsWrittenAtMostOnceAMinute) {
  RateRun run;
  ASSERT_TRUE(run.simulation.RunUntil(
      [&] { return !run.simulation.clock.RateAdjustments().empty(); }, 90 * kSecond));
  std::vector<std::pair<int64_t, std::string>> writes{{run.simulation.NowUs(), run.Store()}};
  for (int i = 0; i < 300; ++i) {
    run.simulation.RunFor(kSecond);
    if (run.Store() != writes.back().second)
      writes.emplace_back(run.simulation.NowUs(), run.Store());
  }
  ASSERT_GE(writes.size(), 3u);  // the loop pulls in: the mark moves
  for (size_t i = 1; i < writes.size(); ++i)
    EXPECT_GE(writes[i].first - writes[i - 1].first, 60 * kSecond) << i;
}

// Switched off while steering: the rate found is put back at the next
// second and the clock is stepped from then on; the store is cleared once
// its minute has come.
TEST(RateGiveBack, DisciplineSwitchedOffGivesTheRateBack) {
  RateRun run;
  run.Lock(30);
  ASSERT_NE(run.RateUnits(), kFoundUnits);
  const size_t steps = run.simulation.clock.Settings().size();
  EngineTestAccess::settings(run.simulation.engine).Discipline = 0;
  run.simulation.RunFor(2 * kSecond);
  EXPECT_EQ(run.RateUnits(), kFoundUnits);
  run.simulation.RunFor(60 * kSecond);
  EXPECT_FALSE(run.Stored("SteeringRate"));
  EXPECT_FALSE(run.Stored("SteeringMark"));
  EXPECT_EQ(run.RateUnits(), kFoundUnits);
  EXPECT_GT(run.simulation.clock.Settings().size(), steps);
  // Nothing left to give back at the stop.
  run.simulation.engine.Stop();
  EXPECT_EQ(run.simulation.clock.Restorations().size(), 1u);
}

// While steering, field 1022 keeps the time of the last step, and so does
// the level-1 line: a steered pulse writes nothing.
TEST(RateGiveBack, TheLastUpdateFieldShowsTheLastStep) {
  RateRun run;
  run.Lock(120);
  ASSERT_EQ(run.simulation.clock.Settings().size(), 1u);
  EXPECT_EQ(run.field.shown.size(), 1u);
  EXPECT_EQ(run.LinesFrom(1, "Windows Clock updated").size(), 1u);
  EXPECT_GE(run.LinesFrom(3, "PC clock steered by").size(), 6u);
}

// A run that ended without giving its rate back (a crash): its store as it
// was, and the rate in force that it left (or that another service set
// since). The next start puts the found rate back only when the rate in
// force lies in the marked band (the lowest and highest rate that run set)
// within one unit, and clears the store either way.
TEST(RateGiveBack, AStartAfterACrashPutsBackOnlyItsOwnRate) {
  std::string store;
  int64_t low = 0;
  int64_t high = 0;
  {
    RateRun crashed;
    crashed.Lock(150);
    store = crashed.Store();
    const std::string mark = crashed.StoredText("SteeringMark");
    ASSERT_NE(mark.find(' '), std::string::npos) << mark;
    low = std::stoll(mark.substr(0, mark.find(' ')));
    high = std::stoll(mark.substr(mark.find(' ') + 1));
    ASSERT_LT(low, high) << "the loop moved the rate between the stores";
    ASSERT_TRUE(kFoundUnits < low || kFoundUnits > high);
    // The crash: nothing of the stop runs (the simulation's end would give
    // the rate back to this clock, which the next run does not share).
  }
  const size_t body = store.find("\"SteeringRate\"");
  ASSERT_NE(body, std::string::npos);
  const std::string extra = store.substr(store.rfind('\n', body) + 1);

  struct Case {
    int64_t inForce;
    bool putBack;
  };
  const Case cases[] = {
      {low, true},       {high, true},     {(low + high) / 2, true},
      {low - 1, true},   {high + 1, true}, {low - 2, false},
      {high + 2, false}, {0, false},  // another service (or a new boot) reset it
  };
  for (const Case& c : cases) {
    RateRun next(Settings(extra), c.inForce);
    next.simulation.Start();
    EXPECT_FALSE(next.Stored("SteeringRate")) << c.inForce;
    EXPECT_FALSE(next.Stored("SteeringMark")) << c.inForce;
    const std::vector<std::string> said = next.LinesFrom(2, "did not end cleanly");
    ASSERT_EQ(said.size(), 1u) << c.inForce;
    if (c.putBack) {
      EXPECT_EQ(next.RateUnits(), kFoundUnits) << c.inForce;
      EXPECT_EQ(said[0],
                "2 Thread[CRF]: an earlier run that did not end cleanly left the PC clock's rate "
                "steered: the rate it found (-983040) is put back");
    } else {
      EXPECT_EQ(next.RateUnits(), c.inForce);
      EXPECT_TRUE(next.simulation.clock.Restorations().empty());
      EXPECT_EQ(said[0],
                "2 Thread[CRF]: an earlier run that did not end cleanly steered the PC "
                "clock, but its rate has changed since (now " +
                    std::to_string(c.inForce) + ", that run set " + std::to_string(low) + " to " +
                    std::to_string(high) +
                    "): another time service keeps it; the rate found by that run is "
                    "forgotten");
    }
    // Steering in this run starts from the rate in force after the check.
    const int64_t startFrom = next.RateUnits();
    next.Lock(30);
    next.simulation.engine.Stop();
    EXPECT_EQ(next.RateUnits(), startFrom) << c.inForce;
  }
}

// A crash at any second once the loop has settled is caught: the rate it
// left lies in the band stored by then, although the loop moved it since
// the last store (a single stored rate matched only in the second after
// its writing).
TEST(RateGiveBack, ACrashAtAnySecondOfASettledRunGetsItsRateBack) {
  for (const int crashAfter : {300, 377, 451, 602, 731}) {
    std::string store;
    int64_t left = 0;
    {
      RateRun crashed;
      crashed.Lock(crashAfter);
      store = crashed.Store();
      left = crashed.RateUnits();
    }
    const size_t body = store.find("\"SteeringRate\"");
    ASSERT_NE(body, std::string::npos) << crashAfter;
    RateRun next(Settings(store.substr(store.rfind('\n', body) + 1)), left);
    next.simulation.Start();
    EXPECT_EQ(next.RateUnits(), kFoundUnits) << "crash after " << crashAfter << " s";
    EXPECT_EQ(next.LinesFrom(2, "is put back").size(), 1u) << crashAfter;
  }
}

// A clean start finds no mark and says nothing of one.
TEST(RateGiveBack, ACleanStartSaysNothing) {
  RateRun run;
  run.simulation.Start();
  EXPECT_TRUE(run.LinesFrom(2, "did not end cleanly").empty());
  EXPECT_EQ(run.RateUnits(), kFoundUnits);
}

}  // namespace
}  // namespace orlix
