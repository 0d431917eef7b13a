// The steered clock (Discipline 1) under each latency model of the
// simulated port: the published stamp scatter of a UART, an FT232R adapter,
// the kernel's PPS stamp and polling, with and without power saving, and
// the two uniform ones. PPSOffset is the model's mean latency, as a user
// enters it. Figures come from the deterministic simulation (program time,
// fixed seeds) and are bounded loosely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/stamp_latency.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using sim::LatencyModel;
using test::Scenario;

constexpr int64_t kSecond = 1000000;

sim::SimulationConfig Steered(const LatencyModel& model) {
  sim::SimulationConfig config;
  // The edges' scatter stays within the accepted window.
  const unsigned accuracyUs = static_cast<unsigned>(
      std::max(1000.0, std::ceil((model.sdNs * 8 + std::fabs(model.meanNs)) / 1000.0)));
  char text[320];
  std::snprintf(text, sizeof text,
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                "\"COMPort\"=dword:00000003\n"
                "\"Discipline\"=dword:00000001\n"
                "\"PPSOffset\"=dword:%08x\n"
                "\"PPSaccuracy\"=dword:%08x\n",
                static_cast<unsigned>(std::llround(model.meanNs)), accuracyUs);
  config.settings = text;
  return config;
}

struct NoisyRun : Scenario {
  explicit NoisyRun(const LatencyModel& model) : Scenario(Steered(model)) {
    simulation.clock.SetFrequencyError(20.0);
    simulation.clock.SetWander(0.005, 3);
    simulation.serial.SetStampLatency(model, 17);
  }
  double TrueOffsetUs() {
    const int64_t base = ToUnixSeconds(sim::SimReceiverConfig{}.firstSecondUtc);
    const int64_t trueNs =
        base * 1000000000 + (simulation.NowUs() - sim::SimReceiverConfig{}.firstSecondUs) * 1000;
    return static_cast<double>(simulation.clock.RealTimeNs() - trueNs) / 1000.0;
  }
  // The true offset each second for `seconds`.
  std::vector<double> Sample(int seconds) {
    std::vector<double> offsets;
    for (int i = 0; i < seconds; ++i) {
      simulation.RunFor(kSecond);
      offsets.push_back(TrueOffsetUs());
    }
    return offsets;
  }
  void Lock() {
    ASSERT_TRUE(
        simulation.RunUntil([&] { return !simulation.clock.Settings().empty(); }, 60 * kSecond));
    Sample(180);
  }
  size_t Steps() const { return simulation.clock.Settings().size(); }
};

TEST(DisciplineLatencyScenario, TheClockScattersLessThanItsStampsUnderEachModel) {
  for (const LatencyModel& model : sim::AllLatencyModels()) {
    SCOPED_TRACE(model.name);
    NoisyRun run(model);
    run.Lock();
    const std::vector<double> offsets = run.Sample(600);
    double mean = 0;
    for (double o : offsets) mean += o;
    mean /= static_cast<double>(offsets.size());
    double squares = 0;
    for (double o : offsets) squares += (o - mean) * (o - mean);
    const double rmsUs = std::sqrt(squares / static_cast<double>(offsets.size()));
    const double sdUs = model.sdNs / 1000;
    // The loop averages the stamps: the clock scatters by well under half
    // of their spread (plus a few µs of the clock's own wander), and what
    // PPSOffset leaves of the mean stays a fraction of that spread.
    EXPECT_LT(rmsUs, 0.5 * sdUs + 3.0);
    EXPECT_LT(std::fabs(mean), 0.25 * sdUs + 3.0);
    // Never stepped after the first setting.
    EXPECT_EQ(run.Steps(), 1u);
  }
}

TEST(DisciplineLatencyScenario, AMoveIsFollowedAndOneOf200MsSteppedThroughTheScatter) {
  const std::vector<LatencyModel> models = sim::AllLatencyModels();
  for (const char* name : {"uart-default", "ft232r-default"}) {
    SCOPED_TRACE(name);
    const LatencyModel* model = sim::FindLatencyModel(models, name);
    ASSERT_NE(model, nullptr);
    NoisyRun run(*model);
    run.Lock();
    // 300 µs, more than the late stamps the loop sets aside: pulled back
    // without a step.
    run.simulation.clock.ShiftSystemClock(300);
    run.Sample(180);
    double largest = 0;
    for (double o : run.Sample(60)) largest = std::max(largest, std::fabs(o));
    EXPECT_LT(largest, model->sdNs / 1000);
    EXPECT_EQ(run.Steps(), 1u);
    // 200 ms: stepped at the next setting, whatever the scatter.
    run.simulation.clock.ShiftSystemClock(200000);
    run.Sample(20);
    EXPECT_EQ(run.Steps(), 2u);
    EXPECT_LT(std::fabs(run.TrueOffsetUs()), 1000.0);
  }
}

}  // namespace
}  // namespace orlix
