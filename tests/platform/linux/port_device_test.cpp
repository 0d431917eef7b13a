// A port chosen by its path (PortDevice, --port): what the check refuses and
// why, a pty taken through a made-up sysfs tree, one journal line per streak
// of failures, the exclusive use released at close, and --list-ports.
#include "platform/linux/port_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/serial/serial_link.h"
#include "platform/linux/port_list.h"
#include "platform/linux/serial_device_linux.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/linux/tty_sysfs.h"
#include "support/host_support.h"
#include "support/journal_rig.h"
#include "support/quiet_receive_handlers.h"

namespace orlix {
namespace {

std::string NoSlash(const test::TempDir& dir) {
  return dir.path().substr(0, dir.path().size() - 1);
}

// A pty pair; the slave stands for the receiver's port.
struct Pty {
  Pty() {
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    struct stat info {};
    fstat(slave, &info);
    number = info.st_rdev;
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;
  dev_t number = 0;
  std::string path;
};

// A made-up /sys/class/tty: entries with their "dev" numbers, a "device"
// link where a device is behind, and a driver under it.
class FakeSysfs {
 public:
  FakeSysfs() { mkdir(devices_.File("drivers").c_str(), 0755); }
  void Tty(const std::string& name, dev_t number, const std::string& driver) {
    const std::string dir = tty_.File(name);
    mkdir(dir.c_str(), 0755);
    test::WriteFile(dir + "/dev",
                    std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "\n");
    if (driver.empty()) return;  // a tty with no device behind it
    const std::string device = devices_.File(name);
    mkdir(device.c_str(), 0755);
    symlink(device.c_str(), (dir + "/device").c_str());
    if (driver != "-") symlink(("../drivers/" + driver).c_str(), (device + "/driver").c_str());
  }
  std::string root() const { return NoSlash(tty_); }

 private:
  test::TempDir tty_;
  test::TempDir devices_;
};

uid_t Nobody() {
  const passwd* user = getpwnam("nobody");
  return user != nullptr ? user->pw_uid : 65534;
}

TEST(PortDeviceCheck, EverythingButATtyWithADeviceIsRefusedWithItsCause) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  FakeSysfs sysfs;
  sysfs.Tty("ttyFAKE0", pty.number, "ftdi_sio");
  test::TempDir scratch;
  const std::string dir = NoSlash(scratch);
  test::WriteFile(scratch.File("plain"), "x");
  mkdir(scratch.File("folder").c_str(), 0755);
  symlink(pty.path.c_str(), scratch.File("link").c_str());
  // A tree standing for /dev: root's, with one directory another user owns
  // and one that its group can write.
  test::TempDir devTree;
  const std::string dev = NoSlash(devTree);
  chmod(dev.c_str(), 0755);
  for (const char* sub : {"serial", "theirs", "shared"}) mkdir(devTree.File(sub).c_str(), 0755);
  chown(devTree.File("theirs").c_str(), Nobody(), 0);
  chmod(devTree.File("shared").c_str(), 0775);
  for (const char* sub : {"serial", "theirs", "shared"})
    symlink(pty.path.c_str(), (devTree.File(sub) + "/gnss").c_str());
  const std::string ptyNumber =
      std::to_string(major(pty.number)) + ":" + std::to_string(minor(pty.number));

