#include "core/clock/clock_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/clock/clock_keeping.h"
#include "core/journal/journal.h"
#include "core/model/civil_time.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

constexpr int64_t kNs = 1000000000;

// The clock read now, less the time since the edge, against the second's
// start.
TEST(ClockOffset, OffsetAtAnEdge) {
  struct Case {
    int64_t realNowNs;
    int64_t sinceEdgeNs;
    int64_t secondStartNs;
    int64_t offsetNs;
  };
  const Case cases[] = {
      {100 * kNs + 213000, 0, 100 * kNs, 213000},            // read at the edge, 0.213 ms ahead
      {100 * kNs + 1213000, 1000000, 100 * kNs, 213000},     // read 1 ms after it
      {100 * kNs + 400000, 500000, 100 * kNs, -100000},      // behind
      {99 * kNs + 999000000, 2000000, 100 * kNs, -3000000},  // behind across the second
      {-5 * kNs, 0, 100 * kNs, -105 * kNs},                  // a clock far off
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockOffset::AtEdge(c.realNowNs, c.sinceEdgeNs, c.secondStartNs), c.offsetNs)
        << c.realNowNs << " " << c.sinceEdgeNs;
  }
}

TEST(ClockOffset, LastMeanRmsOverTheLast64) {
  ClockOffset offset;
  EXPECT_EQ(offset.Summary(), "");
  // 100 pulses: the first 36 at +1 ms fall out of the window, then 32 at
  // +3 µs and 32 at −1 µs.
  int64_t t = 1000000;
  for (int i = 0; i < 36; ++i, t += 1000000) offset.Add(t, 1000000);
  for (int i = 0; i < 64; ++i, t += 1000000) offset.Add(t, i % 2 == 0 ? 3000 : -1000);
  EXPECT_EQ(offset.Count(), 64);
  EXPECT_EQ(offset.LastNs(), -1000);
  EXPECT_DOUBLE_EQ(offset.MeanNs(), 1000.0);
  EXPECT_DOUBLE_EQ(offset.RmsNs(), std::sqrt(5e6));
}

// The drift comes from the offsets with our own steps and rate corrections
// taken out: a clock 18.2 ppm fast, stepped back every 15 s, or steered at
// −18.2 ppm, shows 18.2 ppm either way.
TEST(ClockOffset, DriftThroughStepsAndRateCorrections) {
  for (bool steered : {false, true}) {
    ClockOffset offset;
    double clockNs = 5000.0;  // the clock's offset
    double correctionNs = 0.0;
    const double ratePpm = steered ? -18.2 : 0.0;
    for (int64_t s = 1; s <= 64; ++s) {
      offset.Add(s * 1000000, static_cast<int64_t>(clockNs), correctionNs);
      if (!steered && s % 15 == 0) {
        offset.Stepped(static_cast<int64_t>(-clockNs));
        clockNs = 0.0;
      }
      clockNs += 18.2 * 1000.0 + ratePpm * 1000.0;  // ns per second
      correctionNs += ratePpm * 1000.0;
    }
    ASSERT_TRUE(offset.DriftPpm().has_value()) << steered;
    EXPECT_NEAR(*offset.DriftPpm(), 18.2, 0.01) << steered;
  }
}

TEST(ClockOffset, AJumpOfSomeoneElseRestartsTheDrift) {
  ClockOffset offset;
  for (int64_t s = 1; s <= 10; ++s) offset.Add(s * 1000000, s * 20000);  // 20 ppm
  ASSERT_TRUE(offset.DriftPpm().has_value());
  EXPECT_NEAR(*offset.DriftPpm(), 20.0, 1e-6);
  // 10 s later by someone else's hand, then −5 ppm: the fit sees only that.
  for (int64_t s = 11; s <= 20; ++s) offset.Add(s * 1000000, 10 * kNs - s * 5000);
  EXPECT_NEAR(*offset.DriftPpm(), -5.0, 1e-6);
}

TEST(ClockOffset, SummaryText) {
  ClockOffset offset;
  for (int64_t s = 1; s <= 4; ++s) offset.Add(s * 1000000, 200000 + s * 18200);
  EXPECT_EQ(offset.Summary(),
            "+0.273 ms, mean +0.245 ms, RMS 0.246 ms (4 pulses), drift +18.2 ppm");
  ClockOffset far;
  far.Add(1000000, -3600 * kNs - 250000000);
  EXPECT_EQ(far.Summary(),
            "-3600.250 s, mean -3600.250 s, RMS 3600.250 s (1 pulses), drift not known yet");
}

