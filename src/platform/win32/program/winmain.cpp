// The Windows program's entry and composition root: the engine over the
// receiver that this executable was linked with (receiver.h), started by the
// common start-up flow with the Windows message boxes, the configuration
// dialog, the control window with its notification-area icon, the status
// window, the options dialog and the service mode, whose instance follows
// the settings key.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "platform/win32/journal_storage_win32.h"
#include "platform/win32/program/receiver_win32.h"
#include "platform/win32/resources/resource_ids.h"
#include "platform/win32/service.h"
#include "platform/win32/startup_hooks_win32.h"
#include "platform/win32/ui/about_dialog.h"
#include "platform/win32/ui/configuration_dialog.h"
#include "platform/win32/ui/control_window.h"
#include "platform/win32/ui/options_dialog.h"
#include "platform/win32/ui/status_window.h"
#include "platform/win32/ui/system_menu.h"
#include "platform/win32/ui/version_resource.h"

namespace {

using namespace orlix;

class DialogConfirmer : public ConfigurationConfirmer {
 public:
  DialogConfirmer(HINSTANCE instance, Engine& engine) : instance_(instance), engine_(engine) {}
  bool Confirm(TimeConfiguration& shown) override {
    // The dialog's own copy of what it stored: the engine takes the
    // confirmed zone from the start-up flow (Engine::Confirm), as on Linux.
    HostConfiguration stored;
    CConfiguration dialog(instance_, engine_.hostCheck(), engine_.settings(), engine_.journal(),
                          stored);
    if (dialog.RunModal(nullptr) != IDOK) return false;
    shown = dialog.Model().Shown();
    return true;
  }

 private:
  HINSTANCE instance_;
  Engine& engine_;
};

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
  Win32ControlWindowLink controlLink_;
  std::mutex statusWindowLock_;

  std::unique_ptr<ProgramReceiver> receiver_;
  Engine& engine_;
  DialogConfirmer confirmer_;
  Startup startup_;
  CAboutDlg about_;
  OptionsDialog options_;
  Win32RunKeyAccess runKeys_;
  StatusSystemMenu systemMenu_;
  CMainWindow statusWindow_;
  Win32ServiceManagerApi serviceApi_;
  ServiceMode service_;
  // The service instance has no window for the options: it re-reads the
  // settings whenever their key changes.
  RegistryKeyWatch settingsWatch_;

  VersionMap versions_;
  bool versionsLoaded_ = false;

  // The control window lives on the GUI thread; the stop reaches it from
  // other threads under this lock.
  std::mutex controlLock_;
  ControlWindow* control_ = nullptr;
  std::atomic<HWND> controlWindow_{nullptr};
  std::atomic<bool> ending_{false};
  std::atomic<DWORD> guiThread_{0};

  CMainWindow::Parts StatusWindowParts();
  StatusSystemMenu::Parts SystemMenuParts();
  ServiceMode::Hooks ServiceHooks();
  OptionsDialog::Parts OptionsParts();
  // The control window's own calls, made while it exists.
  void WithControlWindow(const std::function<void(ControlWindow&)>& call);
};

Program::Program(HINSTANCE instance)
    : instance_(instance),
      receiver_(MakeProgramReceiver(ProgramLinks{storage_, standardOutput_, controlLink_})),
      engine_(receiver_->engine()),
      confirmer_(instance, engine_),
      startup_(engine_, *this, confirmer_, receiver_->runner()),
      about_(instance),
      options_(instance, OptionsParts()),
      systemMenu_(instance, SystemMenuParts()),
      statusWindow_(instance, StatusWindowParts()),
      service_(engine_.journal(), serviceApi_, ServiceHooks()),
      settingsWatch_(engine_.journal(), HKEY_LOCAL_MACHINE, std::string(kSettingsKey),
                     [this] { engine_.ReloadSettings(); }) {}