  struct Case {
    std::string path;
    std::string cause;  // empty: taken
  };
  const std::vector<Case> cases = {
      {pty.path, ""},
      {dev + "/serial/gnss", ""},
      {dev + "/serial/../serial/./gnss", ""},
      {"gnss", "gnss is not an absolute path"},
      {dir + "/missing", dir + "/missing does not exist"},
      {dir + "/plain", dir + "/plain is a regular file, not a character device"},
      {dir + "/plain/x", dir + "/plain is a regular file, not a directory"},
      {dir + "/folder", dir + "/folder is a directory, not a character device"},
      {"/dev/null", "/dev/null is a character device (1:3) but no serial port: " + sysfs.root() +
                        " has no tty with a device for it"},
      {dir + "/link", dir + "/link is a symbolic link outside " + dev + ": not followed"},
      {dev + "/theirs/gnss", dev + "/theirs/gnss is a symbolic link in " + dev +
                                 "/theirs, a directory not owned by root: not followed"},
      {dev + "/shared/gnss", dev + "/shared/gnss is a symbolic link in " + dev +
                                 "/shared, a directory that users other than root can write: "
                                 "not followed"},
  };
  std::vector<Case> all = cases;
  // A device node anywhere else (only root can make one) could be swapped
  // for another file between the check and the opening.
  mkdir(scratch.File("open").c_str(), 0777);
  chmod(scratch.File("open").c_str(), 0777);
  if (geteuid() == 0 && mknod(scratch.File("open/node").c_str(), S_IFCHR | 0600, pty.number) == 0) {
    all.push_back({dir + "/open/node", dir + "/open/node lies in " + dir +
                                           "/open, a directory that users other than root can "
                                           "write"});
  } else {
    std::printf("SKIP: the device node case needs root\n");
  }
  const PortDeviceRoots roots{sysfs.root(), dev};
  for (const Case& c : all) {
    const PortDeviceCheck check = CheckPortDevice(c.path, roots);
    EXPECT_EQ(check.ok, c.cause.empty()) << c.path;
    EXPECT_EQ(check.cause, c.cause) << c.path;
    if (c.cause.empty()) {
      EXPECT_EQ(check.device, pty.path) << c.path;
      EXPECT_EQ(check.ttyName, "ttyFAKE0") << c.path;
    }
  }
  // The same pty without a device behind its tty: no serial port.
  FakeSysfs bare;
  bare.Tty("ttyFAKE0", pty.number, "");
  EXPECT_EQ(CheckPortDevice(pty.path, {bare.root(), dev}).cause,
            pty.path + " is a character device (" + ptyNumber +
                ") but no serial port: " + bare.root() + " has no tty with a device for it");
  EXPECT_EQ(TtyDriver("ttyFAKE0", sysfs.root()), "ftdi_sio");
  EXPECT_EQ(TtyDriver("ttyFAKE0", bare.root()), "");
}

// The open port's kind, from the driver sysfs gives for the tty with the
// device's number: a pty opened through made-up trees, one per driver.
TEST(LinuxSerialDeviceKind, FromTheDriverOfTheOpenTty) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  struct Case {
    const char* driver;  // "": no device behind the tty; "-": a device without a driver
    PortKind kind;
  };
  const Case cases[] = {
      {"serial8250", PortKind::kUart},     {"serial", PortKind::kUart},
      {"ftdi_sio", PortKind::kUsbAdapter}, {"cp210x", PortKind::kUsbAdapter},
      {"ch341", PortKind::kUsbAdapter},    {"pl2303", PortKind::kUsbAdapter},
      {"cdc_acm", PortKind::kUsbAdapter},  {"ipoctal", PortKind::kUnknown},
      {"-", PortKind::kUnknown},           {"", PortKind::kUnknown},
  };
  for (const Case& c : cases) {
    FakeSysfs sysfs;
    sysfs.Tty("ttyOTHER1", makedev(4, 77), "ftdi_sio");  // another tty's driver
    sysfs.Tty("ttyFAKE0", pty.number, c.driver);
    HostClock clock;
    LinuxSerialDevice device(clock);
    device.SetPortDeviceRoots({sysfs.root(), "/dev"});
    EXPECT_EQ(device.Kind(), PortKind::kUnknown);
    ASSERT_EQ(device.Open(pty.path), 0u) << c.driver;
    EXPECT_EQ(device.Kind(), c.kind) << c.driver;
    const std::string source = c.driver[0] == '-' ? "" : c.driver;
    EXPECT_EQ(device.KindSource(), source) << c.driver;
    device.Close();
    EXPECT_EQ(device.Kind(), PortKind::kUnknown) << c.driver;
    EXPECT_EQ(device.KindSource(), "") << c.driver;
  }
}

// The link's opening rig over a LinuxSerialDevice: the journal's lines up
// to level 2, as a user with the default detail reads them.
struct ByPathRig : test::JournalRig<HostClock> {
  LinuxSerialDevice device{clock};
  test::QuietReceiveHandlers handlers;
  NoStatusWindow window;
  RealLinkThreads threads;
  SerialLink link{device, journal, clock, settings, window, handlers, threads};
  std::vector<std::string> lines;

