// The Linux port's side of PPSCapture 1: the wait that ends at a deadline,
// the sleep to a counter value, and the status read in the poller's loop.
// A pty does not answer TIOCMGET, so the loop runs on scripted modem lines
// whose CTS moves during a chosen read, as the latency bench drives them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "core/serial/edge_poller.h"
#include "platform/linux/scripted_modem_lines.h"
#include "platform/linux/serial_device_linux.h"
#include "platform/linux/system_clock_linux.h"

namespace orlix {
namespace {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

// Scripted lines whose reads by the polling thread are counted; at the
// chosen read, `during` runs inside it (before the level is taken).
class CountedLines : public ScriptedModemLines {
 public:
  int Get(int fd, int& lines) override {
    if (std::this_thread::get_id() == poller && ++reads == at && during) during();
    const int error = ScriptedModemLines::Get(fd, lines);
    if (high) lines |= TIOCM_CTS;
    return error;
  }
  // CTS reads high from now on, before the watcher hears of it.
  std::atomic<bool> high{false};
  std::thread::id poller = std::this_thread::get_id();
  int reads = 0;
  int at = -1;
  std::function<void()> during;
};

struct PollRig {
  PollRig() : device(clock, &lines), poller(device, clock) {
    EXPECT_FALSE(pty.path().empty());
    EXPECT_EQ(device.Open(pty.path()), 0u);
    EXPECT_EQ(device.SetEventMask(portevent::kCts | portevent::kRxChar), 0u);
    poller.Start(clock.PerformanceFrequency());
    lines.reads = 0;  // the opening's own read of the lines
  }
  // A window that opens `inUs` from now, for a rise.
  int64_t PlanIn(int64_t inUs) {
    const int64_t second = clock.PerformanceFrequency();
    next = EdgeExpectation{
        clock.PerformanceCounter() + poller.Ticks(inUs + EdgePoller::kLeadUs) - second, second, 1};
    int64_t start = 0;
    EXPECT_TRUE(poller.Plan(next, clock.PerformanceCounter(), start));
    return start;
  }
  EdgeExpectation next;
  // Plans a window `inUs` from now and polls it. A machine so busy that the
  // thread wakes after the window has closed is not what is tested: that
  // window is tried again (a fresh plan, the reads counted afresh).
  EdgePoller::Result PollWindowIn(int64_t inUs) {
    EdgePoller::Result result;
    for (int attempt = 0; attempt < 50; ++attempt) {
      poller.Start(clock.PerformanceFrequency());
      lines.reads = 0;
      PlanIn(inUs);
      result = poller.Poll(keepRunning);
      if (result.outcome != EdgePoller::Outcome::kMissed) break;
    }
    return result;
  }
  Pty pty;
  HostClock clock;
  CountedLines lines;
  LinuxSerialDevice device;
  EdgePoller poller;
  std::atomic<bool> keepRunning{true};
};

TEST(LinuxEdgePolling, BracketHoldsTheChangeAndTheWatchersReportIsItsEcho) {
  PollRig rig;
  int64_t changed = 0;
  // CTS rises inside the eighth read; the watcher is told after the poll,
  // so that its wake-up does not fall inside the bracket.
  rig.lines.at = 8;
  rig.lines.during = [&] {
    changed = rig.clock.PerformanceCounter();
    rig.lines.high = true;
  };
  const EdgePoller::Result result = rig.PollWindowIn(500);
  rig.lines.Edge(true);
  // A machine busy enough to hold the thread up between two reads makes
  // the bracket too wide to be used; it still holds the change.
  ASSERT_TRUE(result.outcome == EdgePoller::Outcome::kCaught ||
              result.outcome == EdgePoller::Outcome::kWideBracket);
  EXPECT_EQ(result.reads, 8);
  EXPECT_EQ(result.edge.level, 1);
  EXPECT_GT(result.edge.halfBracket, 0);
  EXPECT_LE(result.edge.count - result.edge.halfBracket, changed);
  EXPECT_GE(result.edge.count + result.edge.halfBracket + 1, changed);
  if (result.outcome != EdgePoller::Outcome::kCaught) return;

  // The edge watcher's own report of that change comes next: it is the
  // echo, and takes the polled stamp.
  uint32_t mask = 0;
  CtsEdge waited;
  ASSERT_EQ(rig.device.WaitEvent(mask, waited), 0u);
  ASSERT_TRUE(mask & portevent::kCts);
  EXPECT_GE(waited.count, changed);
  EXPECT_TRUE(rig.poller.IsEcho(waited));
  EXPECT_EQ(waited.count, result.edge.count);
  // The fall after it is a change of its own.
  rig.lines.high = false;
  rig.lines.Edge(false);
  ASSERT_EQ(rig.device.WaitEvent(mask, waited), 0u);
  EXPECT_FALSE(rig.poller.IsEcho(waited));
  EXPECT_EQ(waited.level, 0);
}

TEST(LinuxEdgePolling, FirstReadAlreadyHighAndStop) {
  PollRig rig;
  rig.lines.Edge(true);
  const int64_t first = rig.PlanIn(200);
  EXPECT_EQ(rig.poller.Poll(rig.keepRunning).outcome, EdgePoller::Outcome::kFirstReadNew);
  // That edge is not polled for twice: the same grid gives the next second.
  int64_t again = 0;
  ASSERT_TRUE(rig.poller.Plan(rig.next, rig.clock.PerformanceCounter(), again));
  EXPECT_EQ(again - first, rig.next.periodCount);
  rig.poller.Start(rig.clock.PerformanceFrequency());

  // Cleared during the fifth read of the next window: no sixth read.
  rig.lines.Edge(false);
  rig.lines.at = 5;
  rig.lines.during = [&] { rig.keepRunning = false; };
  const EdgePoller::Result stopped = rig.PollWindowIn(200);
  EXPECT_EQ(stopped.outcome, EdgePoller::Outcome::kStopped);
  EXPECT_EQ(stopped.reads, 5);
  EXPECT_EQ(rig.lines.reads, 5);
}

TEST(LinuxEdgePolling, WaitEndsEmptyAtItsDeadlineAndSleepReachesItsCount) {
  PollRig rig;
  const int64_t deadline = rig.clock.PerformanceCounter() + rig.poller.Ticks(3000);
  uint32_t mask = 1234;
  CtsEdge edge;
  ASSERT_EQ(rig.device.WaitEventUntil(mask, edge, deadline), 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_GE(rig.clock.PerformanceCounter(), deadline);
  // An edge before the deadline ends the wait with it.
  rig.lines.Edge(true);
  ASSERT_EQ(rig.device.WaitEventUntil(mask, edge,
                                      rig.clock.PerformanceCounter() + rig.poller.Ticks(5000000)),
            0u);
  EXPECT_TRUE(mask & portevent::kCts);
  EXPECT_EQ(edge.level, 1);

  const int64_t until = rig.clock.PerformanceCounter() + rig.poller.Ticks(2000);
  ASSERT_EQ(rig.device.SleepUntilCount(until), 0u);
  EXPECT_GE(rig.clock.PerformanceCounter(), until);
  int level = -1;
  ASSERT_EQ(rig.device.ReadCts(level), 0u);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(rig.device.Close(), 0u);
  EXPECT_EQ(rig.device.ReadCts(level), static_cast<uint32_t>(EBADF));
}

TEST(LinuxEdgePolling, APtyDoesNotAnswerTheStatusRead) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  HostClock clock;
  LinuxSerialDevice device(clock);  // the kernel's modem lines
  ASSERT_EQ(device.Open(pty.path()), 0u);
  int level = 7;
  EXPECT_NE(device.ReadCts(level), 0u);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(device.Close(), 0u);
}

}  // namespace
}  // namespace orlix
