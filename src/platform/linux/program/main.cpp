// The Linux program: the engine over the Linux backends (or over the
// simulated receiver and a simulated system clock), started by the same
// start-up flow as the Windows program, with a terminal status view or,
// headless, the journal on standard output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/app/version.h"
#include "core/gnss/nmea/text_sink.h"
#include "core/model/civil_time.h"
#include "platform/linux/command_line.h"
#include "platform/linux/journal_storage.h"
#include "platform/linux/ntp_feed_sender.h"
#include "platform/linux/paths.h"
#include "platform/linux/port_map.h"
#include "platform/linux/registry.h"
#include "platform/linux/serial_device.h"
#include "platform/linux/startup_hooks.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/terminal/front_end.h"
#include "platform/linux/time_config_source.h"
#include "platform/sim/demo_config.h"
#include "platform/sim/host_time.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"
#include "seams/error_text.h"

namespace {

using namespace orlix;

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; one thread takes them
// and stops the program (a service stop, or Ctrl-C in a headless run).
// Finish ends that thread before anything it reaches is destroyed: a
// signal that comes later stays blocked and pending, and dies with the
// process.
class SignalStop {
 public:
  SignalStop() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Start(std::function<void()> onSignal) {
    thread_ = std::thread([this, onSignal] {
      const timespec slice{0, 100'000'000};
      while (!done_.load()) {
        if (sigtimedwait(&set_, nullptr, &slice) > 0) {
          onSignal();
          return;
        }
      }
    });
  }
  void Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~SignalStop() { Finish(); }

 private:
  sigset_t set_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The link watchdog, once a second in every mode: a receiver that falls
// silent blocks the receive thread's wait, and only the watchdog's kick
// brings the speeds round again. The status view has no say in it, so a
// dialog on screen or no screen at all changes nothing.
class WatchdogThread {
 public:
  void Start(Engine& engine, StopEvent& stop) {
    thread_ = std::thread([&engine, &stop] {
      while (!stop.WaitFor(1000)) engine.WatchLink();
    });
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  ~WatchdogThread() { Finish(); }

 private:
  std::thread thread_;
};

// The decoders' "Syntax error" lines: where the journal's debugger output
// goes, never onto the status view's screen.
class DebugOutputSink : public TextSink {
 public:
  explicit DebugOutputSink(FileJournalStorage& storage) : storage_(storage) {}
  void Write(std::string_view text) override { storage_.DebugOutput(std::string(text).c_str()); }

