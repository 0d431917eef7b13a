// The simulated port's latency models against the published figures they
// follow: over 10^5 draws each model's mean and standard deviation come
// within 5 % of the bias and spread cited (a polled stamp's bias is 0: its
// mean comes within 5 % of its spread instead).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/sim/sim_serial_device.h"
#include "platform/sim/stamp_latency.h"

namespace orlix::sim {
namespace {

constexpr int kDraws = 100000;

struct Moments {
  double mean = 0, sd = 0, min = 0, max = 0;
};

Moments Draw(const LatencyModel& model, uint64_t seed) {
  LatencySampler sampler(model, seed);
  std::vector<double> values(kDraws);
  for (double& v : values) v = sampler.NextNs();
  Moments m;
  for (double v : values) m.mean += v;
  m.mean /= kDraws;
  for (double v : values) m.sd += (v - m.mean) * (v - m.mean);
  m.sd = std::sqrt(m.sd / (kDraws - 1));
  m.min = *std::min_element(values.begin(), values.end());
  m.max = *std::max_element(values.begin(), values.end());
  return m;
}

// The published table, written out here as the notes give it (µs), so that
// a slip in the table the program uses shows too.
struct Cited {
  StampMethod method;
  bool awake;
  double biasUs, sdUs;
  bool symmetric;
};
constexpr Cited kCited[] = {
    {StampMethod::kWaitUart, true, 35, 2.2, false},
    {StampMethod::kWaitUart, false, 134, 45, false},
    {StampMethod::kWaitUsbFt232r, true, 61, 17, false},
    {StampMethod::kWaitUsbFt232r, false, 386, 88, false},
    {StampMethod::kKernelPps, true, 29, 1.5, false},
    {StampMethod::kKernelPps, false, 94.5, 31, false},
    {StampMethod::kPollUart, true, 0, 1.1, true},
    {StampMethod::kPollUart, false, 0, 1.9, true},
};

TEST(StampLatency, EachPublishedModelHasTheCitedBiasAndSpread) {
  for (const Cited& c : kCited) {
    const LatencyModel model = LatencyModel::Published(c.method, c.awake);
    SCOPED_TRACE(model.name);
    EXPECT_TRUE(model.published);
    for (uint64_t seed : {1u, 2u, 77u}) {
      const Moments m = Draw(model, seed);
      const double biasNs = c.biasUs * 1000, sdNs = c.sdUs * 1000;
      if (c.symmetric) {
        EXPECT_LT(std::fabs(m.mean), 0.05 * sdNs);
        // Both sides: the stamp may come before the edge.
        EXPECT_LT(m.min, -sdNs);
        EXPECT_GT(m.max, sdNs);
      } else {
        EXPECT_NEAR(m.mean, biasNs, 0.05 * biasNs);
        // A waited-for edge is never stamped before it happened, and the
        // tail reaches well beyond a normal spread's three deviations.
        EXPECT_GE(m.min, 0.0);
        EXPECT_GT(m.max, biasNs + 5 * sdNs);
      }
      EXPECT_NEAR(m.sd, sdNs, 0.05 * sdNs);
    }
  }
}

TEST(StampLatency, TheUniformModelsKeepTheirRange) {
  struct Case {
    const char* name;
    double maxNs;
  };
  const std::vector<LatencyModel> models = AllLatencyModels();
  for (const Case& c : {Case{"ideal", 2000}, Case{"usb-uniform", 1000000}}) {
    SCOPED_TRACE(c.name);
    const LatencyModel* model = FindLatencyModel(models, c.name);
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->published);
    const Moments m = Draw(*model, 3);
    EXPECT_GE(m.min, 0.0);
    EXPECT_LE(m.max, c.maxNs);
    EXPECT_NEAR(m.mean, c.maxNs / 2, 0.05 * c.maxNs / 2);
    EXPECT_NEAR(m.sd, c.maxNs / std::sqrt(12.0), 0.05 * c.maxNs / std::sqrt(12.0));
  }
}

TEST(StampLatency, EveryModelIsListedOnceAndFoundByName) {
  const std::vector<LatencyModel> models = AllLatencyModels();
  EXPECT_EQ(models.size(), 2 + 2 * kPublishedLatency.size());
  for (const LatencyModel& model : models) {
    const LatencyModel* found = FindLatencyModel(models, model.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &model) << model.name;
  }
  EXPECT_NE(FindLatencyModel(models, "UART-Default"), nullptr);
  EXPECT_EQ(FindLatencyModel(models, "uart"), nullptr);
}

TEST(StampLatency, TheSameSeedGivesTheSameLatencies) {
  const LatencyModel model = LatencyModel::Published(StampMethod::kWaitUart, false);
  LatencySampler a(model, 9), b(model, 9), c(model, 10);
  int differ = 0;
  for (int i = 0; i < 1000; ++i) {
    // Through memory: the 32-bit x87 build keeps a double in a register
    // with more bits than the stored one, and the two sides of a compare
    // would otherwise differ in those bits alone.
    const volatile double x = a.NextNs();
    const volatile double y = b.NextNs();
    const volatile double z = c.NextNs();
    EXPECT_EQ(x, y);
    if (x != z) ++differ;
  }
  EXPECT_GT(differ, 990);
}

TEST(StampLatency, TheSimulatedPortStampsEachEdgeThatLate) {
  // The edges alone (rising at 1, 2, .. s, falling 100 ms later), each
  // stamped with the counter (1 MHz, no rate error) at its true time plus
  // the model's latency, rounded to the microsecond.
  constexpr int64_t kSecondUs = 1000000;
  constexpr int kSeconds = 5000;
  for (const LatencyModel& model : AllLatencyModels()) {
    SCOPED_TRACE(model.name);
    VirtualClock clock;
    SimReceiver receiver;
    SimSerialDevice port(clock, receiver, 3);
    receiver.SetSilent(true);
    port.SetStampLatency(model, 21);
    ASSERT_EQ(port.Open("sim:COM3"), 0u);
    port.SetEventMask(portevent::kCts);
    std::vector<double> lagsNs;
    const int64_t untilUs = (kSeconds + 1) * kSecondUs - 1;
    while (clock.NowUs() < untilUs) {
      const int64_t next = std::min(port.NextEventTime(), untilUs);
      if (next > clock.NowUs()) clock.Advance(next - clock.NowUs());
      port.Collect();
      while (port.HasWork()) {
        uint32_t mask = 0;
        CtsEdge edge;
        port.WaitEvent(mask, edge);
        if (!(mask & portevent::kCts)) continue;
        const int64_t index = static_cast<int64_t>(lagsNs.size());
        const int64_t trueUs = (1 + index / 2) * kSecondUs + (index % 2) * 100000;
        lagsNs.push_back(static_cast<double>(edge.count - trueUs) * 1000);
      }
    }
    ASSERT_EQ(lagsNs.size(), 2u * kSeconds);
    double mean = 0;
    for (double lag : lagsNs) mean += lag;
    mean /= static_cast<double>(lagsNs.size());
    double squares = 0;
    for (double lag : lagsNs) squares += (lag - mean) * (lag - mean);
    const double sd = std::sqrt(squares / static_cast<double>(lagsNs.size() - 1));
    // 10^4 edges, and the microsecond's rounding (0.29 µs of spread) on top.
    EXPECT_NEAR(mean, model.meanNs, std::max(0.05 * model.meanNs, 0.1 * model.sdNs));
    EXPECT_NEAR(sd, model.sdNs, 0.1 * model.sdNs + 300);
  }
}

}  // namespace
}  // namespace orlix::sim
