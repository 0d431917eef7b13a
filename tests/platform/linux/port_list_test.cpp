/*
 * Tests ListLinuxPorts, which merges the sysfs tty tree, the /dev/serial/by-id links and the
 * ORLIX_PORT_MAP variable into labelled port entries sorted by COM number. Each list starts with a
 * "(no GNSS)" entry whose port number is 0. FakeMachine builds both trees in temporary directories
 * and clears the variable when it is built and again when it is destroyed, so no map leaks between
 * tests. Listed flattens the entries into one string, so a whole list can be compared in a single
 * assertion.
 */
#include "platform/linux/port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/host_support.h"
#include "support/journal_recorder.h"

namespace orlix {
namespace {

// A made-up /sys/class/tty and /dev/serial/by-id.
class FakeMachine {
 public:
  FakeMachine() {
    sources.sysClassTty = Dir(sys_);
    sources.serialById = Dir(byId_);
    // A map left behind by another test would add or replace ports here.
    unsetenv("ORLIX_PORT_MAP");
  }
  ~FakeMachine() { unsetenv("ORLIX_PORT_MAP"); }

  // type < 0: no type file (USB, ACM); 0: an empty UART slot.
  void Tty(const std::string& name, int type = -1) {
    const std::string dir = sys_.File(name);
    mkdir(dir.c_str(), 0755);
    symlink("/", (dir + "/device").c_str());
    if (type >= 0) test::WriteFile(dir + "/type", std::to_string(type) + "\n");
  }
  void Console(const std::string& active) {
    mkdir(sys_.File("console").c_str(), 0755);
    test::WriteFile(sys_.File("console/active"), active + "\n");
  }
  void ById(const std::string& name, const std::string& device) {
    // The link is relative, in the form udev uses. Inside a temporary directory it leads nowhere,
    // so the tie to the tty can only come from the link text.
    symlink(("../../" + device).c_str(), byId_.File(name).c_str());
  }

  PortListSources sources;

 private:
  // TempDir paths end with a separator; the sources get the directory without it.
  static std::string Dir(const test::TempDir& dir) {
    return dir.path().substr(0, dir.path().size() - 1);
  }
  test::TempDir sys_;
  test::TempDir byId_;
};

std::string Listed(const std::vector<PortEntry>& ports) {
  std::string text;
  for (const PortEntry& port : ports) {
    text += port.label;
    // The "(no GNSS)" entry has no device, so nothing follows its label.
    if (!port.device.empty()) text += "=" + port.device;
    if (!port.byId.empty()) text += "[" + port.byId + "]";
    text += ";";
  }
  return text;
}

// ttyS0 is dropped because console/active names it, and ttyS2 to ttyS15 are dropped as empty
// slots. USB and ACM ports get the "(USB)" label, and ttyAMA0 maps to COM65.
TEST(LinuxPortList, OnlyPortsWithHardwareAndNeverTheConsole) {
  FakeMachine machine;
  machine.Console("ttyS0 tty0");
  machine.Tty("ttyS0", 4);  // a 16550A, but the kernel's console
  machine.Tty("ttyS1", 4);  // a real UART
  for (int slot = 2; slot < 16; ++slot) machine.Tty("ttyS" + std::to_string(slot), 0);
  machine.Tty("ttyUSB0");
  machine.Tty("ttyACM1");
  machine.Tty("ttyAMA0", 32);  // a board's UART
  machine.ById("usb-u-blox_AG_GNSS_receiver-if00", "ttyACM1");
  machine.ById("usb-FTDI_FT232R-if00-port0", "ttyUSB0");
  test::JournalRecorder journal;
  EXPECT_EQ(Listed(ListLinuxPorts(journal.journal, machine.sources)),
            "(no GNSS);COM2=/dev/ttyS1;COM17 (USB)=/dev/ttyUSB0[usb-FTDI_FT232R-if00-port0];"
            "COM50 (USB)=/dev/ttyACM1[usb-u-blox_AG_GNSS_receiver-if00];COM65=/dev/ttyAMA0;");
}

// Entry 2 takes COM2's place from ttyS1 and is labelled USB by its by-id path. Entry 9 is a new
// port, and ttyUSB0 is untouched.
TEST(LinuxPortList, TheMapAddsAndReplacesPorts) {
  FakeMachine machine;
  machine.Tty("ttyS1", 4);
  machine.Tty("ttyUSB0");
  setenv("ORLIX_PORT_MAP", "2=/dev/serial/by-id/usb-Prolific-if00,9=/dev/pts/7", 1);
  test::JournalRecorder journal;
  EXPECT_EQ(Listed(ListLinuxPorts(journal.journal, machine.sources)),
            "(no GNSS);COM2 (USB)=/dev/serial/by-id/usb-Prolific-if00;COM9=/dev/pts/7;"
            "COM17 (USB)=/dev/ttyUSB0;");
}

// With twelve adapters, ttyUSB0 to ttyUSB8 become COM17 to COM25 after the no-GNSS entry, and
// ttyUSB9 to ttyUSB11 are dropped.
TEST(LinuxPortList, NineReceiversAtMostAsOnWindows) {
  FakeMachine machine;
  for (int i = 0; i < 12; ++i) machine.Tty("ttyUSB" + std::to_string(i));
  test::JournalRecorder journal;
  const auto ports = ListLinuxPorts(journal.journal, machine.sources);
  ASSERT_EQ(ports.size(), 10u);
  EXPECT_EQ(ports[0].portNumber, 0);
  EXPECT_EQ(ports[1].portNumber, 17);
  EXPECT_EQ(ports[9].portNumber, 25);
}

// Without sysfs, the map still adds its ports.
TEST(LinuxPortList, NoSysfsLeavesOnlyNoGnssAndTheMap) {
  FakeMachine machine;
  machine.sources.sysClassTty = "/nonexistent/sys/class/tty";
  test::JournalRecorder journal;
  EXPECT_EQ(Listed(ListLinuxPorts(journal.journal, machine.sources)), "(no GNSS);");
  setenv("ORLIX_PORT_MAP", "5=/dev/pts/3", 1);
  EXPECT_EQ(Listed(ListLinuxPorts(journal.journal, machine.sources)), "(no GNSS);COM5=/dev/pts/3;");
}

}  // namespace
}  // namespace orlix
