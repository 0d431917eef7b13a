#include "platform/linux/system_clock_linux.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <ctime>

namespace orlix {
namespace {

// The real-time reading is what the offset at an edge is measured against:
// it must be UTC in nanoseconds, not local time nor microseconds.
TEST(HostClock, RealTimeIsUtcNanoseconds) {
  HostClock clock;
  // The bounds from the same fine clock: std::time reads the coarse one,
  // which can still show the second before while the fine one shows the
  // next (seen under qemu).
  auto utcSeconds = [] {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return static_cast<int64_t>(now.tv_sec);
  };
  const int64_t before = utcSeconds();
  const int64_t ns = clock.RealTimeNs();
  const int64_t after = utcSeconds();
  EXPECT_GE(ns / 1000000000, before);
  EXPECT_LE(ns / 1000000000, after);
}

// adjtimex's frequency word: ppm in units of 2^-16, held within the ±500
// ppm the kernel takes.
TEST(HostClock, TimexFrequencyIsScaledPpmWithinTheKernelsLimit) {
  struct Case {
    double ppm;
    long word;
  };
  const Case cases[] = {{0.0, 0},          {1.0, 65536},        {-18.25, -1196032},
                        {500.0, 32768000}, {-650.0, -32768000}, {0.00001, 1}};
  for (const Case& c : cases) EXPECT_EQ(HostClock::TimexFrequency(c.ppm), c.word) << c.ppm;
}

// Steering adds its correction to the word found before the first change
// (another service's measurement of the crystal), and the sum stays within
// the kernel's ±500 ppm.
TEST(HostClock, TimexFrequencyAddsToTheWordFound) {
  struct Case {
    long found;
    double ppm;
    long word;
  };
  const Case cases[] = {{-983040, 0.0, -983040},       {-983040, 5.0, -655360},
                        {1000, -0.5, -31768},          {32000000, 20.0, 32768000},
                        {-32000000, -20.0, -32768000}, {0, 900.0, 32768000}};
  for (const Case& c : cases)
    EXPECT_EQ(HostClock::TimexFrequency(c.found, c.ppm), c.word) << c.found << " " << c.ppm;
}

// The rate is read with adjtimex's modes 0, which changes nothing: the word
// read is the kernel's as a second reading of our own shows it.
TEST(HostClock, ReadRateIsTheKernelsFrequencyWord) {
  HostClock clock;
  ClockRate rate;
  ASSERT_EQ(clock.ReadRate(rate), 0u);
  timex reading{};
  ASSERT_GE(adjtimex(&reading), 0);
  EXPECT_EQ(rate.units, reading.freq);
  EXPECT_FALSE(rate.systemOwned);
  EXPECT_NE(clock.RestoreRate(rate), 0u);
}

// The read-only clock refuses every change: nothing in a test reaches the
// real setter or adjtimex.
TEST(HostClock, ReadOnlyClockRefusesToSetOrSteer) {
  HostClock clock;
  EXPECT_NE(clock.SetRealTimeNs(0), 0u);
  EXPECT_NE(clock.AdjustRate(1.0), 0u);
  EXPECT_EQ(clock.SettingResolutionNs(), 1);
}

}  // namespace
}  // namespace orlix
