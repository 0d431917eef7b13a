// What the user does in either front end, carried out by the engine: the
// port list's rule, the time-service switch, the text of the link in use.
#include "core/ui/port_choice.h"
#include "core/app/engine_test_access.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/simulation.h"
#include "support/recording_status_window.h"

namespace orlix {
namespace {

class CountingControlWindow : public ControlWindowLink {
 public:
  int showTimeConfiguration = 0;
  void PostRefreshIcon() override {}
  void PostShowTimeConfiguration() override { ++showTimeConfiguration; }
  void PostTimeConfigurationChanged() override {}
};

struct ActionRig {
  // Before the simulation: its destructor still journals.
  std::vector<std::string> lines;
  test::RecordingStatusWindow window;
  CountingControlWindow control;
  // The default receiver answers at 115200, the fifth speed tried.
  sim::Simulation simulation{sim::SimulationConfig{}, nullptr, &window, &control};
  Engine& engine = simulation.engine;

  ActionRig() {
    simulation.Start();
    EngineTestAccess::journal(engine).SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
};

TEST(PortChoice, TheListShowsThePortInUseOrNoneAndTheEngineForgetsAPortTheMachineLacks) {
  const struct {
    int inUse;
    std::vector<int> listed;
    size_t entry;
    int inUseAfter;
  } cases[] = {
      {3, {0, 1, 3, 5}, 2, 3}, {5, {0, 1, 3, 5}, 3, 5},
      {7, {0, 1, 3}, 0, 0},   // configured, but not on this machine
      {0, {0, 3}, 0, 0},      // "(no GNSS)"
      {3, {0}, 0, 0},         // no port at all
      {300, {0, 300}, 0, 0},  // beyond the ports a PC can have
      {-1, {0, 3}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inUse);
    ActionRig rig;
    EngineTestAccess::settings(rig.engine).COMPort = c.inUse;
    rig.engine.TakePortFromSettings();
    EXPECT_EQ(ShowPortInUse(rig.engine, c.listed), c.entry);
    EXPECT_EQ(rig.engine.PortInUse(), c.inUseAfter);
    // The setting keeps its value until the user picks a port.
    EXPECT_EQ(EngineTestAccess::settings(rig.engine).COMPort.load(), c.inUse);
  }
}

TEST(PortChoice, ARefreshedListWithoutThePortInUseEmptiesTheReceiverPart) {
  ActionRig rig;
  EngineTestAccess::settings(rig.engine).COMPort = 3;
  rig.engine.TakePortFromSettings();
  ShowPortInUse(rig.engine, {0, 3});
  rig.engine.PortListRefreshed();
  EXPECT_EQ(rig.window.displayResets, 0);

  ShowPortInUse(rig.engine, {0, 4});  // the adapter was unplugged
  rig.engine.PortListRefreshed();
  EXPECT_EQ(rig.window.displayResets, 1);
}

TEST(PortChoice, TheTimeServiceSwitchStoresJournalsAndRedraws) {
  const struct {
    bool check;
    bool storeFails;
    const char* line;
  } cases[] = {
      {true, false, "2 W32Time service checking activated"},
      {false, false, "2 W32Time Service checking DISACTIVATED on user request"},
      {true, true,
       "2 Activate w32Time service checking: failed to update the registry (HKLM for ORLIX for "
       "m410)"},
      {false, true,
       "2 Disactivating the w32Time service checking: failed to update the registry (HKLM for "
       "ORLIX for m410)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ActionRig rig;
    EngineTestAccess::settings(rig.engine).W32Time = c.check ? 0 : 1;
    EngineTestAccess::hostConfiguration(rig.engine).internetTimeState = 1;
    rig.simulation.registry.FailStores(c.storeFails);
    rig.lines.clear();

    EXPECT_EQ(rig.engine.SetTimeServiceCheck(c.check), !c.storeFails);
    EXPECT_EQ(rig.lines, std::vector<std::string>{c.line});
    // The choice holds in memory even when it could not be stored.
    EXPECT_EQ(EngineTestAccess::settings(rig.engine).W32Time.load(), c.check ? 1 : 0);
    // Undetermined until the next host check reads the service afresh.
    EXPECT_EQ(EngineTestAccess::hostConfiguration(rig.engine).internetTimeState.load(), -1);
    EXPECT_EQ(rig.control.showTimeConfiguration, 1);
    const bool stored = rig.simulation.registry.Text().find(
                            c.check ? "\"W32Time\"=dword:00000001"
                                    : "\"W32Time\"=dword:00000000") != std::string::npos;
    EXPECT_EQ(stored, !c.storeFails);
  }
}

TEST(PortChoice, TheLinkInUseIsNamedOnlyOnceAReceiverAnswered) {
  ActionRig rig;
  EXPECT_EQ(ReceivingTextAtOpening(rig.engine, kStateSynchronized), "") << "no link opened yet";
  ASSERT_TRUE(rig.simulation.RunUntil(
      [&] {
        return EngineTestAccess::supervisor(rig.engine).gnssState.load() == kStateSynchronized;
      },
      60'000'000));
  EXPECT_EQ(ReceivingTextAtOpening(rig.engine, kStateSynchronized),
            "Baud Rate: 115200 - Receiving NMEA messages");
  EXPECT_EQ(ReceivingTextAtOpening(rig.engine, kStateGotTime),
            "Baud Rate: 115200 - Receiving NMEA messages");
  EXPECT_EQ(ReceivingTextAtOpening(rig.engine, kStateNotFound), "");
}

}  // namespace
}  // namespace orlix
