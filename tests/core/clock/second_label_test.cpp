// The rules that keep a doubtful receiver time out of the clock, each with
// a run of edges and times whose stamps the test sets itself: the pulse of
// second k at the counter value Edge(k), each time stamped where the test
// puts the clock when it is stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/clock/pulse_handler.h"
#include "core/model/civil_time.h"
#include "support/pulse_rig.h"

namespace orlix {
namespace {

using test::PulseRig;
using Lines = std::vector<std::string>;

constexpr int64_t kOrigin = 20000000;
constexpr int64_t kSecond = 1000000;
const int64_t kFirstSecond = ToUnixSeconds(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0});

int64_t Edge(int k) {
  return kOrigin + int64_t{k} * kSecond;
}
SystemTime Utc(int k) {
  return FromUnixSeconds(kFirstSecond + k);
}

struct Timeline : PulseRig {
  // Second k whose pulse wrote the clock, and the value written.
  std::vector<std::pair<int, SystemTime>> writes;

  void MoveTo(int64_t count) {
    if (count > clock.PerformanceCounter()) clock.Advance(count - clock.PerformanceCounter());
  }
  // The CTS level the port reports after each edge (unknown by default).
  int level = PulseHandler::kLevelUnknown;

  void Pulse(int k) {
    MoveTo(Edge(k));
    const size_t before = clock.Settings().size();
    handler.HandlePulse(Edge(k), level);
    if (clock.Settings().size() > before) writes.emplace_back(k, clock.Settings().back());
  }
  // The receiver's time naming second `named`, its first byte `afterUs`
  // after the pulse of second k.
  void Time(int named, int k, int64_t afterUs) {
    MoveTo(Edge(k) + afterUs);
    ReceiverReports(Utc(named));
  }
  // Seconds from..to: each pulse, then its own time afterUs later.
  void Run(int from, int to, int64_t afterUs) {
    for (int k = from; k <= to; ++k) {
      Pulse(k);
      Time(k, k, afterUs);
    }
  }
  Lines WrongWrites() const {
    Lines wrong;
    for (const auto& [k, value] : writes)
      if (value != Utc(k))
        wrong.push_back(std::to_string(k) + ": " +
                        std::to_string(ToUnixSeconds(value) - kFirstSecond));
    return wrong;
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST(SecondLabel, AfterTheReceiverMarkedItsTimeInvalidANewTimeMustBeConfirmed) {
  // A status V streak, then one sentence an hour off: alone it must never
  // name a second.
  Timeline t;
  t.Run(1, 30, 60000);
  ASSERT_FALSE(t.writes.empty());
  for (int k = 31; k <= 40; ++k) {
    t.Pulse(k);
    t.Time(k, k, 60000);
    t.gnss.timeMarkedInvalid = true;
  }
  t.Pulse(41);
  t.Time(41 + 3600, 41, 60000);
  t.Run(42, 80, 60000);
  EXPECT_EQ(t.WrongWrites(), Lines{});
  EXPECT_GT(t.writes.back().first, 60);
}

TEST(SecondLabel, ATimeIsPlacedOnlyBetween20And900MsAfterItsPulse) {
  struct Case {
    int64_t afterUs;
    bool writes;
    const char* line;  // the refusal, if any
  };
  const Case cases[] = {
      {19999, false, "time sentences arrive 19 ms after the pulse"},
      {20000, true, nullptr},
      {60000, true, nullptr},
      {880000, true, nullptr},
      {900000, true, nullptr},
      {900001, false, "time sentences arrive 900 ms after the pulse"},
      {920000, false, "time sentences arrive 920 ms after the pulse"},
      {950000, false, "time sentences arrive 950 ms after the pulse"},
  };
  for (const Case& c : cases) {
    Timeline t;
    t.Run(1, 40, c.afterUs);
    EXPECT_EQ(t.WrongWrites(), Lines{}) << c.afterUs;
    EXPECT_EQ(!t.writes.empty(), c.writes) << c.afterUs;
    if (c.line != nullptr) {
      EXPECT_EQ(t.Count(std::string("2|Thread[CRF]: ") + c.line +
                        ": their second is ambiguous, clock not set"),
                1)
          << c.afterUs;
    }
  }
}

TEST(SecondLabel, SixtyTimesInTimeMustFollowOneOutOfPlace) {
  Timeline t;
  t.Run(1, 30, 60000);
  ASSERT_FALSE(t.writes.empty());
  const size_t before = t.writes.size();
  t.Pulse(31);
  t.Time(31, 31, 950000);  // out of place
  t.Run(32, 120, 60000);
  ASSERT_GT(t.writes.size(), before);
  // Times 32 to 91 are the sixty in time; the pulse after the sixtieth
  // (92) is the first that may write.
  EXPECT_EQ(t.writes[before].first, 92);
  EXPECT_EQ(t.WrongWrites(), Lines{});
}

TEST(SecondLabel, TimesSpreadOverTheSecondLabelNoPulse) {
  // Each second's time comes the k-th delay of a cycle after its own
  // pulse. Past a second it comes after the next pulse and is placed by
  // that one: the cycle 1040 ... 1890 ms names, at every pulse, the second
  // before the pulse's own, and the times agree with each other. Nothing
  // tells it from the same arrivals 40 ... 890 ms after their own pulse but
  // the spread, so both are refused alike; arrivals that gather closely are
  // placed (a spread of 300 ms once sixteen are known: sixteen from
  // anywhere in the second gather so closely by chance about once in four
  // million runs).
  struct Case {
    const char* what;
    std::vector<int64_t> afterMs;
    bool writes;
    const char* line;  // the refusal, if any
  };
  const char* const kSpreadLine =
      "2|Thread[CRF]: time sentences arrive anywhere from 40 to 890 ms after the pulse: some may "
      "follow the next pulse, their second is ambiguous, clock not set";
  const Case cases[] = {
      {"after the next pulse", {1040, 1480, 1890, 1250, 1700}, false, kSpreadLine},
      {"before the next pulse", {40, 480, 890, 250, 700}, false, kSpreadLine},
      {"within 30 ms", {60, 75, 68, 90, 62}, true, nullptr},
      {"within 300 ms", {100, 400, 250, 150, 350}, true, nullptr},
  };
  for (const Case& c : cases) {
    Timeline t;
    // Pulses and times in the order they happen; no time overtakes the one
    // before it.
    const int last = 90;
    int nextTime = 1;
    for (int k = 1; k <= last; ++k) {
      while (nextTime < k) {
        const int64_t at = c.afterMs[static_cast<size_t>(nextTime) % c.afterMs.size()] * 1000;
        if (Edge(nextTime) + at >= Edge(k)) break;
        t.Time(nextTime, nextTime, at);
        ++nextTime;
      }
      t.Pulse(k);
    }
    EXPECT_EQ(t.WrongWrites(), Lines{}) << c.what;
    EXPECT_EQ(!t.writes.empty(), c.writes) << c.what;
    if (c.writes) {
      for (const std::string& line : t.lines)
        EXPECT_EQ(line.find("time sentences arrive"), std::string::npos) << c.what << ": " << line;
    } else {
      EXPECT_EQ(t.Count(c.line), 1) << c.what;
      EXPECT_EQ(t.window.lastClockUpdates, Lines{"not set: time sentences too spread"}) << c.what;
    }
  }
}

TEST(SecondLabel, ATimeThatArrivedAfterAnEdgeNamesTheSecondThatEdgeStarts) {
  // The thread handles the edge of second 40 late, after the time that
  // followed it 30 ms after the edge was stored: that time belongs to the
  // edge's own second, not to the one before it, and is placed at the next
  // edge.
  Timeline t;
  t.Run(1, 39, 60000);
  ASSERT_FALSE(t.writes.empty());
  const size_t before = t.writes.size();
  t.MoveTo(Edge(40) + 30000);
  t.ReceiverReports(Utc(40));
  t.MoveTo(Edge(40) + 40000);
  t.handler.HandlePulse(Edge(40));
  t.Run(41, 70, 60000);
  EXPECT_EQ(t.WrongWrites(), Lines{});
  EXPECT_GE(t.writes.size(), before + 2);
  for (const std::string& line : t.lines) EXPECT_EQ(line.find("arrive"), std::string::npos) << line;
}

TEST(SecondLabel, AfterASleepOfWholeSecondsTheCarriedTimeIsGone) {
  // The PC sleeps exactly 42 s: its counter stands still, the receiver goes
  // on, and the next pulses fall on the old grid. With no new time after
  // the sleep (the RMC lost, the link alive), nothing may be written: the
  // carried count is 42 s behind.
  Timeline t;
  t.Run(1, 30, 60000);
  ASSERT_FALSE(t.writes.empty());
  const size_t before = t.writes.size();
  t.clock.Suspend(42 * kSecond);
  for (int k = 31; k <= 80; ++k) t.Pulse(k);
  EXPECT_EQ(t.writes.size(), before);
  EXPECT_EQ(t.Count("2|Thread[CRF]: the PC was suspended for 42000 ms: pulse grid and carried "
                    "time dropped"),
            1);
}

TEST(EdgeGate, APulseNarrowerThanTheWaitIsOnTimeAtItsStamp) {
  // The line went to the pulse level and back within one wake-up: the port
  // reports the level it found, the same as after the previous edge. The
  // pulse's leading edge is in that wake-up, whichever edge the setting
  // names.
  struct Case {
    uint32_t edge;
    int idleLevel;
  };
  const Case cases[] = {
      {PulseHandler::kEdgeRising, PulseHandler::kLevelLow},
      {PulseHandler::kEdgeFalling, PulseHandler::kLevelHigh},
      {PulseHandler::kEdgeAuto, PulseHandler::kLevelLow},
      {PulseHandler::kEdgeAuto, PulseHandler::kLevelHigh},
  };
  for (const Case& c : cases) {
    Timeline t;
    t.settings.PPSEdge = c.edge;
    t.level = c.idleLevel;
    t.Run(1, 40, 60000);
    EXPECT_EQ(t.WrongWrites(), Lines{}) << c.edge << " " << c.idleLevel;
    EXPECT_GE(t.writes.size(), 2u) << c.edge << " " << c.idleLevel;
  }
}

}  // namespace
}  // namespace orlix
