/*
 * Checks the grid check that each edge passes through. Each test seeds the grid's reference and
 * failure count, feeds edges, and reads back the result, the rebound flag, the new reference, the
 * failure count and the journal lines. An edge within the accuracy window of a whole number of
 * seconds after the reference passes and moves the reference to the midpoint. An edge within the
 * rebound bound after the reference passes as a rebound and leaves the reference alone. Any other
 * edge becomes the new reference and counts a failure, and once three failures are counted the
 * next edge re-seeds without being tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pulse_rig.h"

namespace orlix {
namespace {

using test::PulseRig;

// An arbitrary reference far from the counter's origin (0 means "none").
constexpr int64_t B = 50000000;

// One edge checked against a seeded reference: expected and failures are set before the call, and
// the last five fields are what the call must leave behind.
struct Case {
  const char* what;
  int64_t expected;  // reference before the edge
  int failures;      // failures before the edge
  // Absolute time of the edge on the same microsecond counter as expected; in these cases the grid
  // steps are 1000000 per second and 3600000000 per hour.
  int64_t edge;
  uint32_t rebound;  // PPSrebound
  bool result;
  bool isRebound;
  // On a grid pass this is the midpoint of the predicted second and the edge, rounded down:
  // B+1000000 and B+1000999 give B+1000499.
  int64_t expectedAfter;
  int failuresAfter;
  // Every call logs the Time range line first. A refused edge adds a DELTA TOO HIGH line whose
  // value is the interval less the next whole second at or above it, e.g. 1001001 - 2000000 =
  // -998999 and 150000 - 1000000 = -850000.
  std::vector<std::string> lines;
};

// Builds the level-3 journal line each check writes, with the reference, the edge and the failure
// count as they stood before the call.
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
    // A fresh rig for each case, so settings, grid state and journal lines do not carry over from
    // the case before.
    PulseRig rig;
    // Only the rebound bound varies here; the window cases show a width of 1000 either side of
    // each whole second, inclusive at both ends.
    rig.settings.PPSrebound = c.rebound;
    rig.handler.grid().SetReference(c.expected, c.failures);
    // Started at the opposite of the expected value, so the check is seen to write the flag in
    // both directions.
    bool rebound = !c.isRebound;
    EXPECT_EQ(rig.handler.grid().TimeRangeCheck(c.edge, rebound), c.result) << c.what;
    EXPECT_EQ(rebound, c.isRebound) << c.what;
    EXPECT_EQ(rig.handler.grid().expectedPulseUs(), c.expectedAfter) << c.what;
    EXPECT_EQ(rig.handler.grid().timeRangeFailures(), c.failuresAfter) << c.what;
    EXPECT_EQ(rig.TakeLines(), c.lines) << c.what;
  }
}

// Failures chain: each refused edge becomes the next reference, so after the third edge the
// reference is B+4500000. B+5500000 is then exactly one second on, yet with three failures counted
// it only re-seeds.
TEST(TimeRangeCheck, ThreeFailuresInARowThenTheFourthEdgeIsTheNewReference) {
  PulseRig rig;
  bool rebound = false;
  // A reference of 0 means none, so this first edge only seeds and returns false.
  EXPECT_FALSE(rig.handler.grid().TimeRangeCheck(B, rebound));  // seed
  // Each edge is 1.5 s after the previous one: never on the grid.
  for (int i = 1; i <= 3; ++i) {
    // 1.5 s is halfway between grid points, so each edge fails and the count rises by one.
    EXPECT_FALSE(rig.handler.grid().TimeRangeCheck(B + i * 1500000, rebound));
    EXPECT_EQ(rig.handler.grid().timeRangeFailures(), i);
  }
  // Drops the lines of the first four edges, so the next check's line can be compared alone.
  rig.TakeLines();
  // Even an edge exactly on the grid of the last reference is not tested.
  EXPECT_FALSE(rig.handler.grid().TimeRangeCheck(B + 5500000, rebound));
  EXPECT_EQ(rig.TakeLines(), std::vector<std::string>{RangeLine(B + 4500000, B + 5500000, 3)});
  EXPECT_EQ(rig.handler.grid().expectedPulseUs(), B + 5500000);
  EXPECT_EQ(rig.handler.grid().timeRangeFailures(), 0);
  // From there the grid works again.
  EXPECT_TRUE(rig.handler.grid().TimeRangeCheck(B + 6500200, rebound));
  // (B+6500000 + B+6500200) / 2 = B+6500100: the grid resumes from the re-seeded edge.
  EXPECT_EQ(rig.handler.grid().expectedPulseUs(), B + 6500100);
}

TEST(TimeRangeCheck, AccuracyAndReboundOutsideTheirRangesAreHeldToThem) {
  // Values the settings reader would have refused, set behind its back:
  // the check holds them to 100 ms and 400 ms, never to half a second or
  // more, which would let an interval pass for one second more or less.
  struct Case {
    uint32_t accuracy;
    uint32_t rebound;
    int64_t edge;  // after the reference B
    bool result;
    bool isRebound;
  };
  // Rows come in pairs: the last interval accepted and the first refused for each clamp. Accuracy
  // 0xFFFFFFFF and 600000 are both held at 100000, and 0 becomes 1. A rebound of 0xFFFFFFFF is
  // held at 400000, tested with accuracy 1000 so the grid cannot accept those edges.
  const Case cases[] = {
      {0xFFFFFFFFu, 0, 1000000 + 100000, true, false},
      {0xFFFFFFFFu, 0, 1000000 + 100001, false, false},
      {600000, 0, 1000000 - 100000, true, false},
      {600000, 0, 1000000 - 100001, false, false},
      {0, 0, 1000000 + 1, true, false},  // at least 1 us
      {0, 0, 1000000 + 2, false, false},
      {1000, 0xFFFFFFFFu, 400000, true, true},
      {1000, 0xFFFFFFFFu, 400001, false, false},
  };
  for (const Case& c : cases) {
    PulseRig rig;
    rig.settings.PPSaccuracy = c.accuracy;
    rig.settings.PPSrebound = c.rebound;
    // Reference B with no failures, so every edge is tested rather than re-seeding.
    rig.handler.grid().SetReference(B, 0);
    bool rebound = false;
    EXPECT_EQ(rig.handler.grid().TimeRangeCheck(B + c.edge, rebound), c.result)
        << c.accuracy << " " << c.rebound << " " << c.edge;
    EXPECT_EQ(rebound, c.isRebound) << c.accuracy << " " << c.rebound << " " << c.edge;
  }
}

}  // namespace
}  // namespace orlix
