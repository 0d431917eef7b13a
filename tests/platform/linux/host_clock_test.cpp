#include "platform/linux/host_clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace orlix {
namespace {

// The real-time reading is what the offset at an edge is measured against:
// it must be UTC in nanoseconds, not local time nor microseconds.
TEST(HostClock, RealTimeIsUtcNanoseconds) {
  HostClock clock;
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t ns = clock.RealTimeNs();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_GE(ns / 1000000000, before);
  EXPECT_LE(ns / 1000000000, after);
}

}  // namespace
}  // namespace orlix