OptionsDialog::Parts Program::OptionsParts() {
  return OptionsDialog::Parts{
      engine_.settings(),
      [this](const OptionValues& values) { return engine_.ApplyOptions(values); },
      [this] { return service_.ServiceRunning(); },
      {}};
}

CMainWindow::Parts Program::StatusWindowParts() {
  CMainWindow::Parts parts{
      engine_, engine_.statusQueue(), statusWindowLock_, receiver_->ports(), {}, false, {}, {}};
  parts.fixedPort = receiver_->FixedPort();
  if (receiver_->WatchesLink()) parts.linkWatchdog = [this] { engine_.WatchLink(); };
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
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  StatusSystemMenu::Parts parts{
      engine_.journal(),
      engine_.settings(),
      runKeys_,
      std::string(path, length),
      [this](bool check) { engine_.SetTimeServiceCheck(check); },
      [this](HWND owner) {
        WithControlWindow([owner](ControlWindow& control) { control.ShowAbout(owner); });
      }};
  parts.showOptions = [this](HWND owner) {
    WithControlWindow([owner](ControlWindow& control) { control.ShowOptions(owner); });
  };
  return parts;
}

ServiceMode::Hooks Program::ServiceHooks() {
  ServiceMode::Hooks hooks;
  hooks.serveUntilStopped = [this] {
    settingsWatch_.Start();
    startup_.ServeUntilStopped();
    settingsWatch_.Stop();
  };
  // The watch ends first: no re-reading is asked for once the stop began.
  hooks.stopApplication = [this] {
    settingsWatch_.Stop();
    startup_.StopApplication();
  };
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
  if (control_ == nullptr) return;
  ControlWindow& control = *control_;
  // The About box and the options run modally on the GUI thread: the lock is not kept
  // through it, and the window cannot go while its own thread is in it.
  if (GetCurrentThreadId() == guiThread_.load()) hold.unlock();
  call(control);
}

int Program::Run(const char* commandLine) {
  return startup_.Run(commandLine != nullptr ? commandLine : "");
}

void Program::RunControlWindow(bool noGui) {
  // The control window's owner: an invisible dialog with no procedure of
  // its own.
  HWND placeholder =
      CreateDialogParamA(instance_, MAKEINTRESOURCEA(IDD_CONTROL_WINDOW), nullptr, nullptr, 0);
  engine_.journal().Trace(3, "Thread() Create DummyDialog x%x",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(placeholder)));

  ControlWindow::Parts parts{engine_.gnssState(),
                             engine_.internetTimeState(),
                             engine_.journal(),
                             statusWindowLock_,
                             statusWindow_,
                             about_,
                             noGui,
                             [this] { RemoveService(); },
                             [this] { startup_.StopApplication(); },
                             {},
                             [this](HWND window) {
                               controlLink_.Attach(window);
                               controlWindow_ = window;
                             },
                             &options_};
  ControlWindow control(instance_, std::move(parts));
  {
    std::lock_guard<std::mutex> hold(controlLock_);
    control_ = &control;
    guiThread_ = GetCurrentThreadId();
  }
  HWND window = control.CreateModeless(placeholder);
  // A stop that came while the window was being made has found no window
  // to post to: the loop is not entered.
  if (window != nullptr && !ending_.load()) RunMessageLoop();
  controlLink_.Attach(nullptr);
  {
    std::lock_guard<std::mutex> hold(controlLock_);
    control_ = nullptr;
  }
  controlWindow_ = nullptr;
  if (IsWindow(window)) DestroyWindow(window);
  if (placeholder != nullptr) DestroyWindow(placeholder);
}

void Program::DeleteTrayIcon() {
  WithControlWindow([](ControlWindow& control) {
    control.RefreshStatusIcon(false, control.controlWindow(), true);
  });
}

void Program::EndControlWindow() {
  ending_ = true;
  if (HWND window = controlWindow_.load()) PostMessageA(window, kEndMessage, 0, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  auto program = std::make_unique<Program>(instance);
  return program->Run(commandLine);
}