 private:
  FileJournalStorage& storage_;
};

// The time limit outside the simulation: wall time.
class WallLimit {
 public:
  void Start(double seconds, StopEvent& stop, std::function<void()> onLimit) {
    thread_ = std::thread([seconds, &stop, onLimit] {
      if (!stop.WaitFor(static_cast<uint32_t>(seconds * 1000))) onLimit();
    });
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  ~WallLimit() { Finish(); }

 private:
  std::thread thread_;
};

std::string DemoSettings(const Options& options) {
  if (options.settingsGiven) {
    std::ifstream file(options.settingsPath);
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    }
    std::fprintf(stderr, "orlix: %s cannot be read; the simulation uses its own settings\n",
                 options.settingsPath.c_str());
  }
  return sim::DemoSettingsText();
}

// Checks that the journal directory can be written, and says what to do
// when it cannot: the program still runs, its journal reaches no file.
void CheckJournalDirectory(Journal& journal, const std::string& directory) {
  if (journal.FileIsOpen()) return;
  std::fprintf(stderr,
               "orlix: cannot write the journal in %s (%s); journal lines are not kept.\n"
               "orlix: choose another directory with --journal-dir DIR or ORLIX_JOURNAL_DIR.\n",
               directory.c_str(),
               std::strerror(access(directory.c_str(), W_OK) == 0 ? EIO : errno));
}

// The program's composition root: the engine over the simulated receiver
// (--simulate) or over this machine's port, clock and files, the terminal
// front end, then the start-up flow until the stop.
int RunProgram(Options& options) {
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const char* term = std::getenv("TERM");
  if (!options.noGui && (!terminal || term == nullptr || std::strcmp(term, "dumb") == 0)) {
    std::fprintf(stderr, "orlix: no terminal for the status view; running headless (--no-gui)\n");
    options.noGui = true;
  }
  if (options.forSeconds < 0 && options.simulate && options.fast) options.forSeconds = 120;

  SignalStop signals;
  // The journal's debugger output: standard error, which the service's unit
  // hands to the system journal. The status view owns the terminal, so with
  // it the lines go out only when standard error leads elsewhere.
  const bool debugOutput = options.noGui || !isatty(STDERR_FILENO);
  FileJournalStorage storage(options.journalDirectory,
                             debugOutput ? FileJournalStorage::DebugSink::kStandardError
                                         : FileJournalStorage::DebugSink::kNone);
  DebugOutputSink syntaxErrors(storage);
  LinuxStartupHooks hooks(LockPath(options.simulate, options.journalDirectory));

  // Whoever asks first stops the program (a signal, the quit key, the time
  // limit, a lost terminal); the others find it done.
  Startup* startup = nullptr;
  std::atomic<bool> stopping{false};
  const bool service = options.service;
  auto stop = [&startup, &stopping, service] {
    if (startup == nullptr || stopping.exchange(true)) return;
    if (service) NotifyServiceManager("STOPPING=1");
    startup->StopApplication();
  };

  // The NTP feeds write where the server reads only when the system clock
  // in the samples is this machine's: the simulated clock is not.
  NoNtpFeedSender simulatedClockFeeds(
      "the simulated system clock is not this machine's: nothing is fed (see --host-clock)");
  LinuxNtpFeedSender ntpFeeds;
  HostClock hostClock;
  std::unique_ptr<sim::HostFollowingClock> followingClock;
  std::unique_ptr<sim::HostTimeBase> hostTime;
  std::unique_ptr<sim::Simulation> simulation;
  std::unique_ptr<SettableHostClock> realClock;
  std::unique_ptr<FileRegistry> registry;
  std::unique_ptr<LinuxSerialDevice> serial;
  std::unique_ptr<LinuxTimeConfigSource> timeConfig;
  std::unique_ptr<DatagramSender> datagrams;
  RealLinkThreads realThreads;
  std::unique_ptr<Engine> realEngine;
  std::unique_ptr<SupervisorRunner> runner;
  Engine* engine = nullptr;

  if (options.simulate) {
    // Three speeds are tried in vain before this one: the probing shows, and
    // the clock is set within about half a minute of real time.
    sim::SimulationConfig config =
        sim::DemoConfig(static_cast<int64_t>(std::time(nullptr)), 38400, DemoSettings(options));
    config.ntpFeeds = &simulatedClockFeeds;
    if (options.hostClock) {
      // The host's clocks, read only; the receiver's seconds on them.
      followingClock = std::make_unique<sim::HostFollowingClock>(hostClock);
      hostTime = std::make_unique<sim::HostTimeBase>(hostClock, options.hostClockOffsetUs * 1000);
      hostTime->Place(config.receiver);
      config.systemClock = followingClock.get();
      config.ntpFeeds = &ntpFeeds;
    }
    config.statusQueue = true;
    simulation =
        std::make_unique<sim::Simulation>(config, &storage, nullptr, nullptr, &syntaxErrors);
    engine = &simulation->engine;
    sim::SimulationRunner::Options run;
    if (hostTime) {
      // Virtual time is the host's counter from here on.
      simulation->clock.Advance(hostTime->NowUs() - simulation->clock.NowUs());
      run.timeSource = [&hostTime, &simulation] { return hostTime->Follow(simulation->receiver); };
    }
    run.fast = options.fast;
    run.limitUs = options.forSeconds > 0 ? static_cast<int64_t>(options.forSeconds * 1e6) : 0;
    run.onLimit = stop;
    runner = std::make_unique<sim::SimulationRunner>(*simulation, run);
  } else {
    // The only place where the program may set the machine's clock.
    realClock = std::make_unique<SettableHostClock>();
    registry = std::make_unique<FileRegistry>(options.settingsPath);
    serial = std::make_unique<LinuxSerialDevice>(*realClock);
    // Set before the engine exists; it journals only once the port opens.
    serial->onCtsWaitFailed = [&engine](const std::string& path, uint32_t error) {
      engine->journal.Trace(2,
                            "CTS wait failed on %s cause %d (%s): no pulse per second, "
                            "the clock is not set",
                            path.c_str(), static_cast<int>(error), ErrorText(error).c_str());
    };
    timeConfig = std::make_unique<LinuxTimeConfigSource>();
    datagrams = MakeUdpDatagramSender();
    realEngine = std::make_unique<Engine>(
        EnginePlatform{*realClock, storage, *registry, *serial, *timeConfig, *datagrams,
                       realThreads, syntaxErrors, nullptr, nullptr, &ntpFeeds});
    engine = realEngine.get();
    runner = std::make_unique<SupervisorThread>(engine->supervisor);
  }
  engine->broadcast.Open();

  TerminalFrontEnd frontEnd(*engine, engine->statusQueue, options.simulate);
  Startup flow(*engine, hooks, frontEnd, *runner);
  startup = &flow;
  frontEnd.SetStop(stop);
  if (serial) {
    LinuxSerialDevice* device = serial.get();
    frontEnd.SetPulseProblem([device] {
      const uint32_t error = device->CtsWaitError();
      if (error == 0 || !device->IsOpen()) return std::string();
      return "Pulses missing: " + device->OpenPath() + " cannot wait on CTS (" + ErrorText(error) +
             ")";
    });
  }
  std::atomic<bool> ready{false};
  hooks.controlWindow = [&](bool noGui) {
    if (registry) {
      const auto problems = registry->Problems();
      for (const auto& problem : problems) {
        if (problem.line == 0) {
          engine->journal.Trace(2, "Settings file %s: %s", options.settingsPath.c_str(),
                                problem.message.c_str());
        } else {
          engine->journal.Trace(2, "Settings file %s line %d: %s; ignored, defaults kept for it",
                                options.settingsPath.c_str(), problem.line,
                                problem.message.c_str());
        }
      }
    }
    if (const char* map = std::getenv("ORLIX_PORT_MAP")) {
      std::vector<PortMapEntry> entries;
      std::string error;
      if (!ParsePortMap(map, entries, error)) engine->journal.Trace(2, "%s", error.c_str());
    }
    CheckJournalDirectory(engine->journal, options.journalDirectory);
    if (options.service) {
      NotifyServiceManager("READY=1");
      ready = true;
    }
    if (!noGui) frontEnd.Run();
  };
  hooks.endControlWindow = [&] { frontEnd.End(); };
  // A signal during the confirmation ends it too (the entry thread runs it).
  signals.Start([&] {
    frontEnd.End();
    stop();
  });

  WallLimit wallLimit;
  if (!options.simulate && options.forSeconds > 0)
    wallLimit.Start(options.forSeconds, flow.stopEvent(), stop);
  WatchdogThread watchdog;
  if (!options.simulate) watchdog.Start(*engine, flow.stopEvent());

  int code = flow.Run(options.noGui ? "-nogui" : "");
  // From here on nothing stops the program twice, and no helper thread
  // outlives what it uses.
  const bool stopAsked = stopping.exchange(true);
  if (!flow.stopEvent().IsSet()) flow.stopEvent().Set();  // ends the helpers' waits
  watchdog.Finish();
  wallLimit.Finish();
  signals.Finish();
  // A service that ended before it was ready, without being asked to, failed
  // to start (the lock, most often): systemd is told so by the exit status.
  if (options.service && !ready.load() && !stopAsked) code = 1;
  if (options.simulate && options.noGui && !options.hostClock) {
    const auto settings = simulation->clock.Settings();
    std::printf("orlix: simulated clock set %zu time(s)\n", settings.size());
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;
  return RunProgram(options);
}
