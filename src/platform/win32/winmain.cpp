// The Windows program's entry: the engine over the Windows backends (or, in
// the simulated-receiver build, over the simulated receiver and a simulated
// system clock), started by the common start-up flow with the Windows
// message boxes, the configuration dialog, the control window with its
// notification-area icon, the status window and the service mode.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/serial/port_enumeration.h"
#include "core/ui/status_queue.h"
#include "platform/win32/resources/resource_ids.h"
#include "platform/win32/service.h"
#include "platform/win32/ui/about_dialog.h"
#include "platform/win32/ui/configuration_dialog.h"
#include "platform/win32/ui/control_window.h"
#include "platform/win32/ui/status_window.h"
#include "platform/win32/ui/system_menu.h"
#include "platform/win32/ui/version_resource.h"
#include "platform/win32/system_clock.h"
#include "platform/win32/journal_storage.h"
#include "platform/win32/ntp_feed_sender.h"
#include "platform/win32/registry.h"
#include "platform/win32/serial_device.h"
#include "platform/win32/startup_hooks.h"
#include "platform/win32/time_config_source.h"

#if defined(ORLIX_SIMULATED_RECEIVER)
#include "platform/sim/demo_config.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"
#endif

namespace {

using namespace orlix;

#if defined(ORLIX_SIMULATED_RECEIVER)
// The simulated receiver is the only port there is.
class SimulatedPortEnumerator : public PortEnumerator {
 public:
  explicit SimulatedPortEnumerator(int port) : port_(port) {}
  // Always succeeds with the one simulated value, whose data is the COM name; for example, port 3
  // lists COM3.
  bool ListSerialComm(std::vector<SerialCommValue>& values) override {
    values = {{"\\Device\\SimulatedReceiver", "COM" + std::to_string(port_)}};
    return true;
  }

 private:
  int port_;
};
#endif

class DialogConfirmer : public ConfigurationConfirmer {
 public:
  DialogConfirmer(HINSTANCE instance, Engine& engine) : instance_(instance), engine_(engine) {}
  // Runs the configuration dialog modally with no owner. Any result other than IDOK leaves `shown`
  // untouched and returns false; OK copies the engine's current host configuration into it.
  bool Confirm(TimeConfiguration& shown) override {
    CConfiguration dialog(instance_, engine_.hostCheck, engine_.settings, engine_.journal,
                          engine_.hostConfiguration);
    if (dialog.RunModal(nullptr) != IDOK) return false;
    shown = engine_.hostConfiguration.Get();
    return true;
  }

 private:
  HINSTANCE instance_;
  Engine& engine_;
};

// Serves as the start-up flow's hooks and owns every object of the running program. Members are
// initialised in declaration order, and the constructor relies on it: the engine comes after the
// backends it is built over, the runner after the engine, and the system menu after runKeys_.
class Program : public StartupHooks {
 public:
  explicit Program(HINSTANCE instance);
  int Run(const char* commandLine);

  // StartupHooks
  bool InitializeFramework() override { return true; }
  void WriteStandardError(const std::string& text) override { std::fputs(text.c_str(), stderr); }
  uint32_t InstanceHandle() override {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance_));
  }
  OsVersionInfo QueryOsVersion() override { return QueryWindowsVersion(); }
  std::string VersionValue(std::string_view key) override {
    // The flag is set before loading, so the version block is read at most once, even when the
    // file has none.
    if (!versionsLoaded_) {
      versionsLoaded_ = true;
      LoadVersionInfo(versions_, nullptr, 0, 0);
    }
    // A file without a version block gives empty texts: the start-up line
    // then shows that the block is missing, rather than numbers built in.
    return orlix::VersionValue(versions_, key);
  }
  void RemoveService() override { service_.CmdRemoveService(); }
  void RunServiceDispatcher() override { service_.RunDispatcher(); }
  bool AcquireSingleInstance() override { return AcquireSingleInstanceSemaphore(); }
  void ShowError(const std::string& text) override {
    char loaded[512];
    const int length = LoadStringA(instance_, IDS_ALREADY_RUNNING, loaded, sizeof loaded);
    // The fixed already-running text is replaced by the string table's wording when the table has
    // it; any other text is shown as given.
    const std::string message = text == kAlreadyRunningText && length > 0 ? loaded : text;
    char caption[64];
    if (LoadStringA(instance_, IDS_PROGRAM_NAME, caption, sizeof caption) <= 0)
      std::snprintf(caption, sizeof caption, "ORLIX");
    MessageBoxA(nullptr, message.c_str(), caption, MB_OK | MB_ICONERROR);
  }
  void RunControlWindow(bool noGui) override;
  void DeleteTrayIcon() override;
  void EndControlWindow() override;

 private:
  HINSTANCE instance_;
  Win32JournalStorage storage_;
  StandardOutput standardOutput_;
  StatusQueue queue_;
  Win32ControlWindowLink controlLink_;
  // Handed to both the status window and the control window, so the two share one lock.
  std::mutex statusWindowLock_;

