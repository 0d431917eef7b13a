// The whole engine against the simulated receiver, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"
#include "support/sim_scenario.h"

namespace orlix::sim {
namespace {

using test::Scenario;
using test::UtcUs;

SimulationConfig ReceiverAt(uint32_t speed) {
  SimulationConfig config;
  config.receiver.speed = speed;
  return config;
}

TEST(EngineScenario, ProbesTheSpeedsSynchronizesAndSetsTheRightSecond) {
  Scenario s(ReceiverAt(115200));
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60'000'000));

  // Probing: 57600, 9600, 19200 and 38400 see garbage; 115200 stays.
  std::vector<std::string> opens;
  for (const std::string& line : s.lines)
    if (line.find("open completed successfully") != std::string::npos) opens.push_back(line);
  ASSERT_GE(opens.size(), 5u);
  EXPECT_EQ(opens[0], "2 COM3 (speed 57600 Pilote m400): open completed successfully");
  EXPECT_EQ(opens[1], "2 COM3 (speed 9600 Pilote m400): open completed successfully");
  EXPECT_EQ(opens[2], "2 COM3 (speed 19200 Pilote m400): open completed successfully");
  EXPECT_EQ(opens[3], "2 COM3 (speed 38400 Pilote m400): open completed successfully");
  EXPECT_EQ(opens.back(), "2 COM3 (speed 115200 Pilote m400): open completed successfully");
  EXPECT_EQ(s.Count("2 Looking for another GNSS device"), 1);

  // The state reaches Synchronized through "Got time".
  const std::vector<int> states = s.States();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), kStateSynchronized);
  EXPECT_NE(std::find(states.begin(), states.end(), kStateGotTime), states.end());

  // The clock now reads the receiver's UTC, to the millisecond.
  const int64_t pcUs = UtcUs(sim.clock.UtcNow());
  const int64_t gnssUs = UtcUs(sim.receiver.UtcAt(sim.NowUs()));
  EXPECT_LE(std::abs(pcUs - gnssUs), 1000) << "PC clock off by " << (pcUs - gnssUs) << " us";
  const SystemTime set = sim.clock.Settings().front();
  EXPECT_EQ(set.wMilliseconds, 0);
  EXPECT_EQ(s.CountPrefix("1 Windows Clock updated "), 1);

  // Then one setting at most every 15 s, each on the right second.
  sim.RunFor(60'000'000);
  const auto settings = sim.clock.Settings();
  EXPECT_GE(settings.size(), 4u);
  for (size_t i = 1; i < settings.size(); ++i)
    EXPECT_GE(ToUnixSeconds(settings[i]) - ToUnixSeconds(settings[i - 1]), 15);
  EXPECT_LE(std::abs(UtcUs(sim.clock.UtcNow()) - UtcUs(sim.receiver.UtcAt(sim.NowUs()))), 1000);
}

TEST(EngineScenario, SilentReceiverShowsItsLastFixThenTheLinkIsReset) {
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60'000'000));
  // Everything stops: no byte, no pulse. Without the status window nothing
  // breaks the receive thread's wait; the data ages with the fix still set.
  sim.receiver.SetSilent(true);
  sim.receiver.SetPulses(false);
  sim.RunFor(8'000'000);
  EXPECT_EQ(EngineTestAccess::supervisor(sim.engine).CurrentState(), kStateGotLocation);
  EXPECT_EQ(s.CountPrefix("2 Thread[CRF]:Nothing received"), 0);

  // The status window opens: its watchdog resets the link, and the profiles
  // are tried one per second.
  const size_t before = s.lines.size();
  sim.SetWatchdog(true);
  sim.RunFor(8'000'000);
  std::vector<std::string> after(s.lines.begin() + static_cast<long>(before), s.lines.end());
  auto has = [&](const std::string& prefix) {
    return std::any_of(after.begin(), after.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("2 COM inactivity during "));
  EXPECT_TRUE(has("2 COM3 (speed 9600 Pilote m400): open completed successfully"));
  EXPECT_TRUE(has("2 COM3 (speed 19200 Pilote m400): open completed successfully"));
  EXPECT_EQ(s.Count("2 Looking for another GNSS device"), 1);
}

