// The status window's system-menu commands: start (or no longer start) the
// program when a user logs on, switch the W32Time check on or off, the
// options dialog and the About box. Whether the program starts with Windows is the presence of the
// value "ORLIX" under the Run keys, looked up each time the menu opens.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "core/settings/settings.h"

namespace orlix {

inline constexpr const char* kRunKeyPath = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";

// The commands, as the window's system-command handling sees them (below
// the system's own, which start at 0xF000).
inline constexpr UINT kSysCommandAbout = 0x10;
inline constexpr UINT kSysCommandStartWithWindows = 0x20;
inline constexpr UINT kSysCommandDoNotStartWithWindows = 0x30;
inline constexpr UINT kSysCommandCheckW32Time = 0x40;
inline constexpr UINT kSysCommandIgnoreW32Time = 0x50;
inline constexpr UINT kSysCommandOptions = 0x60;

enum class RunRoot { kLocalMachine, kCurrentUser };

// The Run key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER. Results are
// the registry's status codes.
class RunKeyAccess {
 public:
  virtual ~RunKeyAccess() = default;
  // Opens the key with read and write access.
  virtual LONG Open(RunRoot root, HKEY& key) = 0;
  // Whether the value exists (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or another
  // failure); its data is not read.
  virtual LONG QueryValue(HKEY key, const std::string& name) = 0;
  // A REG_SZ value; the stored length counts the terminating zero.
  virtual LONG SetString(HKEY key, const std::string& name, const std::string& data) = 0;
  virtual LONG DeleteValue(HKEY key, const std::string& name) = 0;
  virtual void Close(HKEY key) = 0;
};

class Win32RunKeyAccess : public RunKeyAccess {
 public:
  LONG Open(RunRoot root, HKEY& key) override;
  LONG QueryValue(HKEY key, const std::string& name) override;
  LONG SetString(HKEY key, const std::string& name, const std::string& data) override;
  LONG DeleteValue(HKEY key, const std::string& name) override;
  void Close(HKEY key) override;
};

// One item to append: a separator when `id` is 0.
struct SystemMenuItem {
  UINT id = 0;
  std::string text;
  bool operator==(const SystemMenuItem&) const = default;
};

// Which of the four switchable items are offered; the others are greyed.
struct SystemMenuStates {
  bool startWithWindows = false;
  bool doNotStartWithWindows = false;
  bool checkW32Time = false;
  bool ignoreW32Time = false;
  bool operator==(const SystemMenuStates&) const = default;
};

class StatusSystemMenu {
 public:
  // A string of the program's string table; empty when it has none.
  using StringLoader = std::function<std::string(UINT id)>;

  struct Parts {
    Journal& journal;
    // Read for the items' states; written by the switch alone.
    const Settings& settings;
    RunKeyAccess& runKeys;
    // The program file's full path, as GetModuleFileNameA gives it.
    std::string programPath;
    // Switches the time-service check on (true) or off: the engine's
    // action, which stores, journals and redraws.
    std::function<void(bool check)> setTimeServiceCheck;
    // Opens the About box, or brings the open one to the top.
    // Runs the About box owned by the given window (the status window).
    std::function<void(HWND owner)> showAbout;
    // The string table; by default the instance's, through LoadStringA.
    StringLoader loadString = {};
    // Opens the options dialog owned by the given window, or brings the
    // open one to the top.
    std::function<void(HWND owner)> showOptions = {};
  };

  StatusSystemMenu(HINSTANCE instance, Parts parts);

  // Appends the commands to the window's system menu (once, at the window's
  // initialisation). A window without a system menu is left alone.
  void Extend(HWND window);
  // WM_INITMENUPOPUP: when `popup` is the window's system menu, greys and
  // enables the commands from the Run keys and the W32Time setting.
  void OnInitMenuPopup(HWND window, HMENU popup);
  // WM_SYSCOMMAND: true when the command (masked with 0xFFF0) was one of
  // the six and has been carried out; false leaves it to the window's
  // default handling.
  bool OnSysCommand(HWND window, WPARAM command);

  // The decisions, without a window.
  // The items to append, in order, from the string table.
  std::vector<SystemMenuItem> PlanItems() const;
  // Looks the value up under both Run keys (journalling what it finds) and
  // reads the W32Time setting.
  SystemMenuStates ProbeStates();
  void StartWithWindows();
  void DoNotStartWithWindows();

  static void ApplyStates(HMENU menu, const SystemMenuStates& states);

 private:
  // The Run value's name: the program's name from the string table.
  std::string ValueName() const;

  Parts parts_;
};

}  // namespace orlix
