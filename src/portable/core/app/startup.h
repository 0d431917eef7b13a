// The program's life from the entry to the stop: what the command line asks
// for, the start-up journal lines, the single instance, the user's
// confirmation of the PC's time configuration, the GUI thread's start of the
// supervisor, and the stop. Everything that differs between systems (message
// boxes, the single-instance object, the OS version, the service, the tray
// icon, the windows) is reached through StartupHooks, so that the Windows
// and the Linux programs run this same flow.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/app/engine.h"
#include "core/model/time_configuration.h"
#include "seams/startup_hooks.h"

namespace orlix {

// What a run does, from the text that follows the program name. The text is
// compared whole and case-sensitively: "-nogui " and "-NOGUI" are neither.
enum class RunMode {
  kNormal,             // empty: confirmation, threads, status window at start
  kNoGui,              // "-nogui": no confirmation, threads, no status window at start
  kRemove,             // "-remove": remove the service, then serve it if asked
  kConfigurationOnly,  // anything else: confirmation, then the run ends
};
RunMode ClassifyCommandLine(std::string_view arguments);

inline constexpr const char* kAlreadyRunningText =
    "There is already a ORLIX instance running. Only once instance of this software is allowed "
    "to be started.";
inline constexpr const char* kQuitConfirmationText =
    "Do you really want to quit ORLIX for m410?\n(Your PC will lose the GNSS synchronization)";

// The confirmation of the PC's time configuration (the configuration dialog,
// or its terminal form).
class ConfigurationConfirmer {
 public:
  virtual ~ConfigurationConfirmer() = default;
  // True when the user accepted; `shown` then holds the zone's bias,
  // daylight option and name as displayed at the last successful reading.
  virtual bool Confirm(TimeConfiguration& shown) = 0;
};

// Runs the supervisor's cycles: a thread that cycles once a second, or a
// driver that runs them in virtual time.
class SupervisorRunner {
 public:
  virtual ~SupervisorRunner() = default;
  virtual void Start() = 0;
  // Ends the cycles and returns once none runs any more.
  virtual void Stop() = 0;
};

// A thin thread: the engine's supervisor cycle, then a 1000 ms sleep, until
// stopped.
class SupervisorThread : public SupervisorRunner {
 public:
  explicit SupervisorThread(Engine& engine) : engine_(engine) {}
  ~SupervisorThread() override { Stop(); }
  void Start() override;
  void Stop() override;
  int cycles() const { return cycles_.load(); }

 private:
  Engine& engine_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int> cycles_{0};
};

// A manual-reset event: set once by the stop, waited for by the entry.
class StopEvent {
 public:
  void Set();
  bool IsSet() const;
  void Wait();
  // Waits at most this long; true when set.
  bool WaitFor(uint32_t milliseconds);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

class Startup {
 public:
  Startup(Engine& engine, StartupHooks& hooks, ConfigurationConfirmer& confirmer,
          SupervisorRunner& supervisor);
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;
  ~Startup();

  // The entry: every step from the settings to the wait for the stop.
  // Returns the exit code (0 on every path).
  int Run(std::string_view commandLine);

  // The GUI thread's work: starts the supervisor, then runs the control
  // window. Also started by the service worker.
  void GuiThread();

  // Quit or service stop: the last journal line, the tray icon removed, the
  // journal closed, the entry released.
  void StopApplication();

  // The service worker's run: the GUI thread started as at an interactive
  // start (the status window opens at its start), then the wait for the
  // stop. Returns once everything started here has ended.
  void ServeUntilStopped();

  bool noGui() const { return noGui_.load(); }
  StopEvent& stopEvent() { return stopEvent_; }

 private:
  void TraceInitialConfiguration(const TimeConfiguration& configuration);
  void WaitForStop();

  Engine& engine_;
  StartupHooks& hooks_;
  ConfigurationConfirmer& confirmer_;
  SupervisorRunner& supervisor_;
  std::atomic<bool> noGui_{false};
  StopEvent stopEvent_;
  std::thread guiThread_;
  // A stop that comes before the GUI thread has started the supervisor must
  // keep it from starting at all: nothing would stop it afterwards.
  std::mutex supervisorLock_;
  bool supervisorStopped_ = false;
};

}  // namespace orlix
