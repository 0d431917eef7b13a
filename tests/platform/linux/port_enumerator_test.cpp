/*
 * Checks that the sysfs enumerator keeps only the tty entries that carry a device link, have a
 * nonzero type when a type file exists, and have a name that maps to a port number. The tree is
 * built in a temporary directory by MakeTty. A root that is missing makes the listing fail.
 */
#include "platform/linux/port_enumerator_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/host_support.h"

namespace orlix {
namespace {

// A made-up /sys/class/tty: only directories and small files.
void MakeTty(const test::TempDir& root, const std::string& name, bool device, int type = -1) {
  const std::string dir = root.File(name);
  mkdir(dir.c_str(), 0755);
  // Only the presence of the device entry matters to these tests, so any target does.
  if (device) symlink("/", (dir + "/device").c_str());
  if (type >= 0) test::WriteFile(dir + "/type", std::to_string(type) + "\n");
}

TEST(SysfsPortEnumerator, ListsRealDevicesWithStableNumbers) {
  test::TempDir root;
  MakeTty(root, "ttyS0", true, 4);  // a 16550A
  MakeTty(root, "ttyS1", true, 0);  // an empty slot
  MakeTty(root, "ttyUSB1", true);
  MakeTty(root, "ttyACM0", true);
  MakeTty(root, "tty0", false);     // a virtual console
  MakeTty(root, "ttyUSB9", false);  // no device behind it
  MakeTty(root, "ttyXYZ", true);    // no port number
  SysfsPortEnumerator enumerator(root.path());
  std::vector<SerialCommValue> values;
  ASSERT_TRUE(enumerator.ListSerialComm(values));
  // Three survive: ttyS0, ttyUSB1 and ttyACM0. They come in port order: ttyS0 is COM1, ttyUSB1 is
  // 17+1 = COM18, and ttyACM0 starts the ACM range at COM49.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "\\Device\\Serial1");
  EXPECT_EQ(values[0].data, "COM1");
  EXPECT_EQ(values[1].name, "\\Device\\USBSER18");
  EXPECT_EQ(values[1].data, "COM18");
  EXPECT_EQ(values[2].data, "COM49");

  // A root that is not there is a failure, not an empty list.
  SysfsPortEnumerator missing(root.File("nothing-here"));
  EXPECT_FALSE(missing.ListSerialComm(values));
}

}  // namespace
}  // namespace orlix
