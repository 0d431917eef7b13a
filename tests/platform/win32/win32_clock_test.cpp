#include "platform/win32/win32_clock.h"

#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace
}  // namespace orlix