TEST(EngineScenario, PulsesWithoutSentencesEndTheLink) {
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60'000'000));
  sim.receiver.SetSilent(true);
  sim.RunFor(6'000'000);
  // The pulses go on using the last time, a second further each time, until
  // the first one 3 s after the last good decoder pass ends the link.
  EXPECT_EQ(s.CountPrefix("2 Thread[CRF]:Nothing received within the required time ("), 1);
  EXPECT_EQ(s.CountPrefix("2 COM3 (speed 9600 Pilote m400): open completed successfully"), 1);
  EXPECT_EQ(s.Count("2 Looking for another GNSS device"), 1);
}

// The supervisor's own tests show the state and the lines of a cycle
// without a port; here, that a settings file without one gives no port, and
// nothing is opened or set for as long as the program runs.
TEST(EngineScenario, NoPortConfiguredOpensNothing) {
  SimulationConfig config;
  config.settings = "REGEDIT4\n";
  Scenario s(config);
  s.simulation.RunFor(10'000'000);
  EXPECT_EQ(s.CountPrefix("2 COM"), 0);
  EXPECT_TRUE(s.simulation.clock.Settings().empty());
}

TEST(EngineScenario, PortThatNeverOpensTriesEveryProfileInTurn) {
  SimulationConfig config;
  config.settings =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n\"COMPort\"=dword:00000007\n";
  Scenario s(config);
  s.simulation.serial.SetMissingPort(7);
  s.simulation.RunFor(6'500'000);
  // The order of the profiles is the supervisor's own test; here, the port
  // of the settings file, tried once a second: the five NMEA profiles, then
  // the two TSIP ones.
  EXPECT_EQ(s.Count("3 InitSerie failed 2 (NMEA m400)"), 5);
  EXPECT_EQ(s.Count("3 InitSerie failed 2 (TSIP Trimble)"), 2);
}

TEST(EngineScenario, HostSynchronizingItselfLeavesTheClockAlone) {
  for (int state : {1, -1}) {
    SimulationConfig config;
    config.receiver.speed = 57600;
    config.settings =
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n\"COMPort\"=dword:00000003\n"
        "\"Broadcast\"=\"true\"\n";
    Scenario s(config);
    Simulation& sim = s.simulation;
    if (state == 1) {
      sim.timeConfig.SetServiceState(4);  // the time service runs
      sim.timeConfig.SetServiceType(std::string("NTP"));
    } else {
      sim.timeConfig.FailService(TimeServiceStatus::Failure::kOpenManager, 5);
      sim.timeConfig.SetServiceType(std::nullopt);
    }
    sim.RunFor(60'000'000);
    EXPECT_EQ(EngineTestAccess::hostConfiguration(sim.engine).internetTimeState.load(), state);
    EXPECT_EQ(EngineTestAccess::supervisor(sim.engine).CurrentState(), kStateSynchronized) << state;
    EXPECT_TRUE(sim.clock.Settings().empty()) << state;
    EXPECT_EQ(s.CountPrefix("1 Windows Clock updated"), 0) << state;
    EXPECT_GE(sim.datagrams.Sent().size(), 40u) << state;
  }
}

TEST(EngineScenario, ZoneChangeWhileRunningIsRecorded) {
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  sim.RunFor(5'000'000);
  EXPECT_EQ(EngineTestAccess::newConfiguration(sim.engine).load(), 0);
  sim.timeConfig.SetZone(-120, 1, "E. Europe Standard Time");
  sim.RunFor(2'000'000);
  EXPECT_EQ(EngineTestAccess::newConfiguration(sim.engine).load(), 1);
  EXPECT_NE(sim.registry.Text().find("\"NewConfiguration\"=dword:00000001"), std::string::npos);
}

