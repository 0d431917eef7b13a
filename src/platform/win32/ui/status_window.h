// The status window: the port chosen for the receiver, the PC's time
// configuration, the legend with the current-status icon, what the receiver
// reports, the activity lamp and the last clock update. It renders the
// status model of the engine's updates; the engine's threads only post to it
// (through the status queue) and never wait for its thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/engine.h"
#include "core/app/status_queue.h"
#include "core/serial/port_enumeration.h"
#include "core/ui/status_model.h"
#include "platform/win32/ui/control_window.h"
#include "platform/win32/ui/dialog.h"

namespace orlix {

// The queue's wake-up: "data changed" for the window.
inline constexpr UINT kGnssUpdateMessage = WM_USER + 0x1001;  // 0x1401
inline constexpr UINT_PTR kLampTimer = 10;
inline constexpr UINT kLampPeriodMs = 500;
inline constexpr UINT_PTR kWatchdogTimer = 11;
inline constexpr UINT kWatchdogPeriodMs = 1000;

// The system menu's extra commands, as the window hands them on.
struct SystemMenuHooks {
  std::function<void(HWND window)> extend;
  std::function<void(HWND window, HMENU popup)> initMenuPopup;
  // True when the command was one of the menu's own.
  std::function<bool(HWND window, WPARAM command)> sysCommand;
};

class CMainWindow : public Dialog, public StatusWindowPresenter {
 public:
  struct Parts {
    Engine& engine;
    StatusQueue& queue;
    std::mutex& statusWindowLock;
    PortEnumerator& ports;
    // The link watchdog of an open window; none for a simulated receiver,
    // whose receive side runs in virtual time on a thread of its own.
    std::function<void()> linkWatchdog;
    // The port of a simulated receiver cannot be changed.
    bool fixedPort = false;
    SystemMenuHooks systemMenu;
    // Starts the program file `application` (a full path) with a command
    // line; CreateProcessA unless a test looks at them.
    std::function<bool(const std::string& application, const std::string& commandLine)>
        startProcess;
  };

  CMainWindow(HINSTANCE instance, Parts parts);

  // Notepad in the system directory. The program runs elevated: a bare
  // "notepad" would be looked for along the search path, where a user could
  // have planted one.
  static std::string NotepadPath();
  ~CMainWindow() override;

  // StatusWindowPresenter
  void RunModal() override;
  HWND Window() override { return open_.load() ? Dialog::Window() : nullptr; }
  void HideConfirmButton() override;
  void ShowTimeConfiguration() override;
  void ShowStatusIcon(HICON icon, bool gnssDisplayEnabled) override;
  void DestroyForQuit() override;

  const StatusWindowModel& Model() const { return model_; }
  const PortTable& Ports() const { return ports_; }
  // The colour the lamp was last painted with.
  Colour LampColour() const { return lampColour_; }

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Initialise();
  void Close();
  // Under the lock: the engine's threads no longer reach the window.
  void Forget();
  void Destroyed();
  // Applies what the engine posted, then shows the model.
  void TakeUpdates();
  void Render();
  void RenderStatusIcon();
  void FillPortList();
  // Reads the ports into the list; the port number of each entry.
  std::vector<int> ListPorts();
  void ShowSelectedPort(size_t entry);
  void SelectCurrentPort();
  void ChangePort();
  void RefreshPortList();
  void ViewJournal();
  void Centre();
  INT_PTR Colours(UINT message, WPARAM wParam, LPARAM lParam);

  Parts parts_;
  StatusWindowModel model_;
  PortTable ports_;
  std::atomic<bool> open_{false};
  std::atomic<HWND> wakeTarget_{nullptr};
  HFONT boldFont_ = nullptr;
  HBRUSH greenBrush_ = nullptr;
  HBRUSH greyBrush_ = nullptr;
  Colour lampColour_ = Colour::kGrey;
  // What the controls show now, so that an update touches only what changed.
  std::map<int, std::string> shownText_;
  std::map<int, bool> shownEnabled_;
  std::map<int, int> shownColour_;
  std::vector<std::string> shownList_;
  bool listShown_ = false;
  int shownIcon_ = 0;
};

}  // namespace orlix