#if defined(ORLIX_SIMULATED_RECEIVER)
  static constexpr int kSimulatedSpeed = 57600;
  sim::Simulation simulation_;
  SimulatedPortEnumerator ports_{3};
#else
  SettableWin32Clock clock_;
  Win32Registry registry_;
  Win32SerialDevice serial_{clock_};
  Win32TimeConfigSource timeConfig_{registry_};
  std::unique_ptr<DatagramSender> datagrams_ = MakeUdpDatagramSender();
  RealLinkThreads threads_;
  RegistryPortEnumerator ports_{registry_};
  Win32NtpFeedSender ntpFeeds_;
#endif
  // Holds the engine only in the build that creates one; engine_ refers either to it or to the
  // simulation's engine.
  std::unique_ptr<Engine> ownEngine_;
  Engine& engine_;
  std::unique_ptr<SupervisorRunner> runner_;
  DialogConfirmer confirmer_;
  Startup startup_;
  CAboutDlg about_;
  Win32RunKeyAccess runKeys_;
  StatusSystemMenu systemMenu_;
  CMainWindow statusWindow_;
  Win32ServiceManagerApi serviceApi_;
  ServiceMode service_;

  VersionMap versions_;
  bool versionsLoaded_ = false;

  // The control window lives on the GUI thread; the stop reaches it from
  // other threads under this lock.
  std::mutex controlLock_;
  // Points at RunControlWindow's local ControlWindow while it exists; it is set, read and cleared
  // only under controlLock_.
  ControlWindow* control_ = nullptr;
  // The control window's handle, set from the creation callback, so EndControlWindow can post to
  // it without taking the lock.
  std::atomic<HWND> controlWindow_{nullptr};
  // Set by EndControlWindow; it keeps RunControlWindow from entering its loop when the stop came
  // before a window existed.
  std::atomic<bool> ending_{false};
  std::atomic<DWORD> guiThread_{0};

  Engine& MakeEngine();
  std::unique_ptr<SupervisorRunner> MakeRunner();
  CMainWindow::Parts StatusWindowParts();
  StatusSystemMenu::Parts SystemMenuParts();
  ServiceMode::Hooks ServiceHooks();
  // The control window's own calls, made while it exists.
  void WithControlWindow(const std::function<void(ControlWindow&)>& call);
};

Program::Program(HINSTANCE instance)
    : instance_(instance),
#if defined(ORLIX_SIMULATED_RECEIVER)
      simulation_(sim::DemoConfig(static_cast<int64_t>(std::time(nullptr)), kSimulatedSpeed,
                                  sim::DemoSettingsText()),
                  &storage_, &queue_.statusWindow(), &controlLink_, &standardOutput_),
#endif
      engine_(MakeEngine()),
      runner_(MakeRunner()),
      confirmer_(instance, engine_),
      startup_(engine_, *this, confirmer_, *runner_),
      about_(instance),
      systemMenu_(instance, SystemMenuParts()),
      statusWindow_(instance, StatusWindowParts()),
      service_(engine_.journal, serviceApi_, ServiceHooks()) {
  // The queue is attached here because the engine only exists once the member initialisers have
  // run.
  queue_.Attach(engine_);
}

Engine& Program::MakeEngine() {
#if defined(ORLIX_SIMULATED_RECEIVER)
  return simulation_.engine;
#else
  // All the backends used here are members declared before ownEngine_, so they already exist when
  // the engine is built over them.
  ownEngine_ = std::make_unique<Engine>(
      EnginePlatform{clock_, storage_, registry_, serial_, timeConfig_, *datagrams_, threads_,
                     standardOutput_, queue_.statusWindow(), controlLink_, &ntpFeeds_});
  return *ownEngine_;
#endif
}

std::unique_ptr<SupervisorRunner> Program::MakeRunner() {
#if defined(ORLIX_SIMULATED_RECEIVER)
  return std::make_unique<sim::SimulationRunner>(simulation_, sim::SimulationRunner::Options{});
#else
  return std::make_unique<SupervisorThread>(engine_.supervisor);
#endif
}

CMainWindow::Parts Program::StatusWindowParts() {
  // Starts with empty callbacks and no fixed port; each build then adds either the fixed simulated
  // port or the link watchdog.
  CMainWindow::Parts parts{engine_, queue_, statusWindowLock_, ports_, {}, false, {}, {}};
#if defined(ORLIX_SIMULATED_RECEIVER)
  parts.fixedPort = true;
#else
  parts.linkWatchdog = [this] { engine_.WatchLink(); };
#endif
  parts.systemMenu.extend = [this](HWND window) { systemMenu_.Extend(window); };
  parts.systemMenu.initMenuPopup = [this](HWND window, HMENU popup) {
    systemMenu_.OnInitMenuPopup(window, popup);
  };
  parts.systemMenu.sysCommand = [this](HWND window, WPARAM command) {
    return systemMenu_.OnSysCommand(window, command);
  };
  return parts;
}

