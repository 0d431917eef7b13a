#include "platform/sim/demo_config.h"

#include <gtest/gtest.h>

#include <string>

namespace orlix::sim {
namespace {

constexpr const char* kHead =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n";

TEST(SimulatedPort, TheReceiversPortWhateverTheSettingsName) {
  const struct {
    std::string text;
    uint32_t named;
    std::string expected;
  } cases[] = {
      // Only a feed: COMPort is added, the feed kept.
      {std::string(kHead) + "\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n", 0,
       std::string(kHead) +
           "\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n\"COMPort\"=dword:00000003\n"},
      // The real receiver's port: replaced where it stands.
      {std::string(kHead) + "\"COMPort\"=dword:00000011\n\"TraceLevel\"=dword:00000004\n", 17,
       std::string(kHead) + "\"COMPort\"=dword:00000003\n\"TraceLevel\"=dword:00000004\n"},
      // Already the receiver's port: the same text.
      {std::string(kHead) + "\"COMPort\"=dword:00000003\n", 3,
       std::string(kHead) + "\"COMPort\"=dword:00000003\n"},
      // Not a number: named as none, replaced.
      {std::string(kHead) + "\"COMPort\"=\"three\"\n", 0,
       std::string(kHead) + "\"COMPort\"=dword:00000003\n"},
  };
  for (const auto& c : cases) {
    uint32_t named = 99;
    EXPECT_EQ(OnSimulatedPort(c.text, 3, named), c.expected) << c.text;
    EXPECT_EQ(named, c.named) << c.text;
  }
}

}  // namespace
}  // namespace orlix::sim
