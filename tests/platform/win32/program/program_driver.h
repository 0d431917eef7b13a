// Drives the program from another process on the private X display: finds
// its windows by caption and class, reads their texts, answers its dialogs
// and message boxes, quits it, and presets or cleans what it keeps in the
// prefix (settings, the service). Shared by the program and installer tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/resources/resource_ids.h"
#include "support/picture.h"

namespace orlix::driver {

using namespace gui;

constexpr UINT kTrayMessage = WM_USER + 1;
constexpr int kPortList = 1810;
constexpr int kMessageBoxText = 0xFFFF;  // the static of a message box

inline std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

inline bool WaitFor(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(100);
  }
  return true;
}

inline std::string Text(HWND window) {
  char text[1024] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  return std::string(text, copied);
}

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The top-level windows of a process with this caption (and dialog class).
inline std::vector<HWND> WindowsOf(DWORD process, const std::string& caption) {
  struct Search {
    DWORD process;
    std::string caption;
    std::vector<HWND> found;
  } search{process, caption, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        char text[256] = {};
        GetWindowTextA(window, text, sizeof text);
        if (owner == s->process && s->caption == text && ClassOf(window) == "#32770")
          s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The one visible window of that caption whose dialog has control `id`
// (0: any visible one).
inline HWND FindShown(DWORD process, const std::string& caption, int id = 0) {
  for (HWND window : WindowsOf(process, caption)) {
    if (!IsWindowVisible(window)) continue;
    if (id == 0 || GetDlgItem(window, id) != nullptr) return window;
  }
  return nullptr;
}

// The hidden control window: template 119 ("Dialog", OK and Cancel), owned
// by the placeholder dialog made from the same template.
inline HWND FindControlWindow(DWORD process) {
  for (HWND window : WindowsOf(process, "Dialog"))
    if (!IsWindowVisible(window) && GetDlgItem(window, IDOK) != nullptr &&
        GetDlgItem(window, IDCANCEL) != nullptr && GetWindow(window, GW_OWNER) != nullptr)
      return window;
  return nullptr;
}

class Process {
 public:
  Process(const std::string& exe, const std::string& arguments) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    started_ = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info_) != FALSE;
  }
  ~Process() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      // A failed test must not leave its program behind.
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }
  DWORD id() const { return info_.dwProcessId; }
  bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code once it ended within the time; -1 otherwise.
  long Wait(DWORD limitMs) const {
    if (WaitForSingleObject(info_.hProcess, limitMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void Save(HWND window, const std::string& name) {
  const Picture picture = PhotographSettled(window);
  EXPECT_TRUE(SavePng(picture, name)) << name;
}

// Answers a message box of the process: checks its text, presses `button`.
inline bool Answer(DWORD process, const std::string& caption, const std::string& textStart,
                   int button, const std::string& pictureName) {
  HWND box = nullptr;
  // The status window has the same caption; the box has the button and no
  // port list.
  auto find = [&] {
    for (HWND window : WindowsOf(process, caption))
      if (IsWindowVisible(window) && GetDlgItem(window, kPortList) == nullptr &&
          GetDlgItem(window, button) != nullptr)
        return window;
    return HWND{};
  };
  if (!WaitFor([&] { return (box = find()) != nullptr; }, 20000)) {
    ADD_FAILURE() << "no message box \"" << caption << "\"";
    return false;
  }
  EXPECT_EQ(Text(GetDlgItem(box, kMessageBoxText)).rfind(textStart, 0), 0u)
      << Text(GetDlgItem(box, kMessageBoxText));
  if (!pictureName.empty()) Save(box, pictureName);
  PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
  return true;
}

// Confirms the configuration dialog as soon as OK is available.
inline bool Confirm(DWORD process, const std::string& pictureName) {
  HWND dialog = nullptr;
  if (!WaitFor(
          [&] {
            dialog = FindShown(process, "ORLIX for m410 - Configuration");
            return dialog != nullptr && IsWindowEnabled(GetDlgItem(dialog, IDOK));
          },
          30000)) {
    ADD_FAILURE() << "the configuration dialog did not offer OK";
    return false;
  }
  EXPECT_FALSE(Text(GetDlgItem(dialog, IDC_CFG_ZONE)).empty());
  if (!pictureName.empty()) Save(dialog, pictureName);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  return true;
}

inline bool Quit(const Process& program) {
  HWND control = FindControlWindow(program.id());
  if (control == nullptr) {
    ADD_FAILURE() << "no control window";
    return false;
  }
  PostMessageA(control, WM_COMMAND, ID_ACTION_QUIT, 0);
  return Answer(program.id(), "ORLIX for m410", "Do you really want to quit ORLIX for m410?", IDYES,
                "");
}

// Settings preset in the prefix's registry for one test, removed after it.
class PresetSettings {
 public:
  explicit PresetSettings(std::initializer_list<std::pair<const char*, DWORD>> values) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot preset the settings";
      return;
    }
    for (const auto& [name, value] : values)
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    const char zone[] = "W. Europe Standard Time";
    RegSetValueExA(key, "ReferenceTZ", 0, REG_SZ, reinterpret_cast<const BYTE*>(zone), sizeof zone);
    RegCloseKey(key);
  }
  ~PresetSettings() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey); }

  // The value now stored; -1 when there is none.
  static long long Value(const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
      return -1;
    return value;
  }

 private:
  static constexpr const char* kKey = "SOFTWARE\\Velmor\\ORLIX";
};

// The PC's zone as a Windows installation keeps it (UTC+1, no daylight
// saving); Wine's prefix lacks the active bias. Removed after the test.
class PresetTimeZone {
 public:
  PresetTimeZone() {
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key_);
    const DWORD bias = static_cast<DWORD>(-60);
    const DWORD disabled = 1;
    RegSetValueExA(key_, "ActiveTimeBias", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bias),
                   sizeof bias);
    RegSetValueExA(key_, "DisableAutoDaylightTimeSet", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&disabled), sizeof disabled);
  }
  ~PresetTimeZone() {
    RegDeleteValueA(key_, "ActiveTimeBias");
    RegDeleteValueA(key_, "DisableAutoDaylightTimeSet");
    RegCloseKey(key_);
  }

 private:
  static constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
  HKEY key_ = nullptr;
};

// The service "ORLIX" of the prefix's service manager: none before a test,
// none after it.
class ServiceCleanup {
 public:
  ServiceCleanup() { Remove(); }
  ~ServiceCleanup() { Remove(); }
  static void Remove() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    if (SC_HANDLE service = OpenServiceA(manager, "ORLIX", SERVICE_ALL_ACCESS)) {
      SERVICE_STATUS status{};
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  static bool Exists() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return false;
    SC_HANDLE service = OpenServiceA(manager, "ORLIX", SERVICE_QUERY_STATUS);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
  }
};

}  // namespace orlix::driver
