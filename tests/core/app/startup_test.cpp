// The start-up flow: the command-line modes, the journal lines in order, the
// single instance, the confirmation, the GUI thread's start and the stop.
#include "core/app/startup.h"
#include "core/app/engine_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/simulation.h"

namespace orlix {
namespace {

// Settings in registry-export form, read by the simulation: port 3, trace level 3, a Bias of -120
// in two's complement (UTC + 02:00 in the -nogui line), daylight adjustment on and the E. Europe
// zone.
constexpr const char* kSettings =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
    "\"COMPort\"=dword:00000003\n"
    "\"TraceLevel\"=dword:00000003\n"
    "\"Bias\"=dword:ffffff88\n"
    "\"Daylight\"=dword:00000001\n"
    "\"ReferenceTZ\"=\"E. Europe Standard Time\"\n";

// Each hook call is appended to calls in order, so the tests check both which hooks ran and in
// what sequence; the flags choose which start-up steps fail.
class FakeHooks : public StartupHooks {
 public:
  std::vector<std::string> calls;
  bool instanceFree = true;
  bool frameworkOk = true;
  bool osOk = true;
  std::function<void()> onControlWindow;

  bool InitializeFramework() override { return frameworkOk; }
  void WriteStandardError(const std::string& text) override { calls.push_back("stderr " + text); }
  uint32_t InstanceHandle() override { return 0x400000; }
  // These fields are the ones kOsLine prints in hex and dotted form; error 87 appears only when ok
  // is false.
  OsVersionInfo QueryOsVersion() override {
    OsVersionInfo info;
    info.ok = osOk;
    info.error = 87;
    info.architecture = 9;
    info.revision = 0x3a09;
    info.level = 6;
    info.major = 6;
    info.minor = 1;
    info.build = 7601;
    info.servicePack = "Service Pack 1";
    return info;
  }
  void RemoveService() override { calls.push_back("removeService"); }
  void RunServiceDispatcher() override { calls.push_back("dispatcher"); }
  bool AcquireSingleInstance() override {
    calls.push_back("singleInstance");
    return instanceFree;
  }
  void ShowError(const std::string& text) override { calls.push_back("error " + text); }
  void RunControlWindow(bool noGui) override {
    calls.push_back(noGui ? "controlWindow noGui" : "controlWindow");
    // The callback runs inside the control-window call, so a test can act while the program would
    // be running and then stop it.
    if (onControlWindow) onControlWindow();
  }
  void DeleteTrayIcon() override { calls.push_back("deleteIcon"); }
  void EndControlWindow() override { calls.push_back("endControlWindow"); }
};

// Confirm counts its runs and, on accept, hands back a fixed configuration: bias -60, the W.
// Europe zone and no daylight adjustment, which the journal prints as UTC + 01:00. On cancel the
// output is left untouched.
class FakeConfirmer : public ConfigurationConfirmer {
 public:
  bool accept = true;
  int runs = 0;
  TimeConfiguration shown;
  FakeConfirmer() {
    shown.bias = -60;
    shown.daylight = 0;
    shown.SetZoneName(std::string("W. Europe Standard Time"));
  }
  bool Confirm(TimeConfiguration& out) override {
    ++runs;
    if (accept) out = shown;
    return accept;
  }
};

class FakeRunner : public SupervisorRunner {
 public:
  int starts = 0;
  int stops = 0;
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
};

// The fakes and lines are declared before simulation and startup, so they are built before Startup
// takes references to them and destroyed after it, while the tap may still write.
struct Rig {
  explicit Rig(const sim::SimulationConfig& config = Config())
      : simulation(config), startup(simulation.engine, hooks, confirmer, runner) {
    EngineTestAccess::journal(simulation.engine)
        .SetTap([this](unsigned level, std::string_view message) {
          lines.push_back(std::to_string(level) + " " + std::string(message));
        });
    // A user who quits as soon as the control window runs.
    hooks.onControlWindow = [this] { startup.StopApplication(); };
  }
  static sim::SimulationConfig Config() {
    sim::SimulationConfig config;
    config.settings = kSettings;
    return config;
  }
  // The lines from the start-up flow on (the settings read writes its own
  // lines before the journal opens).
  std::vector<std::string> From(const std::string& first) const {
    // Returns the lines from the first one equal to first onward, or nothing when that line never
    // appears.
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == first) return std::vector<std::string>(lines.begin() + i, lines.end());
    return {};
  }

