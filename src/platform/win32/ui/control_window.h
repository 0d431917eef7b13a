// The control window: a hidden dialog that owns the notification-area icon,
// shows the "Action" menu, opens the status window, the options dialog and
// the About box, asks before quitting, and turns the engine's posted
// messages into icon and status-window updates. It lives on the GUI thread for the whole run.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "core/app/control_window_link.h"
#include "core/journal/journal.h"
#include "core/ui/tray_logic.h"
#include "platform/win32/ui/about_dialog.h"
#include "platform/win32/ui/dialog.h"

namespace orlix {

// Private messages of the control window.
inline constexpr UINT kTrayMessage = WM_USER + 1;                        // 0x401, from the shell
inline constexpr UINT kHideMessage = WM_USER + 2;                        // 0x402
inline constexpr UINT kRefreshIconMessage = WM_USER + 0x1002;            // 0x1402
inline constexpr UINT kConfigurationChangedMessage = WM_USER + 0x1004;   // 0x1404
inline constexpr UINT kShowTimeConfigurationMessage = WM_USER + 0x1005;  // 0x1405
// A refresh made on another thread hands the status window's icon to the
// GUI thread with this message (icon resource, GNSS display enabled).
inline constexpr UINT kApplyStatusIconMessage = WM_APP + 1;
// The program stops: the window goes and the GUI thread's message loop ends.
inline constexpr UINT kEndMessage = WM_APP + 2;

// What the control window needs of the status window. The calls that take
// `statusWindowLock` are made with it held, on the GUI thread.
class StatusWindowPresenter {
 public:
  virtual ~StatusWindowPresenter() = default;
  // Shows the status window modally; returns when it closes.
  virtual void RunModal() = 0;
  // The window while it exists, else null.
  virtual HWND Window() = 0;
  // Under the lock: hide the confirmation button.
  virtual void HideConfirmButton() = 0;
  // Under the lock: redraw the time-configuration lines.
  virtual void ShowTimeConfiguration() = 0;
  // Under the lock: the current-status icon changed.
  virtual void ShowStatusIcon(HICON icon, bool gnssDisplayEnabled) = 0;
  // Under the lock: destroy the window and forget it (the program quits).
  virtual void DestroyForQuit() = 0;
};

class NoStatusWindowPresenter : public StatusWindowPresenter {
 public:
  void RunModal() override {}
  HWND Window() override { return nullptr; }
  void HideConfirmButton() override {}
  void ShowTimeConfiguration() override {}
  void ShowStatusIcon(HICON, bool) override {}
  void DestroyForQuit() override {}
};

class ControlWindow : public Dialog {
 public:
  struct Parts {
    const std::atomic<int>& gnssState;
    const std::atomic<int>& internetTimeState;
    Journal& journal;
    std::mutex& statusWindowLock;
    StatusWindowPresenter& statusWindow;
    CAboutDlg& about;
    bool noGui = false;
    // The service's removal and the program's stop, run in that order by Quit.
    std::function<void()> removeService;
    std::function<void()> stopApplication;
    // The quit confirmation; MessageBoxA unless a test answers it.
    std::function<int(const char* text, const char* caption, UINT type)> messageBox;
    // The window exists (before the status window opens at its start, which
    // runs inside its creation).
    std::function<void(HWND window)> created;
    // The options dialog ("Options ..." in the menu); none: the item does
    // nothing.
    Dialog* options = nullptr;
  };

  static constexpr const char* kQuitQuestion =
      "Do you really want to quit ORLIX for m410?\n(Your PC will lose the GNSS synchronization)";
  static constexpr const char* kQuitCaption = "ORLIX for m410";

  ControlWindow(HINSTANCE instance, Parts parts);

  // Makes the (hidden) window; its messages come through the GUI thread's
  // message loop.
  HWND Create() { return CreateModeless(nullptr); }

  // The icon's add, modify or delete, and the status window's icon when the
  // class changed. Returns the synchronisation state it used. Callable from
  // another thread (the service's control handler at a log-on): then nothing
  // waits for the GUI thread.
  int RefreshStatusIcon(bool add, HWND window, bool remove);

  // Opens the About box, or brings the open one to the top. The status
  // window's system menu uses the same.
  // Owned by `owner` when a window asks for it (the status window's system
  // menu), by nobody from the tray menu.
  void ShowAbout(HWND owner = nullptr);
  // Opens the status window, or brings the open one to the top.
  void ShowStatusWindow();
  // Opens the options dialog, or brings the open one to the top; owned as
  // the About box is. The status window's system menu uses the same.
  void ShowOptions(HWND owner = nullptr);

  // The window that `RefreshStatusIcon` last used.
  HWND controlWindow() const { return controlWindow_.load(); }
  TrayIconTracker& Tracker() { return tracker_; }
  // Whether the notification area took the last add, modify or delete.
  bool LastTrayCallSucceeded() const { return lastTrayCallSucceeded_.load(); }

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The dialog procedure's switch, under the name the rest of the program
  // knows it by.
  INT_PTR ControlWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void ShowActionMenu();
  void Quit();
  void ApplyStatusIcon(int iconResource, bool gnssDisplayEnabled);

  Parts parts_;
  TrayIconTracker tracker_;
  const UINT taskbarCreatedMessage_;
  std::atomic<HWND> controlWindow_{nullptr};
  std::atomic<bool> lastTrayCallSucceeded_{false};
  bool statusWindowShown_ = false;
  bool aboutShown_ = false;
  bool optionsShown_ = false;
};

// How the engine's threads reach the control window: posted messages only.
class Win32ControlWindowLink : public ControlWindowLink {
 public:
  void Attach(HWND window) { window_ = window; }
  void PostRefreshIcon() override { Post(kRefreshIconMessage); }
  void PostShowTimeConfiguration() override { Post(kShowTimeConfigurationMessage); }
  void PostTimeConfigurationChanged() override { Post(kConfigurationChangedMessage); }

 private:
  void Post(UINT message) {
    if (HWND window = window_.load()) PostMessageA(window, message, 0, 0);
  }
  std::atomic<HWND> window_{nullptr};
};

}  // namespace orlix
