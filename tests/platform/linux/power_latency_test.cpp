// PowerLatency's Linux request, on stand-ins for /dev/cpu_dma_latency (the
// real device is never touched here): /dev/null takes the writes as the
// device does, a regular file and a missing path are refused.
#include "platform/linux/power_latency_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace orlix {
namespace {

TEST(LinuxPowerLatency, HeldOnACharacterDeviceRefusedElsewhere) {
  LinuxPowerLatency device("/dev/null");
  EXPECT_EQ(device.Open(), 0u);
  EXPECT_EQ(device.Hold(true), 0u);
  EXPECT_EQ(device.Hold(false), 0u);
  EXPECT_EQ(device.What(), "/dev/null at 0");

  char dir[] = "/tmp/orlix-power-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/cpu_dma_latency";
  std::ofstream(file) << "";
  LinuxPowerLatency regular(file);
  EXPECT_EQ(regular.Open(), static_cast<uint32_t>(ENODEV));
  EXPECT_EQ(regular.Hold(true), static_cast<uint32_t>(ENODEV));
  // Nothing was written into it.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  EXPECT_EQ(in.tellg(), 0);

  const std::string link = std::string(dir) + "/link";
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(LinuxPowerLatency(link).Open(), static_cast<uint32_t>(ELOOP));

  LinuxPowerLatency missing(std::string(dir) + "/none");
  EXPECT_EQ(missing.Hold(true), static_cast<uint32_t>(ENOENT));
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace orlix
