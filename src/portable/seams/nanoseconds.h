// Times in nanoseconds since 1970-01-01 00:00 UTC (or since any origin of a
// counter), taken apart into whole seconds and the nanoseconds into the
// second, and put back together, the way the systems' records hold them
// (timespec, the NTP servers' samples, a FILETIME's seconds). Every seam,
// backend and room reaches it, so the split is written once.
#pragma once

#include <cstdint>

namespace orlix {

inline constexpr int64_t kNsPerSecond = 1000000000;

struct SecondsAndNs {
  int64_t seconds = 0;
  int64_t ns = 0;  // 0 to 999999999, also before the origin
};

// Whole seconds rounded down, so that the nanoseconds never go negative:
// -1 ns is second -1 and 999999999 ns.
constexpr SecondsAndNs SplitNs(int64_t ns) {
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  return {seconds, rest};
}

constexpr int64_t JoinNs(int64_t seconds, int64_t ns) {
  return seconds * kNsPerSecond + ns;
}

// The start of the second that `ns` falls in.
constexpr int64_t WholeSecondNs(int64_t ns) {
  return JoinNs(SplitNs(ns).seconds, 0);
}

}  // namespace orlix