TEST(EngineScenario, ChosenPortClosesTheLinkAndIsStored) {
  SimulationConfig config;
  config.settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"COMPort\"=dword:00000003\n"
      "\"TraceLevel\"=dword:00000003\n";
  Simulation sim(config);
  Engine& engine = sim.engine;
  EngineTestAccess::settingsStore(engine).ReadSettings();
  EngineTestAccess::supervisor(engine).currentPortNumber = 3;
  EngineTestAccess::link(engine).status.linkResetRequest = false;
  std::vector<std::string> lines;
  EngineTestAccess::journal(engine).SetTap(
      [&](unsigned, std::string_view message) { lines.emplace_back(message); });

  EXPECT_TRUE(engine.ChangePort(3));  // the port in use: nothing at all
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(EngineTestAccess::link(engine).status.linkResetRequest.load());

  EXPECT_TRUE(engine.ChangePort(5));
  EXPECT_EQ(lines.front(), "Changing COM port from 3 to 5");
  EXPECT_EQ(EngineTestAccess::settings(engine).COMPort.load(), 5);
  EXPECT_TRUE(EngineTestAccess::link(engine).status.linkResetRequest.load());
  EXPECT_NE(sim.registry.Text().find("\"COMPort\"=dword:00000005"), std::string::npos);

  // "(no GNSS)": stored, and no reopening is asked for.
  EngineTestAccess::link(engine).status.linkResetRequest = false;
  EXPECT_TRUE(engine.ChangePort(0));
  EXPECT_EQ(EngineTestAccess::settings(engine).COMPort.load(), 0);
  EXPECT_FALSE(EngineTestAccess::link(engine).status.linkResetRequest.load());
}

// Only the supervisor opens and closes the port: a change chosen on the
// user's thread is a request that its next cycle carries out, so the two can
// never close or open the link at the same time.
TEST(EngineScenario, PortChangeIsCarriedOutByTheSupervisorAlone) {
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil(
      [&] {
        return EngineTestAccess::supervisor(sim.engine).gnssState.load() == kStateSynchronized;
      },
      60'000'000));
  Engine& engine = sim.engine;
  const size_t before = s.lines.size();
  EXPECT_TRUE(engine.ChangePort(5));
  // Nothing closed yet: the receive thread still runs on the old port.
  EXPECT_TRUE(EngineTestAccess::link(engine).status.threadRunning.load());
  EXPECT_EQ(std::vector<std::string>(s.lines.begin() + static_cast<long>(before), s.lines.end()),
            std::vector<std::string>{"3 Changing COM port from 3 to 5"});
  EXPECT_EQ(EngineTestAccess::supervisor(engine).currentPortNumber.load(), 5);

  sim.RunFor(1'500'000);
  std::vector<std::string> after(s.lines.begin() + static_cast<long>(before), s.lines.end());
  const auto closing = std::find_if(after.begin(), after.end(), [](const std::string& line) {
    return line == "3 Thread[CRF]:(read thread) ended";
  });
  const auto opening = std::find_if(after.begin(), after.end(), [](const std::string& line) {
    return line.rfind("2 COM5 (speed ", 0) == 0;
  });
  ASSERT_NE(closing, after.end()) << "the supervisor closed the old port";
  ASSERT_NE(opening, after.end()) << "and opened the new one";
  EXPECT_LT(closing - after.begin(), opening - after.begin());
}

