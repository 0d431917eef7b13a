// PowerLatency: the request follows the setting, and the journal says each
// change once, or once per cause why it cannot be held.
#include "core/app/power_latency_keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/journal_rig.h"

namespace orlix {
namespace {

// Records every Hold call in order; held changes only while failure is 0, and the failure number
// is returned only for a hold, never for a release.
class FakeRequest : public PowerLatencyRequest {
 public:
  uint32_t Hold(bool on) override {
    calls.push_back(on);
    if (failure == 0) held = on;
    return on ? failure : 0;
  }
  std::string What() const override { return "the test's request"; }
  std::vector<bool> calls;
  bool held = false;
  uint32_t failure = 0;
};

struct KeeperRig : test::JournalRig<> {
  KeeperRig() {
    settings.TraceLevel = 3;
    // The tap keeps each journal line as its level, a space and the message, the form that kHeld
    // and kLetGo are written in.
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  // The setting for each second, then the keeper's turn.
  void Seconds(std::initializer_list<int> values) {
    for (int value : values) {
      settings.PowerLatency = static_cast<uint8_t>(value);
      keeper.Apply();
    }
  }
  FakeRequest request;
  // Declared after request, so the keeper gets the address of a request that is already built; the
  // journal and settings come from the base rig.
  PowerLatencyKeeper keeper{journal, settings, &request};
  std::vector<std::string> lines;
};

const std::string kHeld =
    "2 PowerLatency 1: the test's request held while the program runs (more power drawn)";
const std::string kLetGo =
    "2 PowerLatency 0: the test's request let go, the system's power management is back";

TEST(PowerLatencyKeeper, FollowsTheSettingAndSaysEachChangeOnce) {
  KeeperRig rig;
  rig.Seconds({0, 0, 1, 1, 1, 0, 0, 1});
  // Hold is called only when the setting changes: the first two 0s match the initial not-held
  // state, so the sequence 0,0,1,1,1,0,0,1 gives three calls.
  EXPECT_EQ(rig.request.calls, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(rig.lines, (std::vector<std::string>{kHeld, kLetGo, kHeld}));
  EXPECT_TRUE(rig.keeper.Held());
  // The end lets it go without a line.
  rig.keeper.Release();
  EXPECT_FALSE(rig.request.held);
  EXPECT_EQ(rig.lines.size(), 3u);
}

TEST(PowerLatencyKeeper, ARequestThatCannotBeHeldIsSaidOncePerCause) {
  KeeperRig rig;
  rig.request.failure = SystemErrorNumber(SystemFailure::kAccessDenied);
  // While the hold keeps failing, each second with the setting at 1 calls Hold again, but the
  // journal says only the first failure of each cause.
  rig.Seconds({1, 1, 1});
  rig.request.failure = SystemErrorNumber(SystemFailure::kNotFound);
  rig.Seconds({1, 1});
  ASSERT_EQ(rig.lines.size(), 2u);
  const std::string head = "2 PowerLatency 1: the test's request cannot be held (cause ";
  const std::string tail = "); the system's power management stays";
  for (const std::string& line : rig.lines) {
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  }
  // Tried every second all the same: held once it can be.
  rig.request.failure = 0;
  rig.Seconds({1});
  EXPECT_EQ(rig.lines.back(), kHeld);
  // Six calls: three failing, two failing with the new cause, and one that succeeds.
  EXPECT_EQ(rig.request.calls.size(), 6u);
}

TEST(PowerLatencyKeeper, NoRequestOnThisPlatform) {
  test::JournalRig<> rig;
  // With no request, Apply and Release do nothing visible, and Held stays false.
  PowerLatencyKeeper keeper(rig.journal, rig.settings, nullptr);
  rig.settings.PowerLatency = 1;
  keeper.Apply();
  keeper.Release();
  EXPECT_FALSE(keeper.Held());
}

}  // namespace
}  // namespace orlix
