// The discipline loop's own guards, without the rest of the pulse path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/clock/clock_discipline.h"
#include "support/journal_rig.h"

namespace orlix {
namespace {

using Result = ClockDiscipline::Result;

TEST(ClockDiscipline, AfterTenMinutesWithoutPulsesTheNextOffsetIsStepped) {
  // While the pulses were gone the clock ran on its own: however small the
  // offset looks when they come back, the time behind it is new.
  struct Case {
    int64_t gapUs;
    int64_t offsetNs;
    Result result;
  };
  const Case cases[] = {
      {1000000, 50000000, Result::kSteered},
      {599000000, 50000000, Result::kSteered},
      {600000000, 50000000, Result::kSteered},
      {600000001, 50000000, Result::kStep},
      {3600000000, 1000, Result::kStep},
      {1000000, 128000001, Result::kStep},  // beyond 128 ms, whatever the gap
      {1000000, -128000001, Result::kStep},
  };
  for (const Case& c : cases) {
    test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0);
    ClockDiscipline discipline(rig.journal, rig.clock);
    const int64_t start = 5000000;
    discipline.Start(start, 0.0);
    ASSERT_EQ(discipline.Update(start + 1000000, 20000), Result::kSteered);
    EXPECT_EQ(discipline.Update(start + 1000000 + c.gapUs, c.offsetNs), c.result)
        << c.gapUs << " us, " << c.offsetNs << " ns";
    EXPECT_EQ(discipline.Steering(), c.result == Result::kSteered);
  }
}

// Offsets fed one a second after a start, and the rate in force after each.
std::vector<double> RatesFor(const std::vector<int64_t>& offsetsNs, uint64_t* outliers = nullptr) {
  test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0);
  ClockDiscipline discipline(rig.journal, rig.clock);
  int64_t at = 5000000;
  discipline.Start(at, 0.0);
  std::vector<double> rates;
  for (int64_t offset : offsetsNs) {
    at += 1000000;
    EXPECT_EQ(discipline.Update(at, offset), Result::kSteered);
    rates.push_back(discipline.RatePpm());
  }
  if (outliers != nullptr) *outliers = discipline.Outliers();
  return rates;
}

TEST(ClockDiscipline, LateStampsAmongSteadyOnesDoNotSteer) {
  // A clock on time, its stamps scattered by a few µs, and now and then
  // late ones (a core woken from deep sleep, an adapter's packet that
  // waited). The proportional part alone would move the rate by 2/30 ppm
  // per µs of such an offset: 40 ppm for 600 µs.
  std::vector<int64_t> clean;
  for (int i = 0; i < 60; ++i) clean.push_back((i % 3 - 1) * 2000);  // -2, 0, +2 µs
  struct Case {
    const char* name;
    std::vector<int> at;  // which seconds are late
    int64_t lateNs;
  };
  const Case cases[] = {
      {"one, 600 us late", {20}, 600000},
      {"one, 150 us early", {20}, -150000},
      {"two together", {20, 21}, 800000},
      {"three in nine seconds", {20, 23, 27}, 400000},
      {"four together, under the half of the window", {30, 31, 32, 33}, 300000},
  };
  const std::vector<double> cleanRates = RatesFor(clean);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> offsets = clean;
    for (int second : c.at) offsets[static_cast<size_t>(second)] = c.lateNs;
    uint64_t outliers = 0;
    const std::vector<double> rates = RatesFor(offsets, &outliers);
    double worst = 0;
    for (size_t i = 0; i < rates.size(); ++i)
      worst = std::max(worst, std::fabs(rates[i] - cleanRates[i]));
    // Each is taken as at most three deviations of the steady ones off
    // (some 10 to 20 µs here, more as the late ones fill the window): the
    // rate moves by a ppm or two, not by the 10 to 50 ppm that the late
    // offsets themselves would ask for.
    EXPECT_LT(worst, 2.0);
    EXPECT_LT(worst, 2.0 / 30 * static_cast<double>(std::llabs(c.lateNs)) / 1000 / 5);
    EXPECT_EQ(outliers, c.at.size());
  }
}

TEST(ClockDiscipline, AMoveThatHoldsIsFollowedAndOneBeyond128MsStepped) {
  // Someone moved the clock 80 µs ahead: after half the window the offsets
  // are believed, and the loop pulls the clock back (a rate below
  // -2/30 ppm per µs times most of 80 µs).
  std::vector<int64_t> offsets(30, 0);
  offsets.resize(45, 80000);
  const std::vector<double> rates = RatesFor(offsets);
  EXPECT_GT(rates[30], -1.0);  // the first one alone: not yet
  EXPECT_LT(rates.back(), -4.0);

  // A clock really 128 ms off is stepped at once, whatever came before.
  test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0);
  ClockDiscipline discipline(rig.journal, rig.clock);
  int64_t at = 5000000;
  discipline.Start(at, 0.0);
  for (int i = 0; i < 20; ++i) {
    at += 1000000;
    ASSERT_EQ(discipline.Update(at, 1000), Result::kSteered);
  }
  EXPECT_EQ(discipline.Update(at + 1000000, 128000001), Result::kStep);
}

TEST(ClockDiscipline, OffsetsFromBeforeASettingOrAGapJudgeNothing) {
  // The clock on its own sits 300 µs ahead for ten seconds (the loop's rate
  // acts on top), then it is set to the right time (the loop starts
  // again), or someone moves it back by 100 µs during a 10 s gap in the
  // pulses. The offsets after are the clock as it is now and steer as they
  // are: the rate's proportional part is 2/30 ppm per µs of the offset
  // measured. Judged against the old ones, they would be taken as some
  // 100 µs off what they are.
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "set" : "gap");
    test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}, 0);
    ClockDiscipline discipline(rig.journal, rig.clock);
    int64_t at = 5000000;
    double ownNs = 300000;
    const auto offsetNow = [&] { return std::llround(ownNs + discipline.CorrectionNs(at)); };
    discipline.Start(at, 0.0);
    for (int i = 0; i < 10; ++i) {
      at += 1000000;
      ASSERT_EQ(discipline.Update(at, offsetNow()), Result::kSteered);
    }
    if (restart) {
      at += 1000000;
      ownNs = -discipline.CorrectionNs(at);  // set right: the offset is 0
      discipline.Start(at, 0.0);
    } else {
      at += 10000000;
      ownNs -= 100000;
    }
    for (int i = 0; i < 4; ++i) {
      at += 1000000;
      const int64_t offsetNs = offsetNow();
      ASSERT_EQ(discipline.Update(at, offsetNs), Result::kSteered);
      const double proportional = -(discipline.RatePpm() + discipline.FrequencyPpm());
      EXPECT_NEAR(proportional, 2.0 / 30 * static_cast<double>(offsetNs) / 1000, 0.05);
    }
  }
}

}  // namespace
}  // namespace orlix