  ByPathRig() {
    device.onPortDeviceProblem = [this](const std::string& line) {
      journal.Trace(2, "%s", line.c_str());
    };
    journal.SetTap([this](unsigned level, std::string_view line) {
      if (level <= 2) lines.emplace_back(line);
    });
  }
  int Open() {
    PortProfile profile;
    profile.port = 17;
    profile.speed = 9600;
    return link.InitSerie(profile);
  }
};

TEST(LinuxSerialDeviceByPath, OneLinePerStreakThenThePtyOpensByItsPath) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  FakeSysfs sysfs;
  sysfs.Tty("ttyFAKE0", pty.number, "cp210x");
  test::TempDir devTree;
  const std::string dev = NoSlash(devTree);
  chmod(dev.c_str(), 0755);
  const std::string link = dev + "/gnss";

  ByPathRig rig;
  rig.device.SetPortDeviceRoots({sysfs.root(), dev});
  rig.device.SetPortDevice(link);
  // Every port number opens the port by its path.
  EXPECT_EQ(rig.device.DevicePath(17), link);
  EXPECT_EQ(rig.device.DevicePath(3), link);
  EXPECT_TRUE(rig.device.ReportsOpenFailures(link));
  EXPECT_FALSE(rig.device.ReportsOpenFailures("/dev/ttyUSB0"));

  // Missing, three retries: one line. A regular file in its place: another
  // cause, one more line. Then the link to the pty: it opens, the streak
  // ends, and the next failure is told again.
  for (int retry = 0; retry < 3; ++retry) EXPECT_EQ(rig.Open(), 2);
  test::WriteFile(link, "not a port");
  for (int retry = 0; retry < 2; ++retry) EXPECT_EQ(rig.Open(), 2);
  unlink(link.c_str());
  symlink(pty.path.c_str(), link.c_str());
  EXPECT_EQ(rig.Open(), 1);
  rig.link.CloseSerie();
  unlink(link.c_str());
  for (int retry = 0; retry < 2; ++retry) EXPECT_EQ(rig.Open(), 2);

  const std::vector<std::string> expected = {
      "PortDevice " + link + " cannot be opened: " + link +
          " does not exist; the program keeps trying",
      "PortDevice " + link + " cannot be opened: " + link +
          " is a regular file, not a character device; the program keeps trying",
      "COM17 (speed 9600 Pilote m400): open completed successfully",
      // The fixture's driver: a USB adapter, told once with its advice.
      "Port " + link +
          " is a USB adapter (cp210x): its pulse stamps come late by a fraction of a "
          "millisecond and vary; start with PPSOffset 386000 ns and measure it (README: \"The "
          "lag of a USB adapter\")",
      "PortDevice " + link + " cannot be opened: " + link +
          " does not exist; the program keeps trying",
  };
  EXPECT_EQ(rig.lines, expected);
}