// SIGHUP (`systemctl reload orlix`): the settings are read again at the
// supervisor's next turn, never on the caller's thread, and applied as a
// start applies them: the port they now name replaces the one in use within
// that turn, and a setting the file no longer gives is back at its default.
TEST(EngineScenario, ReloadedSettingsMoveThePortAndTakeEffect) {
  SimulationConfig config = ReceiverAt(57600);
  config.settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"COMPort\"=dword:00000003\n"
      "\"TraceLevel\"=dword:00000003\n"
      "\"Broadcast\"=dword:00000001\n";
  Scenario s(config);
  Simulation& sim = s.simulation;
  Engine& engine = sim.engine;
  const auto synchronized = [&] {
    return EngineTestAccess::supervisor(engine).gnssState.load() == kStateSynchronized;
  };
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));
  EXPECT_EQ(EngineTestAccess::settings(engine).Broadcast.load(), 1);

  // The file as the user leaves it: another port, no Broadcast line.
  const auto setPort = [&](uint32_t port) {
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(sim.registry.OpenKey(kSettingsKey, true, key), regerr::kSuccess);
    const uint8_t bytes[4] = {static_cast<uint8_t>(port), 0, 0, 0};
    ASSERT_EQ(key->SetValue("COMPort", regtype::kDword, bytes), regerr::kSuccess);
    key->DeleteValue("Broadcast");
  };
  setPort(5);
  const size_t before = s.lines.size();
  engine.ReloadSettings([&] { s.lines.push_back("report"); });
  engine.ReloadSettings([&] { s.lines.push_back("2 the program's report"); });
  EXPECT_EQ(s.lines.size(), before) << "nothing is read on the caller's thread";
  EXPECT_EQ(EngineTestAccess::settings(engine).Broadcast.load(), 1);
  EXPECT_EQ(engine.PortInUse(), 3);

  sim.RunFor(1'500'000);
  const std::vector<std::string> after(s.lines.begin() + static_cast<long>(before), s.lines.end());
  // Read once for the two requests, with the last report, at the start of
  // the supervisor's turn (the pulses' lines come before it); the notice is
  // the trace level's own, as at a start; then the one line naming what
  // changed.
  const auto reading = std::find(after.begin(), after.end(), "2 Registry TraceLevel 3");
  ASSERT_LE(reading - after.begin() + 4, after.end() - after.begin());
  EXPECT_EQ(std::count(after.begin(), after.end(), "2 Registry TraceLevel 3"), 1);
  EXPECT_EQ(std::vector<std::string>(reading, reading + 4),
            (std::vector<std::string>{"2 Registry TraceLevel 3", "2 the program's report",
                                      "2 Settings changed: COMPort 3 -> 5, Broadcast 1 -> 0",
                                      "3 Changing COM port from 3 to 5"}));
  const auto closing = std::find(after.begin(), after.end(), "3 Thread[CRF]:(read thread) ended");
  const auto opening = std::find_if(after.begin(), after.end(), [](const std::string& line) {
    return line.rfind("2 COM5 (speed ", 0) == 0;
  });
  ASSERT_NE(closing, after.end()) << "the supervisor closed the old port";
  ASSERT_NE(opening, after.end()) << "and opened the new one";
  EXPECT_LT(closing - after.begin(), opening - after.begin());
  EXPECT_EQ(engine.PortInUse(), 5);
  EXPECT_EQ(EngineTestAccess::settings(engine).COMPort.load(), 5);
  EXPECT_EQ(EngineTestAccess::settings(engine).Broadcast.load(), 0) << "back at its default";

  // And back: the receiver is found again on its own port.
  setPort(3);
  engine.ReloadSettings();
  ASSERT_TRUE(sim.RunUntil([&] { return engine.PortInUse() == 3; }, 2'000'000));
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));
}

// Settings that are there but cannot be read while the program runs (a
// permission changed, a file being replaced) say nothing of what the user
// wants: a re-reading then changes nothing, the port stays open and the
// clock kept. Once the file can be read again, the next re-reading applies it.
TEST(EngineScenario, AReloadThatCannotReadKeepsTheSettingsInUse) {
  SimulationConfig config = ReceiverAt(57600);
  config.settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"COMPort\"=dword:00000003\n"
      "\"Broadcast\"=dword:00000001\n";
  Scenario s(config);
  Simulation& sim = s.simulation;
  Engine& engine = sim.engine;
  const auto synchronized = [&] {
    return EngineTestAccess::supervisor(engine).gnssState.load() == kStateSynchronized;
  };
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));
  {
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(sim.registry.OpenKey(kSettingsKey, true, key), regerr::kSuccess);
    const uint8_t five[4] = {5, 0, 0, 0};
    ASSERT_EQ(key->SetValue("COMPort", regtype::kDword, five), regerr::kSuccess);
  }
  sim.registry.FailLoads(regerr::kAccessDenied);
  int reports = 0;
  engine.ReloadSettings([&] { ++reports; });
  sim.RunFor(3'000'000);
  EXPECT_EQ(reports, 1) << "the program still says why";
  EXPECT_EQ(engine.PortInUse(), 3);
  EXPECT_EQ(EngineTestAccess::settings(engine).COMPort.load(), 3);
  EXPECT_EQ(EngineTestAccess::settings(engine).Broadcast.load(), 1) << "not reset to its default";
  EXPECT_EQ(EngineTestAccess::supervisor(engine).gnssState.load(), kStateSynchronized);

  sim.registry.FailLoads(0);
  engine.ReloadSettings();
  ASSERT_TRUE(sim.RunUntil([&] { return engine.PortInUse() == 5; }, 2'000'000));
}

