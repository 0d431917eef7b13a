// PPSCapture 1 on the simulated port: the on-time edge caught by polling the
// modem status around where the grid expects it, in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "support/sim_scenario.h"

namespace orlix {
namespace {

using test::Scenario;
using Outcome = EdgePoller::Outcome;

constexpr int64_t kSecond = 1000000;

sim::SimulationConfig Capture(int capture, int accuracyUs) {
  sim::SimulationConfig config;
  char text[320];
  std::snprintf(text, sizeof text,
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                "\"COMPort\"=dword:00000003\n"
                "\"PPSCapture\"=dword:%08x\n"
                "\"PPSaccuracy\"=dword:%08x\n",
                static_cast<unsigned>(capture), static_cast<unsigned>(accuracyUs));
  config.settings = text;
  return config;
}

struct CaptureRun : Scenario {
  explicit CaptureRun(int capture = 1, PortKind kind = PortKind::kUart,
                      const char* source = "serial8250", int accuracyUs = 1000)
      : Scenario(Capture(capture, accuracyUs)) {
    // The system's own stamps come up to 300 µs late: a grid built on
    // them expects the edge late, as on a PC with power management.
    simulation.serial.SetStampLatency(300, 7);
    simulation.serial.SetKind(kind, source);
  }
  const EdgePoller& poller() { return EngineTestAccess::link(simulation.engine).Poller(); }
  // Runs until the grid is in use and polling has caught `edges` edges.
  bool RunUntilSet() {
    return simulation.RunUntil([&] { return !simulation.clock.Settings().empty(); }, 120 * kSecond);
  }
  bool RunUntilCaught(int edges) {
    return simulation.RunUntil([&] { return poller().Count(Outcome::kCaught) >= edges; },
                               120 * kSecond);
  }
  // The counter value at the pulse nearest to `count`.
  int64_t TrueEdgeNear(int64_t count) {
    sim::Simulation& s = simulation;
    const int64_t first = s.receiver.SecondStartUs(0);
    const int64_t n = (count - s.clock.CounterAt(first) + kSecond / 2) / kSecond;
    return s.clock.CounterAt(s.receiver.SecondStartUs(n));
  }
};

TEST(PpsCaptureScenario, PolledStampBracketsTheTrueEdge) {
  // One status read takes 3 µs; the counter runs 40 ppm fast.
  CaptureRun run;
  run.simulation.serial.SetStatusReadUs(3);
  run.simulation.clock.SetCounterRateError(40.0);
  ASSERT_TRUE(run.RunUntilCaught(1));
  for (int i = 0; i < 30; ++i) {
    const int caught = run.poller().Count(Outcome::kCaught);
    run.simulation.RunFor(kSecond);
    ASSERT_EQ(run.poller().Count(Outcome::kCaught), caught + 1) << "second " << i;
    const CtsEdge edge = run.poller().tally().lastCaught;
    const int64_t truth = run.TrueEdgeNear(edge.count);
    // Within the bracket, and the bracket is one read wide either side at most.
    EXPECT_LE(std::llabs(edge.count - truth), edge.halfBracket) << "second " << i;
    EXPECT_GE(edge.halfBracket, 1);
    EXPECT_LE(edge.halfBracket, 3);
    EXPECT_EQ(edge.level, 1);
  }
  // No window missed, no read failed; the system's report of each polled edge
  // is not handed on again: two changes a second reach the pulse handling.
  EXPECT_EQ(run.poller().Count(Outcome::kMissed), 0);
  EXPECT_EQ(run.poller().Count(Outcome::kFailed), 0);
  EXPECT_EQ(run.Count("2 PPSCapture 1: the kind of sim:COM3 is unknown: its pulse is polled as "
                      "a UART's (for a USB adapter polling gains nothing)"),
            0);
  EXPECT_EQ(run.Count("3 Thread[CRF]: PPSCapture: the pulse grid is known, its edges are polled"),
            1);
  // Each window is a few hundred reads at most: the reads start 1 ms before
  // the edge the grid expects.
  const auto& tally = run.poller().tally();
  EXPECT_LE(tally.reads, 31 * (2000 / 3 + 2));
}

TEST(PpsCaptureScenario, EachEdgeReachesThePulseHandlingOnce) {
  CaptureRun run;
  ASSERT_TRUE(run.RunUntilCaught(1));
  const size_t before = run.lines.size();
  run.simulation.RunFor(10 * kSecond);
  int changes = 0;
  for (size_t i = before; i < run.lines.size(); ++i)
    if (run.lines[i] == "3 Thread[CRF]: EVT CTS") ++changes;
  EXPECT_EQ(changes, 20);  // the polled rising edge and the waited falling one
  EXPECT_EQ(run.poller().Count(Outcome::kCaught), 11);
}

TEST(PpsCaptureScenario, KindsOfPort) {
  struct Case {
    PortKind kind;
    const char* source;
    bool polled;
    const char* line;  // said once, or nothing
  };
  const Case cases[] = {
      {PortKind::kUart, "serial8250", true, nullptr},
      {PortKind::kUnknown, "", true,
       "2 PPSCapture 1: the kind of sim:COM3 is unknown: its pulse is polled as a UART's (for a "
       "USB adapter polling gains nothing)"},
      {PortKind::kUsbAdapter, "ftdi_sio", false,
       "2 PPSCapture 1: sim:COM3 is a USB adapter (ftdi_sio): its modem status comes in the "
       "adapter's packets and polling gains nothing; the pulse's edges are waited for"},
  };
  for (const Case& c : cases) {
    CaptureRun run(1, c.kind, c.source);
    ASSERT_TRUE(run.RunUntilSet()) << c.source;
    run.simulation.RunFor(30 * kSecond);
    EXPECT_EQ(run.poller().Count(Outcome::kCaught) > 15, c.polled) << c.source;
    EXPECT_EQ(run.simulation.serial.StatusReads() > 0, c.polled) << c.source;
    EXPECT_EQ(run.CountPrefix("2 PPSCapture 1: "), c.line ? 1 : 0) << c.source;
    if (c.line) {
      EXPECT_EQ(run.Count(c.line), 1) << c.source;
    }
    // The clock is set either way.
    EXPECT_FALSE(run.simulation.clock.Settings().empty()) << c.source;
  }
}

TEST(PpsCaptureScenario, WaitingWhenOff) {
  CaptureRun run(0);
  ASSERT_TRUE(run.RunUntilSet());
  run.simulation.RunFor(30 * kSecond);
  EXPECT_EQ(run.simulation.serial.StatusReads(), 0);
  EXPECT_EQ(run.simulation.serial.Sleeps(), 0);
  EXPECT_EQ(run.CountPrefix("2 PPSCapture"), 0);
}

TEST(PpsCaptureScenario, PulseOutsideTheWindowIsWaitedFor) {
  // A grid that takes pulses 5 ms off, wider than the polling window.
  CaptureRun run(1, PortKind::kUart, "serial8250", 5000);
  ASSERT_TRUE(run.RunUntilCaught(3));
  sim::SimReceiver& receiver = run.simulation.receiver;
  const int64_t second = (run.simulation.NowUs() - receiver.SecondStartUs(0)) / kSecond;
  // Two pulses 3 ms late: the window ends before them. One 3 ms early:
  // the window's first read already sees it.
  const size_t from = run.lines.size();
  receiver.MovePulse(second + 3, 3000);
  receiver.MovePulse(second + 9, 3000);
  run.simulation.RunFor(12 * kSecond);
  // A late pulse misses its window; the grid takes it and moves its
  // reference half-way (1.5 ms late), so the next window opens after the
  // next pulse, whose first read already sees it.
  EXPECT_EQ(run.poller().Count(Outcome::kMissed), 2);
  EXPECT_EQ(run.poller().Count(Outcome::kFirstReadNew), 2);
  // The miss is said once; the first read's case at level 3 each time.
  EXPECT_EQ(run.Count("2 PPSCapture 1: the pulse did not come within 1000 us of where its grid "
                      "expects it; such an edge is waited for"),
            1);
  EXPECT_EQ(run.Count("3 Thread[CRF]: PPSCapture: the first read already saw the pulse, it is "
                      "waited for"),
            2);
  // Every pulse reached the pulse handling all the same: the grid held.
  for (size_t i = from; i < run.lines.size(); ++i)
    EXPECT_NE(run.lines[i], "3 Thread[CRF]: GPS_SYNCHRO #3");
  // Polling goes on after them.
  const int caught = run.poller().Count(Outcome::kCaught);
  run.simulation.RunFor(10 * kSecond);
  EXPECT_GE(run.poller().Count(Outcome::kCaught), caught + 8);
}

TEST(PpsCaptureScenario, ReadsTooSlowForABracketLeaveTheStampToTheWait) {
  // Each status read takes 250 µs: the bracket is at least 500 µs wide,
  // no better than the system's own stamp.
  CaptureRun run;
  run.simulation.serial.SetStatusReadUs(250);
  ASSERT_TRUE(run.RunUntilSet());
  run.simulation.RunFor(20 * kSecond);
  EXPECT_EQ(run.poller().Count(Outcome::kCaught), 0);
  EXPECT_GE(run.poller().Count(Outcome::kWideBracket), 15);
  EXPECT_GE(run.CountPrefix("3 Thread[CRF]: PPSCapture: the reads around the pulse were held up "
                            "(+/-"),
            15);
  // The edges still reach the pulse handling, from the wait.
  EXPECT_GE(run.simulation.clock.Settings().size(), 2u);
}

TEST(PpsCaptureScenario, GridLostFallsBackToWaiting) {
  CaptureRun run;
  ASSERT_TRUE(run.RunUntilCaught(3));
  run.simulation.receiver.SetPulses(false);
  run.simulation.RunFor(5 * kSecond);
  const int reads = run.simulation.serial.StatusReads();
  run.simulation.RunFor(5 * kSecond);
  // No grid: no window, no reads.
  EXPECT_EQ(run.simulation.serial.StatusReads(), reads);
  EXPECT_EQ(
      run.Count("3 Thread[CRF]: PPSCapture: the pulse grid is lost, the edges are waited for"), 1);
  // The pulses come back: polled again once the grid is.
  run.simulation.receiver.SetPulses(true);
  EXPECT_TRUE(run.RunUntilCaught(run.poller().Count(Outcome::kCaught) + 3));
}

TEST(PpsCaptureScenario, StatusThatCannotBeReadIsSaidOnceAndWaitedFor) {
  CaptureRun run;
  run.simulation.serial.SetStatusReadUs(0);
  ASSERT_TRUE(run.RunUntilSet());
  run.simulation.RunFor(30 * kSecond);
  EXPECT_EQ(run.poller().Count(Outcome::kFailed), 1);
  EXPECT_EQ(
      run.CountPrefix("2 PPSCapture 1: the modem status of sim:COM3 cannot be polled (cause "), 1);
  EXPECT_EQ(run.simulation.serial.Sleeps(), 1);
}

TEST(PpsCaptureScenario, StopWhilePollingEndsAtTheNextRead) {
  CaptureRun run;
  ASSERT_TRUE(run.RunUntilCaught(2));
  SerialLink& link = EngineTestAccess::link(run.simulation.engine);
  const int start = run.simulation.serial.StatusReads();
  // The link is told to stop (as the watchdog or closing the port does,
  // from another thread) during the third read of a window.
  run.simulation.serial.SetOnStatusRead([&] {
    if (run.simulation.serial.StatusReads() == start + 3) link.status.keepRunning = false;
  });
  run.simulation.RunFor(2 * kSecond);
  EXPECT_EQ(run.simulation.serial.StatusReads(), start + 3);
  EXPECT_FALSE(link.status.threadRunning.load());
  EXPECT_EQ(run.poller().Count(Outcome::kStopped), 1);
}

}  // namespace
}  // namespace orlix