  std::vector<std::string> lines;
  FakeHooks hooks;
  FakeConfirmer confirmer;
  FakeRunner runner;
  sim::Simulation simulation;
  Startup startup;
};

// The hInst x400000 value comes from the fake's InstanceHandle.
const char* kEntryLine = "3 ORLIX for m410 Main Entry started hInst x400000.";
const char* kOsLine =
    "2 ORLIX for m410 (init) Arch x9 Rev x3a09 Lev x6 OS Version info (OS 6.1/7601 Service Pack "
    "1)";
const char* kProductLine =
    "2 ORLIX for m410 Product ORLIX for m410 Version 1.7.6.88 Product 1.7.0.6";
const char* kCheckingLine = "2 Checking the W32Time service status";

TEST(CommandLine, IsComparedWholeAndCaseSensitively) {
  const struct {
    const char* text;
    RunMode mode;
  } cases[] = {
      {"", RunMode::kNormal},
      {"-nogui", RunMode::kNoGui},
      {"-remove", RunMode::kRemove},
      {"-nogui ", RunMode::kConfigurationOnly},
      {"-NOGUI", RunMode::kConfigurationOnly},
      {" -nogui", RunMode::kConfigurationOnly},
      {"-remove -nogui", RunMode::kConfigurationOnly},
      {"/?", RunMode::kConfigurationOnly},
  };
  // Only the exact texts "", "-nogui" and "-remove" choose a mode; a stray space, a different case
  // or an extra word all fall to configuration only.
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyCommandLine(c.text), c.mode) << '"' << c.text << '"';
}

TEST(Startup, NormalStartJournalsInOrderConfirmsAndRunsUntilStopped) {
  Rig rig;
  EXPECT_EQ(rig.startup.Run(""), 0);
  // On a normal start the Initial Host Configuration line appears twice, and the thread line names
  // port 3 from the settings' COMPort.
  const std::vector<std::string> expected = {
      kEntryLine,
      kOsLine,
      kProductLine,
      kCheckingLine,
      "2 ORLIX for m410 STARTED",
      "2 The Initial Host Configuration is UTC + 01:00 (W. Europe Standard Time) Don't adjust "
      "clock for daylight saving changes",
      "2 The Initial Host Configuration is UTC + 01:00 (W. Europe Standard Time) Don't adjust "
      "clock for daylight saving changes",
      "3 Thread() started Cur ComPort 3",
      "2 ORLIX for m410 STOPPED",
  };
  std::vector<std::string> got = rig.From(kEntryLine);
  // CloseSerie may journal after the stop; those lines reach no file.
  if (got.size() > expected.size()) got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rig.confirmer.runs, 1);
  // The single-instance check comes first, then the control window; the tray icon and the window
  // are taken down after it returns.
  EXPECT_EQ(rig.hooks.calls, (std::vector<std::string>{"singleInstance", "controlWindow",
                                                       "deleteIcon", "endControlWindow"}));
  EXPECT_EQ(rig.runner.starts, 1);
  EXPECT_EQ(rig.runner.stops, 1);
  // After Run returns, the stop event is set and the journal file is closed.
  EXPECT_TRUE(rig.startup.stopEvent().IsSet());
  EXPECT_FALSE(EngineTestAccess::journal(rig.simulation.engine).FileIsOpen());

  // The confirmed configuration is the reference, written with
  // NewConfiguration 0, and the supervisor opens the configured port.
  Engine& engine = rig.simulation.engine;
  EXPECT_EQ(EngineTestAccess::referenceConfiguration(engine).Get().bias, -60);
  EXPECT_EQ(EngineTestAccess::hostConfiguration(engine).Get().bias, -60);
  EXPECT_STREQ(EngineTestAccess::hostConfiguration(engine).Get().zoneName,
               "W. Europe Standard Time");
  const std::string& registry = rig.simulation.registry.Text();
  // The confirmed bias -60 is stored as dword ffffffc4, its two's complement.
  EXPECT_NE(registry.find("\"Bias\"=dword:ffffffc4"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"NewConfiguration\"=dword:00000000"), std::string::npos);
  EXPECT_EQ(EngineTestAccess::supervisor(engine).currentPortNumber.load(), 3);
  EXPECT_TRUE(EngineTestAccess::link(engine).status.linkResetRequest.load());
}