// A step of more than a millisecond starts the mean and RMS over at the next
// offset; the drift goes on through it. Until that offset the figures are
// still the ones before the step.
TEST(ClockOffset, AStepOfMoreThanAMillisecondStartsTheFiguresOver) {
  struct Case {
    int64_t stepNs;
    bool restarts;
  };
  const Case cases[] = {
      {2455000000, true}, {-1000001, true},  {1000001, true},
      {1000000, false},   {-1000000, false}, {300000, false},
  };
  for (const Case& c : cases) {
    ClockOffset offset;
    // 20 ppm fast, 6 pulses from 2 ms behind; stepped by the case's step.
    for (int64_t s = 1; s <= 6; ++s) offset.Add(s * 1000000, -2000000 + s * 20000);
    const std::string before = offset.Summary();
    offset.Stepped(c.stepNs);
    EXPECT_EQ(offset.Summary(), before) << c.stepNs;
    for (int64_t s = 7; s <= 10; ++s) offset.Add(s * 1000000, -2000000 + c.stepNs + s * 20000);
    EXPECT_EQ(offset.Count(), c.restarts ? 4 : 10) << c.stepNs;
    ASSERT_TRUE(offset.DriftPpm().has_value());
    EXPECT_NEAR(*offset.DriftPpm(), 20.0, 1e-6) << c.stepNs;
  }
}

// The status line right after the first setting of a clock 2.455 s behind.
TEST(ClockOffset, TheLineAfterTheFirstSetting) {
  ClockOffset offset;
  for (int64_t s = 1; s <= 15; ++s) offset.Add(s * 1000000, -2455000000 + s * 1000);
  EXPECT_EQ(offset.Summary(), "-2.455 s, mean -2.455 s, RMS 2.455 s (15 pulses), drift +1.0 ppm");
  offset.Stepped(2454985000);  // written at the 15th edge
  offset.Add(16 * 1000000, 1000);
  EXPECT_EQ(offset.Summary(), "+0.001 ms, mean +0.001 ms, RMS 0.001 ms (1 pulses), drift +1.0 ppm");
  offset.Add(17 * 1000000, 2000);
  EXPECT_EQ(offset.Summary(), "+0.002 ms, mean +0.002 ms, RMS 0.002 ms (2 pulses), drift +1.0 ppm");
}

// A window that keeps the offset lines it was given.
class OffsetWindow : public StatusWindowLink {
 public:
  std::vector<std::string> clockOffsets;
  bool Exists() override { return true; }
  void PostGnssUpdate() override {}
  void ResetGnssDisplay() override {}
  void ShowFeatureText(const std::string&) override {}
  void ShowLastClockUpdate(const std::string&) override {}
  void ShowClockOffset(const std::string& text) override { clockOffsets.push_back(text); }
};

// What the pulse handling does with an accepted edge: the offset measured
// through the clock seam, with PPSOffset, and the line after a setting.
struct KeepingRig : test::JournalRig<> {
  std::vector<std::string> lines;
  OffsetWindow window;
  ClockKeeping keeping{journal, clock, settings, window};
  KeepingRig() : test::JournalRig<>(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0) {
    settings.TraceLevel = 3;
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + "|" + std::string(message));
    });
    clock.Advance(10 * 1000000);
  }
  int64_t Second() const { return ToUnixSeconds(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}) + 10; }
};

TEST(ClockKeeping, OffsetMeasuredAtTheEdgeThroughTheSeam) {
  struct Case {
    int64_t clockAheadUs;  // the PC clock against the receiver at the edge
    int64_t handledAfterUs;
    int32_t ppsOffsetNs;
    int64_t offsetNs;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {213, 0, 0, 213000},
      {213, 4000, 0, 213000},        // the handling delay does not count
      {-1500, 900000, 0, -1500000},  // nor does a late handling
      {0, 0, 500000, -500000},       // an edge seen 0.5 ms late: the clock is behind
      {0, 0, -300000, 300000},
  };
  for (const Case& c : cases) {
    KeepingRig rig;
    rig.settings.PPSOffset = c.ppsOffsetNs;
    // At the edge (virtual 10 s) the clock shows the second plus the offset.
    rig.clock.ShiftSystemClock(c.clockAheadUs);
    const int64_t edge = rig.clock.PerformanceCounter();
    rig.clock.Advance(c.handledAfterUs);
    EXPECT_FALSE(rig.keeping.UsedEdge(edge, edge, rig.Second(), true));
    EXPECT_EQ(rig.keeping.offset().LastNs(), c.offsetNs) << c.clockAheadUs << " " << c.ppsOffsetNs;
  }
}

