/*
 * Runs the program from its entry to its stop. Run reads the command line, starts the engine,
 * writes the start-up journal lines, then by mode removes the service, ends after the
 * confirmation, or starts the GUI thread and blocks in WaitForStop. The GUI thread starts the
 * engine on its port, then the supervisor, then the control window; StopApplication sets the
 * StopEvent, and WaitForStop then ends the supervisor, the window, the GUI thread and the engine
 * in turn. supervisorLock_ and supervisorStopped_ order a stop that comes before the supervisor
 * has started.
 */
#include "core/app/startup.h"

#include <chrono>

#include "core/app/version.h"
#include "core/hostconfig/host_configuration.h"

namespace orlix {

// Whole matches only: "-nogui x" is not kNoGui but kConfigurationOnly.
RunMode ClassifyCommandLine(std::string_view arguments) {
  if (arguments.empty()) return RunMode::kNormal;
  if (arguments == "-nogui") return RunMode::kNoGui;
  if (arguments == "-remove") return RunMode::kRemove;
  return RunMode::kConfigurationOnly;
}

// Three keys share the product name; any other key gives an empty string.
std::string StartupHooks::VersionValue(std::string_view key) {
  if (key == "ProductName" || key == "FileDescription" || key == "InternalName")
    return version::kProductName;
  if (key == "FileVersion") return version::kFileVersion;
  if (key == "ProductVersion") return version::kProductVersion;
  return {};
}

void SupervisorThread::Start() {
  // A second Start while the thread lives does nothing; after a Stop has joined it, stop_ is
  // cleared and a new thread runs.
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> hold(lock_);
    // The lock is let go around the cycle, so Stop can set stop_ while a cycle runs; the wait's
    // predicate then returns at once instead of sleeping kCycleMs. Cycles are kCycleMs apart plus
    // their own length.
    while (!stop_) {
      hold.unlock();
      engine_.SupervisorCycle();
      ++cycles_;
      hold.lock();
      wake_.wait_for(hold, std::chrono::milliseconds(Supervisor::kCycleMs),
                     [this] { return stop_; });
    }
  });
}

void SupervisorThread::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock before the notify, so a thread about to wait sees it in the predicate and
    // the wake-up is not lost.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StopEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    set_ = true;
  }
  changed_.notify_all();
}

bool StopEvent::IsSet() const {
  std::lock_guard<std::mutex> hold(lock_);
  return set_;
}

// Manual reset: once set, every Wait and WaitFor returns at once.
void StopEvent::Wait() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return set_; });
}

bool StopEvent::WaitFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

Startup::Startup(Engine& engine, StartupHooks& hooks, ConfigurationConfirmer& confirmer,
                 SupervisorRunner& supervisor)
    : engine_(engine), hooks_(hooks), confirmer_(confirmer), supervisor_(supervisor) {}

Startup::~Startup() {
  // The window is ended before the join, since the GUI thread runs it.
  if (guiThread_.joinable()) {
    hooks_.EndControlWindow();
    guiThread_.join();
  }
}

int Startup::Run(std::string_view commandLine) {
  const RunMode mode = ClassifyCommandLine(commandLine);

  if (!hooks_.InitializeFramework()) {
    hooks_.WriteStandardError("Fatal Error: MFC initialization failed\n");
    return 0;
  }

  engine_.Start();
  hooks_.JournalOpened();
  Journal& journal = engine_.journal();

  journal.Trace(3, "ORLIX for m410 Main Entry started hInst x%x.", hooks_.InstanceHandle());
  const OsVersionInfo os = hooks_.QueryOsVersion();
  if (os.ok) {
    journal.Trace(2,
                  "ORLIX for m410 (init) Arch x%x Rev x%x Lev x%x OS Version info (OS %d.%d/%d %s)",
                  os.architecture, os.revision, os.level, static_cast<int>(os.major),
                  static_cast<int>(os.minor), static_cast<int>(os.build), os.servicePack.c_str());
  } else {
    journal.Trace(2, "ORLIX for m410 can't get OS Version info (err %d)",
                  static_cast<int>(os.error));
  }
  const std::string product = hooks_.VersionValue("ProductName") + " Version " +
                              hooks_.VersionValue("FileVersion") + " Product " +
                              hooks_.VersionValue("ProductVersion");
  journal.Trace(2, "ORLIX for m410 Product %s", product.c_str());
  journal.Trace(2, engine_.settings().W32Time.load() == 1
                       ? "Checking the W32Time service status"
                       : "User requires to ignore the W32Time service status");

  // The remove mode ends before the single-instance check, so it runs beside a running copy.
  if (mode == RunMode::kRemove) {
    hooks_.RemoveService();
    hooks_.RunServiceDispatcher();
    return 0;
  }

  // Checked before the confirmation, so a second copy shows no dialog.
  if (!hooks_.AcquireSingleInstance()) {
    hooks_.ShowError(kAlreadyRunningText);
    return 0;
  }

  if (mode != RunMode::kNoGui) {
    TimeConfiguration shown;
    if (!confirmer_.Confirm(shown)) return 0;
    engine_.Confirm(shown);
    TraceInitialConfiguration(shown);
  }

  // The confirmed configuration is already with the engine, but no thread starts.
  if (mode == RunMode::kConfigurationOnly) return 0;

  // The supervisor's first host check compares the PC with the confirmed
  // reference (with "-nogui": the one the settings hold).
  TraceInitialConfiguration(engine_.TakeReferenceConfiguration());

  // Set before the GUI thread exists, which reads it.
  noGui_ = mode == RunMode::kNoGui;

  guiThread_ = std::thread([this] { GuiThread(); });
  WaitForStop();
  return 0;
}

void Startup::ServeUntilStopped() {
  noGui_ = false;
  guiThread_ = std::thread([this] { GuiThread(); });
  WaitForStop();
}

void Startup::WaitForStop() {
  stopEvent_.Wait();
  // Nothing is left to die with the process: the supervisor, the window and
  // the receive thread end here, in that order, before the engine goes.
  {
    // GuiThread reads this flag under the same lock before starting the supervisor: either it
    // started it before this point and the Stop below ends it, or it sees the flag and never
    // starts it.
    std::lock_guard<std::mutex> hold(supervisorLock_);
    supervisorStopped_ = true;
  }
  supervisor_.Stop();
  hooks_.EndControlWindow();
  if (guiThread_.joinable()) guiThread_.join();
  engine_.Stop();
}

void Startup::GuiThread() {
  // Done outside the lock, so a stop during a slow start is not held up; the flag is checked after
  // it.
  engine_.StartOnConfiguredPort();
  {
    std::lock_guard<std::mutex> hold(supervisorLock_);
    if (supervisorStopped_) return;  // stopped while starting
    supervisor_.Start();
  }
  hooks_.RunControlWindow(noGui_.load());
}

// The stop line is written before the journal closes; the event is set last, so the entry's
// shutdown starts only after these.
void Startup::StopApplication() {
  engine_.journal().Trace(2, "ORLIX for m410 STOPPED");
  hooks_.DeleteTrayIcon();
  engine_.journal().CloseJournal();
  stopEvent_.Set();
}

// The bias in FormatUtcOffset's form, then the zone's name and its daylight text.
void Startup::TraceInitialConfiguration(const TimeConfiguration& configuration) {
  engine_.journal().Trace(2, "The Initial Host Configuration is %s (%s) %s",
                          FormatUtcOffset(configuration.bias).c_str(), configuration.zoneName,
                          DaylightText(configuration.daylight));
}

}  // namespace orlix