TEST(Startup, NoGuiTakesTheReferenceFromTheSettingsAndWritesItOnce) {
  Rig rig;
  const std::string before = rig.simulation.registry.Text();
  // With -nogui the confirmer is skipped: the reference is the settings' bias -120, shown as UTC +
  // 02:00, and the registry text is left exactly as it was.
  EXPECT_EQ(rig.startup.Run("-nogui"), 0);
  const std::vector<std::string> expected = {
      kEntryLine,
      kOsLine,
      kProductLine,
      kCheckingLine,
      "2 The Initial Host Configuration is UTC + 02:00 (E. Europe Standard Time) Automatically "
      "adjust clock for daylight saving changes",
      "3 Thread() started Cur ComPort 3",
      "2 ORLIX for m410 STOPPED",
  };
  std::vector<std::string> got = rig.From(kEntryLine);
  if (got.size() > expected.size()) got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rig.confirmer.runs, 0);
  EXPECT_EQ(rig.hooks.calls[1], "controlWindow noGui");
  EXPECT_TRUE(rig.startup.noGui());
  EXPECT_EQ(EngineTestAccess::hostConfiguration(rig.simulation.engine).Get().bias, -120);
  EXPECT_EQ(rig.simulation.registry.Text(), before);
}

TEST(Startup, AnythingElseConfirmsThenEndsWithoutThreads) {
  // Each argument outside the three modes runs the single-instance check and the confirmer, but
  // neither the control window nor the runner. The host configuration line is the last one, and it
  // is written once.
  for (const char* argument : {"-nogui ", "-NOGUI", "config"}) {
    Rig rig;
    EXPECT_EQ(rig.startup.Run(argument), 0);
    EXPECT_EQ(rig.confirmer.runs, 1) << argument;
    EXPECT_EQ(rig.hooks.calls, (std::vector<std::string>{"singleInstance"})) << argument;
    EXPECT_EQ(rig.runner.starts, 0);
    const std::vector<std::string> got = rig.From(kEntryLine);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(),
              "2 The Initial Host Configuration is UTC + 01:00 (W. Europe Standard Time) Don't "
              "adjust clock for daylight saving changes");
    EXPECT_EQ(std::count(got.begin(), got.end(), got.back()), 1);
  }
}

TEST(Startup, CancelledConfirmationWritesNothingAndStartsNothing) {
  Rig rig;
  rig.confirmer.accept = false;
  const std::string before = rig.simulation.registry.Text();
  // On cancel the journal ends after the W32Time check line: there is no STARTED line, no
  // configuration line and nothing written to the registry.
  EXPECT_EQ(rig.startup.Run(""), 0);
  EXPECT_EQ(rig.simulation.registry.Text(), before);
  EXPECT_EQ(rig.runner.starts, 0);
  EXPECT_EQ(rig.From(kEntryLine),
            (std::vector<std::string>{kEntryLine, kOsLine, kProductLine, kCheckingLine}));
}

TEST(Startup, SecondInstanceShowsTheMessageAndStartsNothing) {
  Rig rig;
  rig.hooks.instanceFree = false;
  // A taken instance ends the run after the error is shown, still with exit code 0.
  EXPECT_EQ(rig.startup.Run(""), 0);
  EXPECT_EQ(rig.hooks.calls, (std::vector<std::string>{
                                 "singleInstance", std::string("error ") + kAlreadyRunningText}));
  EXPECT_EQ(rig.confirmer.runs, 0);
  EXPECT_EQ(rig.runner.starts, 0);
}

TEST(Startup, RemoveSkipsTheSingleInstanceAndServesTheService) {
  Rig rig;
  rig.hooks.instanceFree = false;
  // -remove removes the service and runs the dispatcher without asking for the single instance, so
  // instanceFree being false makes no difference here.
  EXPECT_EQ(rig.startup.Run("-remove"), 0);
  EXPECT_EQ(rig.hooks.calls, (std::vector<std::string>{"removeService", "dispatcher"}));
  EXPECT_EQ(rig.confirmer.runs, 0);
}