// One reading of the clock serves the offset and the NTP feeds: the system
// clock at the edge, whatever the handling delay, and none for a stamp that
// tells nothing (the feeds then send nothing for that edge).
TEST(ClockKeeping, TheClockIsReadOnceAtTheEdgeForTheOffsetAndTheFeeds) {
  KeepingRig rig;
  const int64_t second = rig.Second();
  rig.clock.ShiftSystemClock(-250);  // 250 us behind at the edge
  const int64_t edge = rig.clock.PerformanceCounter();
  rig.clock.Advance(37500);  // handled 37.5 ms later
  rig.keeping.UsedEdge(edge, edge, second, true);
  ASSERT_TRUE(rig.keeping.SystemTimeAtEdgeNs().has_value());
  EXPECT_EQ(*rig.keeping.SystemTimeAtEdgeNs(), second * kNs - 250000);
  EXPECT_EQ(rig.keeping.offset().LastNs(), -250000);

  // From the future: nothing measured, nothing to feed.
  const int64_t future = rig.clock.PerformanceCounter() + 5;
  rig.keeping.UsedEdge(future, future, second + 1, true);
  EXPECT_EQ(rig.keeping.offset().Count(), 1);
  EXPECT_FALSE(rig.keeping.SystemTimeAtEdgeNs().has_value());

  // From more than a second ago: the same.
  const int64_t old = rig.clock.PerformanceCounter();
  rig.clock.Advance(1500000);
  rig.keeping.UsedEdge(old, old, second + 2, true);
  EXPECT_EQ(rig.keeping.offset().Count(), 1);
  EXPECT_FALSE(rig.keeping.SystemTimeAtEdgeNs().has_value());
}

TEST(ClockKeeping, OffsetShownAndJournalledWithTheSetting) {
  KeepingRig rig;
  rig.clock.ShiftSystemClock(-250);
  for (int i = 0; i < 3; ++i) {
    const int64_t edge = rig.clock.PerformanceCounter();
    rig.clock.Advance(700);
    rig.keeping.UsedEdge(edge, edge, rig.Second() + i, true);
    rig.clock.Advance(1000000 - 700);
  }
  ASSERT_FALSE(rig.window.clockOffsets.empty());
  EXPECT_EQ(rig.window.clockOffsets.back(),
            "-0.250 ms, mean -0.250 ms, RMS 0.250 ms (3 pulses), drift not known yet");
  const int64_t edge = rig.clock.PerformanceCounter();
  rig.clock.Advance(700);
  ASSERT_EQ(rig.keeping.SetClock(edge, edge, rig.Second() + 3), 0u);
  rig.keeping.JournalUpdate(false);
  EXPECT_EQ(rig.lines.back(),
            "3|Thread[CRF]: offset of the PC clock before the update: -0.250 ms, mean -0.250 ms, "
            "RMS 0.250 ms (3 pulses), drift not known yet");
  // Written to the nanosecond: the second plus the 0.7 ms since the edge.
  EXPECT_EQ(rig.clock.SettingsNs().back(), (rig.Second() + 3) * kNs + 700000);
}

// The first setting of a clock 2.455 s behind, on a port whose stamps come
// 2 us early or late (+2, -2, -2, +2 over each four pulses): the journal's
// line of the setting gives the figures before it; the next pulse starts
// them over; the jitter, told by the stamps alone, goes on.
TEST(ClockKeeping, TheFiguresStartOverAtTheFirstSettingAndTheJitterGoesOn) {
  KeepingRig rig;
  rig.clock.ShiftSystemClock(-2455000);
  auto pulse = [&rig](int i) {
    const int64_t early = (i % 4 == 0 || i % 4 == 3) ? 2 : -2;  // us
    const int64_t edge = rig.clock.PerformanceCounter() - early;
    rig.clock.Advance(700);
    rig.keeping.AcceptedEdge(edge);
    rig.keeping.UsedEdge(edge, edge, rig.Second() + i, true);
    return edge;
  };
  for (int i = 0; i < 8; ++i) {
    pulse(i);
    rig.clock.Advance(1000000 - 700);
  }
  EXPECT_EQ(rig.window.clockOffsets.back(),
            "-2.455 s, mean -2.455 s, RMS 2.455 s (8 pulses), drift +0.0 ppm, jitter 2.0 us");
  // Nine offsets -2, +2, +2, -2, -2, +2, +2, -2, -2 us: their line falls by
  // 8/60 us a second (-0.1 ppm).
  const int64_t edge = pulse(8);
  ASSERT_EQ(rig.keeping.SetClock(edge, edge, rig.Second() + 8), 0u);
  rig.keeping.JournalUpdate(false);
  EXPECT_EQ(rig.lines.back(),
            "3|Thread[CRF]: offset of the PC clock before the update: -2.455 s, mean -2.455 s, "
            "RMS 2.455 s (9 pulses), drift -0.1 ppm, jitter 2.0 us");
  rig.clock.Advance(1000000 - 700);
  for (int i = 9; i < 12; ++i) {
    pulse(i);
    rig.clock.Advance(1000000 - 700);
  }
  // Set from a stamp 2 us early, the clock is 2 us ahead; the next three
  // stamps are 2 us late, late, early: offsets +4, +4, 0 us.
  EXPECT_EQ(rig.window.clockOffsets.back(),
            "+0.000 ms, mean +0.003 ms, RMS 0.003 ms (3 pulses), drift +0.0 ppm, jitter 2.0 us");
}

}  // namespace
}  // namespace orlix
