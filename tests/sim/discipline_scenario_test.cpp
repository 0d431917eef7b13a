// The clock steered instead of stepped (Discipline 1), over the whole engine
// in the simulation: a PC clock that runs 20 ppm fast and wanders, edges
// stamped a few µs late. The simulated clock's true offset is read against
// the receiver's time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/app/engine_test_access.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using test::Scenario;

constexpr int64_t kSecond = 1000000;

sim::SimulationConfig Disciplined(int discipline = 1) {
  sim::SimulationConfig config;
  char text[256];
  std::snprintf(text, sizeof text,
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                "\"COMPort\"=dword:00000003\n"
                "\"Discipline\"=dword:%08x\n",
                static_cast<unsigned>(discipline));
  config.settings = text;
  return config;
}

struct SteeredRun : Scenario {
  SteeredRun() : Scenario(Disciplined()) {
    sim::Simulation& s = simulation;
    s.clock.SetFrequencyError(20.0);
    s.clock.SetWander(0.005, 3);
    s.serial.SetStampLatency(2, 5);
  }
  // The system clock against the receiver's true time, in µs.
  double TrueOffsetUs() {
    sim::Simulation& s = simulation;
    const int64_t base = ToUnixSeconds(sim::SimReceiverConfig{}.firstSecondUtc);
    const int64_t trueNs =
        base * 1000000000 + (s.NowUs() - sim::SimReceiverConfig{}.firstSecondUs) * 1000;
    return static_cast<double>(s.clock.RealTimeNs() - trueNs) / 1000.0;
  }
  // Runs `seconds`, returning the largest true offset seen (sampled each
  // second).
  double RunSeconds(int seconds) {
    double largest = 0.0;
    for (int i = 0; i < seconds; ++i) {
      simulation.RunFor(kSecond);
      largest = std::max(largest, std::fabs(TrueOffsetUs()));
    }
    return largest;
  }
  // Until the first setting, then `settle` seconds more.
  void Lock(int settle = 180) {
    ASSERT_TRUE(
        simulation.RunUntil([&] { return !simulation.clock.Settings().empty(); }, 60 * kSecond));
    RunSeconds(settle);
  }
  size_t Steps() const { return simulation.clock.Settings().size(); }
};

TEST(DisciplineScenario, SteersWithinMicrosecondsAndStepsOnlyOnce) {
  SteeredRun run;
  run.Lock();
  EXPECT_LT(run.RunSeconds(600), 20.0);
  EXPECT_EQ(run.Steps(), 1u);
  // The journal tells the offset and the rate every 15 s, at level 3; no
  // clock update line after the first.
  EXPECT_EQ(run.CountPrefix("1 Windows Clock updated "), 1);
  EXPECT_GE(run.CountPrefix("3 Thread[CRF]: PC clock steered by "), 40);
  // The loop's frequency is the clock's own error, and the offset module
  // sees the same drift.
  const ClockKeeping& keeping = EngineTestAccess::pulses(run.simulation.engine).keeping();
  EXPECT_NEAR(keeping.discipline().FrequencyPpm(), run.simulation.clock.FrequencyErrorPpm(), 0.2);
  ASSERT_TRUE(keeping.offset().DriftPpm().has_value());
  EXPECT_NEAR(*keeping.offset().DriftPpm(), run.simulation.clock.FrequencyErrorPpm(), 0.5);
}

// Moved 40 ms either way (below the step threshold), the clock is slewed
// back at the largest rate the system takes, without a step.
TEST(DisciplineScenario, ConvergesFromFortyMillisecondsEitherWay) {
  for (int64_t shiftUs : {40000, -40000}) {
    SteeredRun run;
    run.Lock();
    run.simulation.clock.ShiftSystemClock(shiftUs);
    // 40 ms at 500 ppm take 80 s; the loop then settles.
    run.RunSeconds(240);
    EXPECT_LT(std::fabs(run.TrueOffsetUs()), 20.0) << shiftUs;
    EXPECT_LT(run.RunSeconds(120), 20.0) << shiftUs;
    EXPECT_EQ(run.Steps(), 1u) << shiftUs;
  }
}

TEST(DisciplineScenario, HoldsTheFrequencyThroughAMinuteWithoutPulses) {
  SteeredRun run;
  run.Lock();
  run.simulation.receiver.SetPulses(false);
  // Without pulses only the frequency is held: the clock stays close.
  EXPECT_LT(run.RunSeconds(60), 30.0);
  run.simulation.receiver.SetPulses(true);
  EXPECT_LT(run.RunSeconds(120), 30.0);
  EXPECT_EQ(run.Steps(), 1u);
}

TEST(DisciplineScenario, AJumpOfTenSecondsIsStepped) {
  SteeredRun run;
  run.Lock();
  run.simulation.clock.ShiftSystemClock(10 * kSecond);
  // Stepped at the next setting (within 15 s), then steered again.
  run.RunSeconds(20);
  EXPECT_EQ(run.Steps(), 2u);
  EXPECT_LT(std::fabs(run.TrueOffsetUs()), 1000.0);
  run.RunSeconds(180);
  EXPECT_LT(run.RunSeconds(60), 20.0);
  EXPECT_EQ(run.Steps(), 2u);
}

// After the PC slept the time is new: stepped once more, then steered.
TEST(DisciplineScenario, ASleepIsFollowedByAStep) {
  SteeredRun run;
  run.Lock();
  run.simulation.clock.Suspend(30 * kSecond);
  run.RunSeconds(60);
  EXPECT_EQ(run.Steps(), 2u);
  run.RunSeconds(120);
  EXPECT_EQ(run.Steps(), 2u);
  EXPECT_LT(std::fabs(run.TrueOffsetUs()), 20.0);
}

// A refused adjustment: told once, and the clock is stepped every 15 s as
// without the loop; once the system takes it again the loop steers.
TEST(DisciplineScenario, ARefusedAdjustmentFallsBackToStepping) {
  SteeredRun run;
  run.simulation.clock.FailRateAdjustment(1);
  run.Lock(120);
  const size_t stepped = run.Steps();
  EXPECT_GE(stepped, 7u);
  EXPECT_EQ(run.CountPrefix("2 Thread[CRF]: the PC clock's rate could not be adjusted [cause 1 ("),
            1);
  run.simulation.clock.FailRateAdjustment(0);
  run.RunSeconds(240);
  const size_t after = run.Steps();
  EXPECT_LE(after, stepped + 1);
  EXPECT_LT(run.RunSeconds(60), 20.0);
  EXPECT_EQ(run.Steps(), after);
}

// Discipline 0: the steps of before, no rate adjustment ever.
TEST(DisciplineScenario, OffMeansSteppingAndNoAdjustment) {
  Scenario run(Disciplined(0));
  run.simulation.clock.SetFrequencyError(20.0);
  run.simulation.RunFor(120 * kSecond);
  EXPECT_GE(run.simulation.clock.Settings().size(), 5u);
  EXPECT_TRUE(run.simulation.clock.RateAdjustments().empty());
}

}  // namespace
}  // namespace orlix
