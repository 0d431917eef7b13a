#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pulse_rig.h"

namespace orlix {
namespace {

using test::PulseRig;

// An arbitrary reference far from the counter's origin (0 means "none").
constexpr int64_t B = 50000000;

struct Case {
  const char* what;
  int64_t expected;  // reference before the edge
  int failures;      // failures before the edge
  int64_t edge;
  uint32_t rebound;  // PPSrebound
  bool result;
  bool isRebound;
  int64_t expectedAfter;
  int failuresAfter;
  std::vector<std::string> lines;
};

std::string RangeLine(int64_t e, int64_t edge, int f) {
  return "3|Time range " + std::to_string(e) + " cur " + std::to_string(edge) + " failure " +
         std::to_string(f);
}

TEST(TimeRangeCheck, GridWindowReboundAndReseed) {
  const Case cases[] = {
      {"first edge seeds", 0, 0, B, 10000, false, false, B, 0, {RangeLine(0, B, 0)}},
      {"inside the window, late",
       B,
       0,
       B + 1000999,
       10000,
       true,
       false,
       B + 1000499,
       0,
       {RangeLine(B, B + 1000999, 0)}},
      {"window start is inclusive",
       B,
       2,
       B + 999000,
       10000,
       true,
       false,
       B + 999500,
       0,
       {RangeLine(B, B + 999000, 2)}},
      {"window end is inclusive",
       B,
       0,
       B + 1001000,
       10000,
       true,
       false,
       B + 1000500,
       0,
       {RangeLine(B, B + 1001000, 0)}},
      {"just beyond the window",
       B,
       0,
       B + 1001001,
       10000,
       false,
       false,
       B + 1001001,
       1,
       {RangeLine(B, B + 1001001, 0), "3|TimeRange DELTA TOO HIGH -998999 ->failure 1"}},
      {"just before the window",
       B,
       1,
       B + 998999,
       10000,
       false,
       false,
       B + 998999,
       2,
       {RangeLine(B, B + 998999, 1), "3|TimeRange DELTA TOO HIGH -1001 ->failure 2"}},
      {"one pulse lost",
       B,
       0,
       B + 2000400,
       10000,
       true,
       false,
       B + 2000200,
       0,
       {RangeLine(B, B + 2000400, 0)}},
      {"an hour of pulses lost",
       B,
       0,
       B + 3600000000 - 800,
       10000,
       true,
       false,
       B + 3600000000 - 400,
       0,
       {RangeLine(B, B + 3600000000 - 800, 0)}},
      {"between two seconds",
       B,
       0,
       B + 2500000,
       10000,
       false,
       false,
       B + 2500000,
       1,
       {RangeLine(B, B + 2500000, 0), "3|TimeRange DELTA TOO HIGH -500000 ->failure 1"}},
      {"rebound of the reference",
       B,
       1,
       B + 150000,
       200000,
       true,
       true,
       B,
       1,
       {RangeLine(B, B + 150000, 1)}},
      {"rebound bound is inclusive",
       B,
       0,
       B + 200000,
       200000,
       true,
       true,
       B,
       0,
       {RangeLine(B, B + 200000, 0)}},
      {"default rebound window is too small for it",
       B,
       0,
       B + 150000,
       10000,
       false,
       false,
       B + 150000,
       1,
       {RangeLine(B, B + 150000, 0), "3|TimeRange DELTA TOO HIGH -850000 ->failure 1"}},
      {"after three failures the edge re-seeds untested",
       B,
       3,
       B + 1000000,
       10000,
       false,
       false,
       B + 1000000,
       0,
       {RangeLine(B, B + 1000000, 3)}},
  };
  for (const Case& c : cases) {
    PulseRig rig;
    rig.settings.PPSrebound = c.rebound;
    rig.pulse.expectedPulseUs = c.expected;
    rig.pulse.timeRangeFailures = c.failures;
    bool rebound = !c.isRebound;
    EXPECT_EQ(rig.handler.TimeRangeCheck(c.edge, rebound), c.result) << c.what;
    EXPECT_EQ(rebound, c.isRebound) << c.what;
    EXPECT_EQ(rig.pulse.expectedPulseUs, c.expectedAfter) << c.what;
    EXPECT_EQ(rig.pulse.timeRangeFailures, c.failuresAfter) << c.what;
    EXPECT_EQ(rig.TakeLines(), c.lines) << c.what;
  }
}

TEST(TimeRangeCheck, ThreeFailuresInARowThenTheFourthEdgeIsTheNewReference) {
  PulseRig rig;
  bool rebound = false;
  EXPECT_FALSE(rig.handler.TimeRangeCheck(B, rebound));  // seed
  // Each edge is 1.5 s after the previous one: never on the grid.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(rig.handler.TimeRangeCheck(B + i * 1500000, rebound));
    EXPECT_EQ(rig.pulse.timeRangeFailures, i);
  }
  rig.TakeLines();
  // Even an edge exactly on the grid of the last reference is not tested.
  EXPECT_FALSE(rig.handler.TimeRangeCheck(B + 5500000, rebound));
  EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{RangeLine(B + 4500000, B + 5500000, 3)});
  EXPECT_EQ(rig.pulse.expectedPulseUs, B + 5500000);
  EXPECT_EQ(rig.pulse.timeRangeFailures, 0);
  // From there the grid works again.
  EXPECT_TRUE(rig.handler.TimeRangeCheck(B + 6500200, rebound));
  EXPECT_EQ(rig.pulse.expectedPulseUs, B + 6500100);
}

TEST(TimeRangeCheck, AccuracyAndReboundAreSigned32BitSettings) {
  PulseRig rig;
  // A negative accuracy (a stored 0xFFFFFFFF) makes every window empty
  // instead of huge.
  rig.settings.PPSaccuracy = 0xFFFFFFFFu;
  rig.settings.PPSrebound = 0;
  rig.pulse.expectedPulseUs = B;
  bool rebound = false;
  EXPECT_FALSE(rig.handler.TimeRangeCheck(B + 1000000, rebound));
  EXPECT_EQ(rig.pulse.timeRangeFailures, 1);
}

}  // namespace
}  // namespace orlix