// The user picks ports in the status window while the supervisor runs on its
// own thread: every change is carried out by the supervisor, none is lost or
// half done, and the receiver is found again on the port chosen last.
TEST(EngineScenario, PortChangesFromTheUsersThreadWhileTheSupervisorRuns) {
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  Engine& engine = sim.engine;
  const auto synchronized = [&] {
    return EngineTestAccess::supervisor(engine).gnssState.load() == kStateSynchronized;
  };
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));
  {
    SimulationRunner runner(sim, SimulationRunner::Options{true, 0, {}});
    runner.Start();
    const int choices[] = {5, 0, 3, 7, 3, 0, 5, 3};
    for (int round = 0; round < 20; ++round) {
      for (int port : choices) {
        EXPECT_TRUE(engine.ChangePort(port));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    }
    runner.Stop();
  }
  EXPECT_EQ(EngineTestAccess::supervisor(engine).currentPortNumber.load(), 3);
  EXPECT_EQ(EngineTestAccess::settings(engine).COMPort.load(), 3);
  EXPECT_NE(sim.registry.Text().find("\"COMPort\"=dword:00000003"), std::string::npos);
  const size_t settingsBefore = sim.clock.Settings().size();
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));
  ASSERT_TRUE(
      sim.RunUntil([&] { return sim.clock.Settings().size() > settingsBefore; }, 60'000'000));
  EXPECT_EQ(UtcUs(sim.clock.Settings().back()) % 1'000'000, 0);
  EXPECT_LT(std::abs(s.ClockErrorUs()), 1'000);
}

// The user's second choice lands just after the cycle closed the port for the
// first one: that cycle opens the second port, and the next one, seeing the
// request again, closes it; it must open it again, or the link stays closed
// for good while the settings name the right port.
TEST(EngineScenario, AChoiceMadeWhileTheCycleClosesThePortIsStillOpened) {
  // Before the scenario, whose end still journals through the tap below.
  bool chosenAgain = false;
  std::vector<std::string> lines;
  Scenario s(ReceiverAt(57600));
  Simulation& sim = s.simulation;
  Engine& engine = sim.engine;
  const auto synchronized = [&] {
    return EngineTestAccess::supervisor(engine).gnssState.load() == kStateSynchronized;
  };
  ASSERT_TRUE(sim.RunUntil(synchronized, 60'000'000));

  EngineTestAccess::journal(engine).SetTap([&](unsigned level, std::string_view message) {
    lines.push_back(std::to_string(level) + " " + std::string(message));
    // Journalled by the cycle that carries out the change, after its closing.
    if (!chosenAgain && message == "+++ Change State FROM 1 TO 0") {
      chosenAgain = true;
      EngineTestAccess::supervisor(engine).RequestPortChange(3);  // the user's thread, right now
    }
  });
  EXPECT_TRUE(engine.ChangePort(5));
  ASSERT_TRUE(sim.RunUntil([&] { return chosenAgain; }, 5'000'000));
  sim.RunFor(30'000'000);
  EXPECT_TRUE(EngineTestAccess::link(engine).status.threadRunning.load());
  EXPECT_TRUE(synchronized());
  EXPECT_GT(std::count(lines.begin(), lines.end(), "3 Thread[CRF]: GPS_SYNCHRO #4"), 10);
  EXPECT_EQ(EngineTestAccess::supervisor(engine).currentPortNumber.load(), 3);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("2 COM5 ", 0) == 0; }),
            0)
      << "port 5 was never opened";
}

}  // namespace
}  // namespace orlix::sim