TEST(Startup, StartupFailuresAreReported) {
  {
    Rig rig;
    rig.hooks.frameworkOk = false;
    // A failed framework start writes only the standard-error message and reaches no other hook,
    // yet Run still returns 0.
    EXPECT_EQ(rig.startup.Run(""), 0);
    EXPECT_EQ(rig.hooks.calls,
              (std::vector<std::string>{"stderr Fatal Error: MFC initialization failed\n"}));
  }
  {
    Rig rig;
    rig.hooks.osOk = false;
    // The instance is taken only to end the run early; the OS failure line replaces kOsLine as the
    // second line and carries the fake's error 87.
    rig.hooks.instanceFree = false;
    rig.startup.Run("");
    const std::vector<std::string> got = rig.From(kEntryLine);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "2 ORLIX for m410 can't get OS Version info (err 87)");
  }
}

TEST(Startup, IgnoredTimeServiceIsAnnounced) {
  sim::SimulationConfig config;
  // W32Time set to 0 is appended under the same registry key.
  config.settings = std::string(kSettings) + "\"W32Time\"=dword:00000000\n";
  FakeHooks hooks;
  // With the instance taken the run ends early, and the announcement must still appear.
  hooks.instanceFree = false;
  FakeConfirmer confirmer;
  FakeRunner runner;
  // Declared before the simulation: the engine journals while it is taken
  // down (the broadcast socket closes), and the tap still writes here.
  std::vector<std::string> lines;
  sim::Simulation simulation(config);
  EngineTestAccess::journal(simulation.engine).SetTap([&](unsigned, std::string_view message) {
    lines.emplace_back(message);
  });
  Startup startup(simulation.engine, hooks, confirmer, runner);
  startup.Run("");
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "User requires to ignore the W32Time service status"),
      lines.end());
}

// Every way out (Quit, a service's stop, SIGTERM and the end of --for on
// Linux) asks the flow to stop: the steered rate goes back to the one found
// before the first change, and the journal says so before it closes.
TEST(Startup, TheStopGivesTheSteeredRateBack) {
  // The rate in the clock's scaled unit: -15 ppm times 65536 is -983040, the number the journal
  // line prints.
  constexpr int64_t kFound = -15 * 65536;
  for (const char* commandLine : {"", "-nogui"}) {
    sim::SimulationConfig config = Rig::Config();
    // Discipline is turned on so that the rate is actually changed before the stop, as the check
    // in the callback requires.
    config.settings += "\"Discipline\"=dword:00000001\n";
    Rig rig(config);
    rig.simulation.clock.SetSystemRate(kFound);
    rig.hooks.onControlWindow = [&] {
      rig.simulation.StartStepping();
      // The simulation steps inside the control-window callback, as they would while the window is
      // up, and the stop is then asked from inside it.
      rig.simulation.RunFor(90 * 1000000LL);
      EXPECT_FALSE(rig.simulation.clock.RateAdjustments().empty()) << commandLine;
      rig.startup.StopApplication();
    };
    EXPECT_EQ(rig.startup.Run(commandLine), 0);
    // RatePpm times 65536, rounded, must equal the found value exactly, for both the normal flow
    // and the -nogui flow.
    EXPECT_EQ(std::llround(rig.simulation.clock.RatePpm() * 65536.0), kFound) << commandLine;
    // Exactly one restoration and one journal line per run.
    EXPECT_EQ(rig.simulation.clock.Restorations().size(), 1u) << commandLine;
    EXPECT_EQ(std::count(rig.lines.begin(), rig.lines.end(),
                         "3 Thread[CRF]: the PC clock's rate is given back (-983040)"),
              1)
        << commandLine;
  }
}

TEST(SupervisorThread, CyclesUntilStopped) {
  sim::Simulation simulation(sim::SimulationConfig{});
  SupervisorThread thread(simulation.engine);
  thread.Start();
  // Polls at most 500 times, 10 ms apart, until the thread has cycled at least once.
  for (int i = 0; i < 500 && thread.cycles() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  thread.Stop();
  const int cycles = thread.cycles();
  EXPECT_GE(cycles, 1);
  thread.Stop();  // a second stop is harmless
  // The cycle count must not move after the first stop.
  EXPECT_EQ(thread.cycles(), cycles);
}

}  // namespace
}  // namespace orlix
