#include "platform/win32/system_clock_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace orlix {
namespace {

// The real-time reading is UTC in nanoseconds since 1970, on the same base as
// GetSystemTime.
TEST(Win32Clock, RealTimeIsUtcNanoseconds) {
  Win32Clock clock;
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const int64_t expectedNs = (ticks - 116444736000000000) * 100;
  const int64_t ns = clock.RealTimeNs();
  EXPECT_GE(ns, expectedNs);
  EXPECT_LT(ns - expectedNs, int64_t{2000000000});
}

// The adjustment calls with their arguments, as the clock makes them: the
// system's own reading is replaced where a case needs given values, and
// nothing is written (Wine would not move the host clock anyway).
class RecordingAdjustClock : public Win32Clock {
 public:
  bool useReal = false;
  Adjustment given;
  uint32_t readError = 0;
  std::vector<Adjustment> written;

 protected:
  uint32_t ReadAdjustment(Adjustment& current) override {
    if (useReal) return Win32Clock::ReadAdjustment(current);
    current = given;
    return readError;
  }
  uint32_t WriteAdjustment(const Adjustment& wanted) override {
    written.push_back(wanted);
    return 0;
  }
};

TEST(Win32Clock, RateAdjustmentArguments) {
  struct Case {
    uint64_t increment;
    bool precise;
    double ppm;
    uint64_t adjustment;
  };
  const Case cases[] = {
      // The older call: one unit of a 15.625 ms tick is 6.4 ppm.
      {156250, false, 0.0, 156250},
      {156250, false, -20.0, 156247},
      {156250, false, 6.4, 156251},
      // The precise call: an increment of a second in 100 ns units.
      {10000000, true, -18.25, 9999818},
      {10000000, true, 0.06, 10000001},
      // Beyond the limit the rate is held at 500 ppm.
      {10000000, true, 900.0, 10005000},
      {10000000, true, -900.0, 9995000},
  };
  for (const Case& c : cases) {
    RecordingAdjustClock clock;
    clock.given = Win32Clock::Adjustment{c.increment, c.increment, true, c.precise};
    ASSERT_EQ(clock.AdjustRate(c.ppm), 0u) << c.ppm;
    ASSERT_EQ(clock.written.size(), 1u);
    EXPECT_EQ(clock.written[0].adjustment, c.adjustment) << c.increment << " " << c.ppm;
    EXPECT_FALSE(clock.written[0].disabled);
    EXPECT_EQ(clock.written[0].precise, c.precise);
  }
}

TEST(Win32Clock, RateAdjustmentFromTheSystemsOwnIncrement) {
  RecordingAdjustClock clock;
  clock.useReal = true;
  ASSERT_EQ(clock.AdjustRate(10.0), 0u);
  ASSERT_EQ(clock.written.size(), 1u);
  const Win32Clock::Adjustment& a = clock.written[0];
  ASSERT_GT(a.increment, 0u);
  EXPECT_EQ(a.adjustment, Win32Clock::AdjustmentFor(a.increment, 10.0));
  EXPECT_FALSE(a.disabled);
}

TEST(Win32Clock, ReadOnlyClockAndFailedReadingRefuse) {
  Win32Clock readOnly;
  EXPECT_EQ(readOnly.AdjustRate(1.0), static_cast<uint32_t>(ERROR_PRIVILEGE_NOT_HELD));
  RecordingAdjustClock clock;
  clock.readError = ERROR_ACCESS_DENIED;
  EXPECT_EQ(clock.AdjustRate(1.0), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(clock.written.empty());
  clock.readError = 0;
  clock.given = Win32Clock::Adjustment{0, 0, true, false};
  EXPECT_NE(clock.AdjustRate(1.0), 0u);
  EXPECT_TRUE(clock.written.empty());
  // SetSystemTime takes whole milliseconds.
  EXPECT_EQ(readOnly.SettingResolutionNs(), 1000000);
}

}  // namespace
}  // namespace orlix
