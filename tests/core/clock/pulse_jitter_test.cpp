#include "core/clock/pulse_jitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "support/pulse_rig.h"

namespace orlix {
namespace {

// The distances +d, -d, -d, +d repeated over whole groups of four are
// orthogonal to a constant and to the seconds: a line fitted to the edges
// is then the true line, and every residual is d or -d, whatever the
// counter's rate and phase. The jitter is d.
int64_t Pattern(int64_t index, int64_t d) {
  const int64_t k = index % 4;
  return k == 0 || k == 3 ? d : -d;
}

TEST(PulseJitter, TheResidualsOfAFittedLineOverKnownEdges) {
  struct Case {
    const char* what;
    int64_t frequency;
    int64_t countsPerSecond;  // the counter's own rate against the pulses
    int64_t phase;
    int64_t dCounts;
    int64_t everyNth;  // 0: no pulse missing; n: every nth second has none
    double jitterNs;
  };
  const Case cases[] = {
      {"Windows counter, 18.2 ppm fast", 10000000, 10000182, 123456789012, 21, 0, 2100.0},
      {"nanosecond counter, 7.5 ppm slow", 1000000000, 999992500, 5000000000123, 1100, 0, 1100.0},
      {"pulses missing now and then", 1000000000, 1000000040, 77, 45000, 5, 45000.0},
      {"a perfect port", 3579545, 3579545, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    PulseJitter jitter;
    // 64 seconds, within the window: every group of four complete.
    for (int64_t s = 0; s < 64; ++s) {
      if (c.everyNth != 0 && s % c.everyNth == c.everyNth - 1) continue;
      jitter.Add(c.phase + s * c.countsPerSecond + Pattern(s, c.dCounts), c.frequency);
    }
    if (c.everyNth != 0) {
      // Missing seconds break the pattern's balance: the residuals are then
      // checked as being no larger than the distances put in.
      ASSERT_TRUE(jitter.JitterNs().has_value()) << c.what;
      EXPECT_LE(*jitter.JitterNs(), c.jitterNs * 1.0001) << c.what;
      EXPECT_GT(*jitter.JitterNs(), c.jitterNs * 0.9) << c.what;
      continue;
    }
    ASSERT_TRUE(jitter.JitterNs().has_value()) << c.what;
    EXPECT_NEAR(*jitter.JitterNs(), c.jitterNs, 1e-3) << c.what;
  }
}

// Only the last 64 edges count: a scattered start falls out of the window.
TEST(PulseJitter, OverTheLast64AcceptedEdges) {
  PulseJitter jitter;
  const int64_t f = 1000000000;
  int64_t s = 0;
  for (; s < 36; ++s) jitter.Add(s * f + (s % 2 == 0 ? 400000 : -250000), f);
  EXPECT_GT(*jitter.JitterNs(), 100000.0);
  for (int64_t i = 0; i < 64; ++i, ++s) jitter.Add(s * f + Pattern(i, 3000), f);
  EXPECT_EQ(jitter.Count(), 64);
  EXPECT_NEAR(*jitter.JitterNs(), 3000.0, 1e-3);
}

// Not told from fewer than eight edges, and a new run of pulses (a gap of
// more than a minute, a counter going back, a Clear) starts it over.
TEST(PulseJitter, StartsOverForANewRunOfPulses) {
  const int64_t f = 1000000;
  PulseJitter jitter;
  for (int64_t s = 0; s < 7; ++s) jitter.Add(s * f + Pattern(s, 5), f);
  EXPECT_FALSE(jitter.JitterNs().has_value());
  EXPECT_EQ(jitter.SummaryPart(), "");
  jitter.Add(7 * f + Pattern(7, 5), f);
  ASSERT_TRUE(jitter.JitterNs().has_value());
  EXPECT_NEAR(*jitter.JitterNs(), 5000.0, 1e-6);

  struct Case {
    const char* what;
    int64_t nextCount;
  };
  const Case cases[] = {
      {"61 s later", (7 + 61) * f},
      {"the counter went back", 3 * f},
      {"the same stamp again", 7 * f + Pattern(7, 5)},
  };
  for (const Case& c : cases) {
    PulseJitter run = jitter;
    run.Add(c.nextCount, f);
    EXPECT_EQ(run.Count(), 1) << c.what;
    EXPECT_FALSE(run.JitterNs().has_value()) << c.what;
  }
  PulseJitter later = jitter;
  later.Add((7 + 60) * f, f);  // a minute of lost pulses is still the same run
  EXPECT_EQ(later.Count(), 9);
  jitter.Clear();
  EXPECT_EQ(jitter.Count(), 0);
  EXPECT_FALSE(jitter.JitterNs().has_value());
}

TEST(PulseJitter, OnTheOffsetLine) {
  struct Case {
    int64_t dNs;
    const char* text;
  };
  const Case cases[] = {
      {2100, ", jitter 2.1 us"},
      {0, ", jitter 0.0 us"},
      {88000, ", jitter 88.0 us"},
      {2500000, ", jitter 2.500 ms"},
  };
  for (const Case& c : cases) {
    PulseJitter jitter;
    for (int64_t s = 0; s < 16; ++s) jitter.Add(s * 1000000000 + Pattern(s, c.dNs), 1000000000);
    EXPECT_EQ(jitter.SummaryPart(), c.text);
  }
}

// Over the pulse path: the edges the grid accepts feed the jitter; a new
// grid (here after a change of the pulse settings) starts it over.
TEST(PulseJitter, FedByTheGridsEdgesAndStartedOverWithANewGrid) {
  test::PulseRig rig;
  rig.ReceiverReports(SystemTime{2026, 1, 4, 1, 12, 0, 0, 0});
  const PulseJitter& jitter = rig.handler.keeping().jitter();
  for (int s = 0; s < 12; ++s) {
    rig.handler.HandlePulse(rig.clock.PerformanceCounter(), PulseHandler::kLevelHigh);
    rig.clock.Advance(200000);
    rig.handler.HandlePulse(rig.clock.PerformanceCounter(), PulseHandler::kLevelLow);
    rig.clock.Advance(800000);
  }
  // The first edges teach the gate the pulse's polarity and seed the grid;
  // the rest are on it.
  EXPECT_GE(jitter.Count(), 8);
  EXPECT_LT(jitter.Count(), 12);
  ASSERT_TRUE(jitter.JitterNs().has_value());
  EXPECT_EQ(*jitter.JitterNs(), 0.0);
  rig.handler.RequestRestart(false);
  rig.handler.HandlePulse(rig.clock.PerformanceCounter(), PulseHandler::kLevelHigh);
  EXPECT_EQ(jitter.Count(), 0);
  EXPECT_FALSE(jitter.JitterNs().has_value());
}

}  // namespace
}  // namespace orlix
