// The simulated receiver on the host's clock: its pulses at the whole
// seconds of the host's real-time clock plus the chosen offset, followed when
// that clock is steered, and the host's clock only ever read.
#include "platform/sim/host_time.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/sim_receiver.h"

namespace orlix::sim {
namespace {

constexpr int64_t kNs = 1000000000;
// The simulation counts whole microseconds.
constexpr int64_t kResolutionNs = 500;

// A host whose counter (ns) and real-time clock move only when told.
class ScriptedHost : public SystemClock {
 public:
  int64_t counterNs = 5000 * kNs;
  int64_t realNs = 2019686400 * kNs + 123456789;  // 2034-01-01 00:00:00.123456789
  int settings = 0;
  void Advance(int64_t ns) {
    counterNs += ns;
    realNs += ns;
  }
  uint32_t TickMs() override { return static_cast<uint32_t>(counterNs / 1000000); }
  int64_t PerformanceCounter() override { return counterNs; }
  int64_t PerformanceFrequency() override { return kNs; }
  SystemTime LocalNow() override { return FromUnixSeconds(realNs / kNs); }
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override {
    local = utc;
    return true;
  }
  int64_t RealTimeNs() override { return realNs; }
  uint32_t SetSystemTime(const SystemTime&) override {
    ++settings;
    return 0;
  }
};

// The host's real time at which the receiver's second n starts.
int64_t HostTimeOfSecond(ScriptedHost& host, const SimReceiver& receiver, int64_t second) {
  return host.realNs + (receiver.SecondStartUs(second) * 1000 - host.counterNs);
}

TEST(HostTime, PulsesComeAtTheWholeSecondsOfTheHostClockPlusTheOffset) {
  for (const int64_t offsetNs : {250000LL, -1500000LL, 0LL}) {
    ScriptedHost host;
    HostTimeBase base(host, offsetNs);
    SimReceiverConfig config;
    base.Place(config);
    SimReceiver receiver(config);
    const int64_t first = ToUnixSeconds(config.firstSecondUtc);
    EXPECT_NEAR(HostTimeOfSecond(host, receiver, 0) + offsetNs, first * kNs, kResolutionNs)
        << offsetNs;
    EXPECT_GT(receiver.SecondStartUs(0), base.NowUs() + 2000000);
    EXPECT_NEAR(HostTimeOfSecond(host, receiver, 7) + offsetNs, (first + 7) * kNs, kResolutionNs);
  }
}

TEST(HostTime, TheScheduleFollowsAHostClockThatIsSteered) {
  ScriptedHost host;
  HostTimeBase base(host, 250000);
  SimReceiverConfig config;
  base.Place(config);
  SimReceiver receiver(config);
  const int64_t first = ToUnixSeconds(config.firstSecondUtc);
  // The host's clock is slewed 40 us ahead of its counter, then stepped by
  // 200 ms (not followed: the true time would jump with it).
  host.Advance(kNs / 2);
  host.realNs += 40000;
  EXPECT_EQ(base.Follow(receiver), host.counterNs / 1000);
  EXPECT_NEAR(HostTimeOfSecond(host, receiver, 3) + 250000, (first + 3) * kNs, kResolutionNs);
  host.realNs += 200000000;
  const int64_t before = receiver.SecondStartUs(3);
  base.Follow(receiver);
  EXPECT_EQ(receiver.SecondStartUs(3), before);
}

TEST(HostTime, TheEngineClockReadsTheHostAndNeverWritesIt) {
  ScriptedHost host;
  HostFollowingClock clock(host);
  EXPECT_EQ(clock.SetSystemTime(FromUnixSeconds(2019686400)), HostFollowingClock::kNeverWrites);
  EXPECT_EQ(host.settings, 0);
  EXPECT_EQ(clock.RealTimeNs(), host.realNs);
  EXPECT_EQ(clock.PerformanceFrequency(), 1000000);
  EXPECT_EQ(clock.PerformanceCounter(), host.counterNs / 1000);
  host.Advance(1500);
  EXPECT_EQ(clock.PerformanceCounter(), host.counterNs / 1000);
}

}  // namespace
}  // namespace orlix::sim