// TIOCEXCL stays on a tty that another process keeps open: the next opening
// by a user without CAP_SYS_ADMIN (the service's) would get EBUSY for good.
TEST(LinuxSerialDeviceReal, ClosingReleasesExclusiveUseForAnotherUsersReopening) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIP: needs root to become the user nobody";
  Pty pty;  // this process keeps the slave open throughout
  ASSERT_FALSE(pty.path.empty());
  ASSERT_EQ(fchown(pty.slave, Nobody(), 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t nobody = Nobody();
    if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(90);
    HostClock clock;
    LinuxSerialDevice device(clock);
    for (int opening = 0; opening < 3; ++opening) {
      const uint32_t error = device.Open(pty.path);
      if (error != 0) _exit(static_cast<int>(10 + opening * 20 + (error == EBUSY ? 1 : 2)));
      device.Close();
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 31: the second opening got EBUSY.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The fake machine of --list-ports: a USB adapter with a by-id name, an ACM
// receiver with only a by-path name, a UART with neither, the console.
TEST(LinuxPortList, ListPortsPrintsDeviceStableNameAndDriverTabSeparated) {
  FakeSysfs sysfs;
  sysfs.Tty("ttyUSB0", makedev(188, 0), "ftdi_sio");
  sysfs.Tty("ttyACM1", makedev(166, 1), "cdc_acm");
  sysfs.Tty("ttyS1", makedev(4, 65), "serial8250");
  sysfs.Tty("ttyS0", makedev(4, 64), "serial8250");
  sysfs.Tty("ttyUSB3", makedev(188, 3), "-");  // no driver named
  test::WriteFile(sysfs.root() + "/ttyS1/type", "4\n");
  test::WriteFile(sysfs.root() + "/ttyS0/type", "4\n");
  mkdir((sysfs.root() + "/console").c_str(), 0755);
  test::WriteFile(sysfs.root() + "/console/active", "ttyS0\n");
  test::TempDir byId, byPath;
  symlink("../../ttyUSB0", byId.File("usb-FTDI_FT232R_A50285BI-if00-port0").c_str());
  symlink("../../ttyUSB0", byPath.File("pci-0000:00:14.0-usb-0:2:1.0-port0").c_str());
  symlink("../../ttyACM1", byPath.File("pci-0000:00:14.0-usb-0:3:1.0").c_str());
  unsetenv("ORLIX_PORT_MAP");
  const PortListSources sources{sysfs.root(), NoSlash(byId), NoSlash(byPath)};

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  PrintLinuxPorts(out, sources);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "/dev/ttyS1\t/dev/ttyS1\tserial8250\n"
            "/dev/ttyUSB0\t" +
                NoSlash(byId) +
                "/usb-FTDI_FT232R_A50285BI-if00-port0\tftdi_sio\n"
                "/dev/ttyUSB3\t/dev/ttyUSB3\t-\n"
                "/dev/ttyACM1\t" +
                NoSlash(byPath) + "/pci-0000:00:14.0-usb-0:3:1.0\tcdc_acm\n");

  // No port: no line.
  FakeSysfs empty;
  out = std::tmpfile();
  PrintLinuxPorts(out, {empty.root(), NoSlash(byId), NoSlash(byPath)});
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(out);
}

// The port in use by its path takes its device's entry, or one of its own;
// an entry with the number in use before moves to a free one.
TEST(LinuxPortList, ThePortByPathTakesTheNumberInUse) {
  auto entry = [](int number, const std::string& device) {
    PortEntry port;
    port.portNumber = number;
    port.label = number == 0 ? "(no GNSS)" : "COM" + std::to_string(number);
    port.device = device;
    port.stable = device;
    return port;
  };
  std::vector<PortEntry> ports = {entry(0, ""), entry(17, "/dev/ttyUSB0"),
                                  entry(18, "/dev/ttyUSB1")};
  // Replugged: the by-id path now leads to ttyUSB1, the number in use is 17.
  PlacePortInUse(ports, 17, "/dev/serial/by-id/gnss", "/dev/ttyUSB1");
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[2].portNumber, 17);
  EXPECT_EQ(ports[2].stable, "/dev/serial/by-id/gnss");
  EXPECT_EQ(ports[1].portNumber, 18);
  // Unplugged: an entry of its own with the number in use.
  PlacePortInUse(ports, 256, "/dev/serial/by-id/other", "");
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[3].portNumber, 256);
  EXPECT_EQ(ports[3].device, "");
  EXPECT_EQ(ports[3].stable, "/dev/serial/by-id/other");
}

}  // namespace
}  // namespace orlix
