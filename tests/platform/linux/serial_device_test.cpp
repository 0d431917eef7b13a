/*
 * Tests the Linux serial layer. PortDevicePath and PortNumberOfDevice map COM numbers to device
 * paths and back, and ORLIX_PORT_MAP can override that table. LinuxSerialDevice, alone or under
 * SerialLink, is then run on a pseudo-terminal pair. PtyLinkRig points COM9 at the pty's slave so
 * that InitSerie opens it, and CollectingHandlers gathers what the receive thread decodes behind a
 * mutex the test also takes. CTS edges are driven through ScriptedModemLines, since a pty has no
 * modem lines of its own.
 */
#include "platform/linux/serial_device_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/serial/serial_link.h"
#include "platform/linux/port_map.h"
#include "platform/linux/scripted_modem_lines.h"
#include "platform/linux/system_clock_linux.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/quiet_receive_handlers.h"

namespace orlix {
namespace {

TEST(PortMap, FixedTableAndEnvironmentOverrides) {
  unsetenv("ORLIX_PORT_MAP");
  struct Case {
    int port;
    const char* device;
  };
  // The ranges are 1–16 for ttyS, 17–48 for ttyUSB, 49 upward for ttyACM and 65–72 for ttyAMA.
  // Port 73, port 0 and negative ports have no device.
  const Case cases[] = {{1, "/dev/ttyS0"},
                        {16, "/dev/ttyS15"},
                        {17, "/dev/ttyUSB0"},
                        {48, "/dev/ttyUSB31"},
                        {49, "/dev/ttyACM0"},
                        {65, "/dev/ttyAMA0"},
                        {72, "/dev/ttyAMA7"},
                        {73, ""},
                        {0, ""},
                        {-3, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(PortDevicePath(c.port), c.device) << c.port;
    if (*c.device != 0) {
      // Adding 5 skips "/dev/", so the reverse lookup gets the bare name and each path must
      // round-trip.
      EXPECT_EQ(PortNumberOfDevice(c.device + 5), c.port);
    }
  }
  // A name out of its range, a name with trailing characters, or a name with no number all give 0.
  EXPECT_EQ(PortNumberOfDevice("ttyUSB32"), 0);
  EXPECT_EQ(PortNumberOfDevice("ttyS1x"), 0);
  EXPECT_EQ(PortNumberOfDevice("console"), 0);
  // Entries split at commas, a space after a comma is tolerated, and the malformed "bad" and "=x"
  // spoil nothing else. Port 17, which is not listed, keeps the fixed table.
  setenv("ORLIX_PORT_MAP", "3=/dev/pts/7, 9=/tmp/gnss,bad,=x", 1);
  EXPECT_EQ(PortDevicePath(9), "/tmp/gnss");
  EXPECT_EQ(PortDevicePath(17), "/dev/ttyUSB0");
  unsetenv("ORLIX_PORT_MAP");
}

// A pty pair stands for the receiver's line: the master is the receiver.
class PtyReceiver {
 public:
  PtyReceiver() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // If any step fails, slave_ stays empty, which the tests check through path().
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~PtyReceiver() { Unplug(); }
  // The adapter goes away: the port's side sees a hang-up.
  void Unplug() {
    // Closing the master gives the slave side a hang-up.
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  const std::string& path() const { return slave_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Receive(size_t want) {
    std::string got;
    // This tries at most 200 times, 10 ms each, so a short reply shows up as a failed comparison
    // instead of a hang.
    for (int i = 0; i < 200 && got.size() < want; ++i) {
      pollfd fd = {master_, POLLIN, 0};
      if (poll(&fd, 1, 10) > 0) {
        char buffer[256];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// Takes every byte the link hands over.
class CollectingDriver : public ReceiveDriver {
 public:
  std::mutex lock;
  std::string seen;
  std::atomic<int> passes{0};
  bool Decode(ReceiveBuffer& buffer) override {
    std::lock_guard<std::mutex> hold(lock);
    seen.append(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    // Clearing the buffer means each pass hands over only bytes that have not been seen.
    buffer.Clear();
    ++passes;
    return true;
  }
  void Reset() override {}
};

class CollectingHandlers : public test::QuietReceiveHandlers {
 public:
  CollectingDriver collected;
  // These references alias the driver's fields, so tests lock and read through the handlers.
  std::mutex& lock = collected.lock;
  std::string& seen = collected.seen;
  ReceiveDriver& DriverFor(const PortProfile&) override { return collected; }
};

struct PtyLinkRig : test::JournalRig<HostClock> {
  PtyReceiver receiver;
  LinuxSerialDevice device{clock};
  CollectingHandlers handlers;
  NoStatusWindow window;
  RealLinkThreads threads;
  SerialLink link{device, journal, clock, settings, window, handlers, threads};

  // The receiver is the first member, so its slave path exists by now. The link reads the map only
  // when a port is opened.
  PtyLinkRig() { setenv("ORLIX_PORT_MAP", ("9=" + receiver.path()).c_str(), 1); }
  ~PtyLinkRig() { unsetenv("ORLIX_PORT_MAP"); }
};

PortProfile Profile9(int speed) {
  PortProfile profile;
  profile.port = 9;
  profile.speed = speed;
  return profile;
}

TEST(LinuxSerialDeviceReal, BytesBothWaysThroughAPtyThenCloseDuringTheWait) {
  PtyLinkRig rig;
  ASSERT_FALSE(rig.receiver.path().empty());
  // The flag is cleared first, so a later reset request can only come from the link.
  rig.link.status.linkResetRequest = false;
  // InitSerie returns 1 on success; an open failure gives 2, as the missing-device test shows.
  ASSERT_EQ(rig.link.InitSerie(Profile9(9600)), 1);
  EXPECT_FALSE(rig.device.WatchesCts()) << "a pty has no modem lines";

  const std::string sentence =
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
  rig.receiver.Send(sentence);
  // The receive thread delivers asynchronously, so the test polls for up to about a second.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> hold(rig.handlers.lock);
      if (rig.handlers.seen.size() >= sentence.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard<std::mutex> hold(rig.handlers.lock);
    EXPECT_EQ(rig.handlers.seen, sentence);
  }

  const std::string command = "$PMTK605*31\r\n";
  EXPECT_TRUE(
      rig.link.WriteToComm(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
  EXPECT_EQ(rig.receiver.Receive(command.size()), command);

  // CloseSerie has to wake the blocked receive thread, not just close the descriptor under it.
  rig.link.CloseSerie();  // the receive thread is blocked waiting for the next event
  EXPECT_FALSE(rig.link.status.threadRunning);
  EXPECT_FALSE(rig.device.IsOpen());
}

// The edge watcher, driven through its modem-line seam on a pty: each edge
// reaches the receive side's wait with a stamp taken after it happened and
// the level it left; a wait that fails is reported once and ends the watch;
// closing the port ends a watcher that is waiting.
TEST(LinuxSerialDeviceReal, EdgeWatcherStampsEachEdgeAndStopsOnClose) {
  PtyReceiver receiver;
  ASSERT_FALSE(receiver.path().empty());
  HostClock clock;
  ScriptedModemLines lines;
  LinuxSerialDevice device(clock, &lines);
  std::atomic<uint32_t> failure{0};
  device.onCtsWaitFailed = [&](const std::string&, uint32_t error) { failure = error; };
  ASSERT_EQ(device.Open(receiver.path()), 0u);
  EXPECT_TRUE(device.WatchesCts());
  ASSERT_EQ(device.SetEventMask(portevent::kCts | portevent::kRxChar), 0u);

  for (const bool high : {true, false, true}) {
    // The counter is read before the edge is caused, so the stamp has to fall between this reading
    // and one taken after the wait.
    const int64_t before = clock.PerformanceCounter();
    lines.Edge(high);
    uint32_t mask = 0;
    CtsEdge edge;
    ASSERT_EQ(device.WaitEvent(mask, edge), 0u);
    EXPECT_TRUE(mask & portevent::kCts);
    EXPECT_GE(edge.count, before);
    EXPECT_LE(edge.count, clock.PerformanceCounter());
    EXPECT_EQ(edge.level, high ? 1 : 0);
  }

  // Making every wait fail stops the watcher. The failure should reach onCtsWaitFailed exactly
  // once with EIO, and WatchesCts should turn false.
  lines.FailWaits(EIO);
  for (int i = 0; i < 500 && device.WatchesCts(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(device.WatchesCts());
  EXPECT_EQ(failure.load(), static_cast<uint32_t>(EIO));
  EXPECT_EQ(device.Close(), 0u);

  // Open again: a new watcher, which is waiting when the port closes.
  lines.FailWaits(0);
  failure = 0;
  ASSERT_EQ(device.Open(receiver.path()), 0u);
  EXPECT_TRUE(device.WatchesCts());
  // This gives the new watcher time to block in its wait before Close has to end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device.Close(), 0u);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(failure.load(), 0u) << "a stop is not a failure";
}

TEST(LinuxSerialDeviceReal, CtsWaitThatCannotWorkIsReportedOncePerOpening) {
  PtyLinkRig rig;
  std::mutex lock;
  std::vector<std::pair<std::string, uint32_t>> reports;
  rig.device.onCtsWaitFailed = [&](const std::string& path, uint32_t error) {
    std::lock_guard<std::mutex> hold(lock);
    reports.emplace_back(path, error);
  };
  for (int opening = 1; opening <= 2; ++opening) {
    rig.link.status.linkResetRequest = false;
    ASSERT_EQ(rig.link.InitSerie(Profile9(9600)), 1);
    // On a pty the modem-line wait fails with ENOTTY. Each opening should report it once, so two
    // openings give two reports.
    EXPECT_EQ(rig.device.CtsWaitError(), static_cast<uint32_t>(ENOTTY));
    rig.link.CloseSerie();
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(reports.size(), static_cast<size_t>(opening));
    EXPECT_EQ(reports.back().first, rig.receiver.path());
    EXPECT_EQ(reports.back().second, static_cast<uint32_t>(ENOTTY));
  }
}

// A port closed while its receive thread is still starting: the thread's
// last touch of the port (its event mask) must be over before the port's
// descriptors are closed, or it writes to whatever reuses their numbers.
// ThreadSanitizer sees the fault; every build sees the port close cleanly.
TEST(LinuxSerialDeviceReal, APortClosedAsItsThreadStartsClosesCleanly) {
  PtyLinkRig rig;
  // Repeating the open and close 200 times makes a close during thread start-up likely to happen
  // at least once.
  for (int opening = 0; opening < 200; ++opening) {
    rig.link.status.linkResetRequest = false;
    ASSERT_EQ(rig.link.InitSerie(Profile9(9600)), 1);
    rig.link.CloseSerie();
    EXPECT_FALSE(rig.device.IsOpen());
    EXPECT_FALSE(rig.link.status.threadRunning.load());
  }
}

TEST(LinuxSerialDeviceReal, UnpluggedAdapterEndsTheLinkWithAReset) {
  PtyLinkRig rig;
  std::mutex linesLock;
  std::vector<std::string> lines;
  // The tap runs on the receive thread, so the lines are guarded.
  rig.journal.SetTap([&](unsigned, std::string_view m) {
    std::lock_guard<std::mutex> hold(linesLock);
    lines.emplace_back(m);
  });
  rig.link.status.linkResetRequest = false;
  ASSERT_EQ(rig.link.InitSerie(Profile9(9600)), 1);
  // The hang-up makes WaitCommEvent fail. The link should journal it, request a reset and end its
  // thread.
  rig.receiver.Unplug();
  for (int i = 0; i < 1000 && rig.link.status.threadRunning.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(rig.link.status.threadRunning) << "the thread ends instead of spinning";
  EXPECT_TRUE(rig.link.status.linkResetRequest);
  {
    std::lock_guard<std::mutex> hold(linesLock);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "CommThread:WaitCommEvent failed cause x5->ResetSerial"),
              lines.end());
  }
  rig.link.CloseSerie();
}

TEST(LinuxSerialDeviceReal, MissingDeviceAndPortHeldElsewhere) {
  PtyLinkRig rig;
  setenv("ORLIX_PORT_MAP", "9=/nonexistent/gnss", 1);
  std::vector<std::string> lines;
  rig.journal.SetTap([&](unsigned, std::string_view m) { lines.emplace_back(m); });
  // An open that fails gives 2, and the journal line carries the errno and its text.
  EXPECT_EQ(rig.link.InitSerie(Profile9(9600)), 2);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "InitSerie:Failed to open '/nonexistent/gnss' [cause 2 (No such file or directory)]");

  // The same pty opened twice: the second open is refused as "in use".
  setenv("ORLIX_PORT_MAP", ("9=" + rig.receiver.path()).c_str(), 1);
  LinuxSerialDevice first(rig.clock);
  ASSERT_EQ(first.Open(rig.receiver.path()), 0u);
  // The pty is already held by first, so this second open must fail with an error that
  // IsAccessDenied recognises.
  const uint32_t error = rig.device.Open(rig.receiver.path());
  EXPECT_TRUE(rig.device.IsAccessDenied(error)) << error;
  EXPECT_EQ(first.Close(), 0u);
}

TEST(LinuxSerialDeviceReal, BreakWaitAndMaskClearEndAWait) {
  PtyReceiver receiver;
  HostClock clock;
  LinuxSerialDevice device(clock);
  ASSERT_EQ(device.Open(receiver.path()), 0u);
  ASSERT_EQ(device.ReadLineState(), 0u);
  ASSERT_EQ(device.ApplyLineState({115200, 0, 0, 8}), 0u);
  device.SetEventMask(portevent::kRxChar | portevent::kCts);

  uint32_t mask = 0;
  CtsEdge edge;
  std::thread breaker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // BreakWait ends a blocked wait with kWaitBroken.
    device.BreakWait();
  });
  EXPECT_EQ(device.WaitEvent(mask, edge), serialerr::kWaitBroken);
  breaker.join();

  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Clearing the mask also ends the wait, but with success and an empty mask.
    device.SetEventMask(0);
  });
  EXPECT_EQ(device.WaitEvent(mask, edge), 0u);
  EXPECT_EQ(mask, 0u);
  clearer.join();
  EXPECT_EQ(device.ApplyLineState({4800, 0, 0, 8}), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(device.Close(), 0u);
}

}  // namespace
}  // namespace orlix