StatusSystemMenu::Parts Program::SystemMenuParts() {
  char path[MAX_PATH + 1] = {};
  // On failure length is 0, and the program path becomes an empty string.
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // loadString and showOptions are left empty; the menu's constructor fills loadString from the
  // instance's string table.
  return StatusSystemMenu::Parts{
      engine_.journal,
      engine_.settings,
      runKeys_,
      std::string(path, length),
      [this](bool check) { engine_.SetTimeServiceCheck(check); },
      [this](HWND owner) {
        // The About box is reached through the control window, so the command does nothing before
        // that window exists or after it is gone.
        WithControlWindow([owner](ControlWindow& control) { control.ShowAbout(owner); });
      }};
}

ServiceMode::Hooks Program::ServiceHooks() {
  // Serving and stopping go to the start-up flow. The tray-icon hook goes through
  // WithControlWindow, so it is dropped while no control window exists.
  ServiceMode::Hooks hooks;
  hooks.serveUntilStopped = [this] { startup_.ServeUntilStopped(); };
  hooks.stopApplication = [this] { startup_.StopApplication(); };
  // On the dispatcher's thread: the icon is added without waiting for the
  // GUI thread.
  hooks.showTrayIcon = [this] {
    WithControlWindow([](ControlWindow& control) {
      control.RefreshStatusIcon(true, control.controlWindow(), false);
    });
  };
  return hooks;
}

void Program::WithControlWindow(const std::function<void(ControlWindow&)>& call) {
  std::unique_lock<std::mutex> hold(controlLock_);
  // With no control window, the call is dropped.
  if (control_ == nullptr) return;
  ControlWindow& control = *control_;
  // The About box runs modally on the GUI thread: the lock is not kept
  // through it, and the window cannot go while its own thread is in it.
  if (GetCurrentThreadId() == guiThread_.load()) hold.unlock();
  call(control);
}

int Program::Run(const char* commandLine) {
  engine_.broadcast.Open();
  // A null command line is passed on as an empty one.
  return startup_.Run(commandLine != nullptr ? commandLine : "");
}

void Program::RunControlWindow(bool noGui) {
  // The control window's owner: an invisible dialog with no procedure of
  // its own.
  HWND placeholder =
      CreateDialogParamA(instance_, MAKEINTRESOURCEA(IDD_CONTROL_WINDOW), nullptr, nullptr, 0);
  engine_.journal.Trace(3, "Thread() Create DummyDialog x%x",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(placeholder)));

  // Besides the shared state, the callbacks remove the service, stop the application and record
  // the window once it is created.
  ControlWindow::Parts parts{engine_.supervisor.gnssState,
                             engine_.hostConfiguration.internetTimeState,
                             engine_.journal,
                             statusWindowLock_,
                             statusWindow_,
                             about_,
                             noGui,
                             [this] { RemoveService(); },
                             [this] { startup_.StopApplication(); },
                             {},
                             [this](HWND window) {
                               // From here the link routes the engine's posts to the new window,
                               // and controlWindow_ lets EndControlWindow find it.
                               controlLink_.Attach(window);
                               controlWindow_ = window;
                             }};
  ControlWindow control(instance_, std::move(parts));
  {
    // Published before the window is created, so calls from other threads during creation already
    // find the control and know which thread is the GUI thread.
    std::lock_guard<std::mutex> hold(controlLock_);
    control_ = &control;
    guiThread_ = GetCurrentThreadId();
  }
  HWND window = control.CreateModeless(placeholder);
  // A stop that came while the window was being made has found no window
  // to post to: the loop is not entered.
  if (window != nullptr && !ending_.load()) RunMessageLoop();
  // The link is detached before control_ is cleared, so no engine post targets a window that is
  // about to go.
  controlLink_.Attach(nullptr);
  {
    // Taking the lock waits out any call another thread is making through WithControlWindow, so
    // the local control is not destroyed under it.
    std::lock_guard<std::mutex> hold(controlLock_);
    control_ = nullptr;
  }
  controlWindow_ = nullptr;
  // The loop may end with the window already destroyed; IsWindow keeps it from being destroyed
  // twice.
  if (IsWindow(window)) DestroyWindow(window);
  if (placeholder != nullptr) DestroyWindow(placeholder);
}

void Program::DeleteTrayIcon() {
  WithControlWindow([](ControlWindow& control) {
    // Removes the icon through the same lock, from whichever thread the start-up flow calls on.
    control.RefreshStatusIcon(false, control.controlWindow(), true);
  });
}

void Program::EndControlWindow() {
  // ending_ is set before the handle is read. A window published after the read is then caught by
  // the ending_ check before the loop starts, so the stop is never lost.
  ending_ = true;
  if (HWND window = controlWindow_.load()) PostMessageA(window, kEndMessage, 0, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  // The Program is built before the start-up flow runs and destroyed when Run returns; Run's
  // result becomes the process exit code.
  auto program = std::make_unique<Program>(instance);
  return program->Run(commandLine);
}
