// The program itself, started as a user would start it, on a private X
// display in the test prefix: the configuration dialog is confirmed, the
// notification-area icon comes, the status window opens and (in the build
// over the simulated receiver) reaches the synchronised state with
// satellites and a last clock update; a second start is refused; the
// program quits. Everything is driven from this separate process through
// window messages, the windows are photographed into PNG files, and the
// journal the program wrote is read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/picture.h"
#include "platform/win32/resources/resource_ids.h"

namespace orlix::win32 {
namespace {

using namespace gui;

// The control window receives notification-area events with this message; the tests post it with
// the mouse message in lParam, as the icon's callback delivers it.
constexpr UINT kTrayMessage = WM_USER + 1;
// The port list's control id: the status window has it, while a message box with the same caption
// does not.
constexpr int kPortList = 1810;
constexpr int kMessageBoxText = 0xFFFF;  // the static of a message box

// Turns a Unix path into one on drive Z: by prefixing "Z:" and flipping each slash, so
// "/build/orlix.exe" becomes "Z:\build\orlix.exe".
std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Polls `done` every 100 ms until it holds or `limitMs` has passed. The condition is checked once
// before any sleep, and the unsigned tick subtraction stays right across a tick-count wrap.
bool WaitFor(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > limitMs) return false;
    Sleep(100);
  }
  return true;
}

std::string Text(HWND window) {
  char text[1024] = {};
  DWORD_PTR copied = 0;
  // The timeout with SMTO_ABORTIFHUNG keeps a hung program from blocking the test for more than
  // 2000 ms, and a failure gives an empty text. Texts beyond 1023 characters are cut.
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &copied)) {
    return {};
  }
  return std::string(text, copied);
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The top-level windows of a process with this caption (and dialog class).
std::vector<HWND> WindowsOf(DWORD process, const std::string& caption) {
  // EnumWindows takes a plain function, so the lambda captures nothing and reaches the search
  // state through the LPARAM.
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
        // A match needs the process, the exact caption and the standard dialog class "#32770";
        // other windows with the same caption are skipped.
        if (owner == s->process && s->caption == text && ClassOf(window) == "#32770")
          s->found.push_back(window);
        // Returning TRUE keeps the enumeration going, so every match is collected.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The one visible window of that caption whose dialog has control `id`
// (0: any visible one).
HWND FindShown(DWORD process, const std::string& caption, int id = 0) {
  for (HWND window : WindowsOf(process, caption)) {
    // Hidden dialogs are skipped; the first visible match in enumeration order is returned.
    if (!IsWindowVisible(window)) continue;
    if (id == 0 || GetDlgItem(window, id) != nullptr) return window;
  }
  return nullptr;
}

// The hidden control window: template 119 ("Dialog", OK and Cancel), owned
// by the placeholder dialog made from the same template.
HWND FindControlWindow(DWORD process) {
  // Both windows share the caption and the OK and Cancel buttons; the control window is told apart
  // from the placeholder by being hidden and having an owner.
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
    // The executable is quoted because the installation's directory name holds a space.
    std::string line = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    // CreateProcessA may write into its command line, so it gets the string's own writable buffer
    // rather than a literal.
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
    // Any result other than WAIT_OBJECT_0, whether a timeout or a failed wait, gives -1.
    if (WaitForSingleObject(info_.hProcess, limitMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // A journal that was never written reads as an empty string, so the find checks then fail and
  // print that empty text.
  text << file.rdbuf();
  return text.str();
}

// A directory with a space in its name holding a copy of the program: the
// journal comes next to it, private to the test.
class Installation {
 public:
  Installation(const std::string& name, const std::string& builtExe) {
    directory_ = "C:\\ORLIX test " + name;
    // A directory left from an earlier run makes CreateDirectoryA fail, which is ignored. Deleting
    // the journal and its old copy gives each run a journal of its own.
    CreateDirectoryA(directory_.c_str(), nullptr);
    DeleteFileA(Journal().c_str());
    DeleteFileA((directory_ + "\\ORLIX.old.txt").c_str());
    exe_ = directory_ + "\\orlix.exe";
    // FALSE lets the copy overwrite an executable left from an earlier run.
    copied_ = CopyFileA(WindowsPath(builtExe).c_str(), exe_.c_str(), FALSE) != FALSE;
  }
  bool copied() const { return copied_; }
  const std::string& exe() const { return exe_; }
  std::string Journal() const { return directory_ + "\\ORLIX.txt"; }
  std::string JournalText() const { return ReadFile(Journal()); }

 private:
  std::string directory_;
  std::string exe_;
  bool copied_ = false;
};

void Save(HWND window, const std::string& name) {
  const Picture picture = PhotographSettled(window);
  EXPECT_TRUE(SavePng(picture, name)) << name;
}

// Answers a message box of the process: checks its text, presses `button`.
bool Answer(DWORD process, const std::string& caption, const std::string& textStart, int button,
            const std::string& pictureName) {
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
  // `box` is filled by the polling lambda, so after success it holds the window that was found.
  if (!WaitFor([&] { return (box = find()) != nullptr; }, 20000)) {
    ADD_FAILURE() << "no message box \"" << caption << "\"";
    return false;
  }
  // rfind from position 0 matches only at the start, so the box's text must begin with textStart.
  EXPECT_EQ(Text(GetDlgItem(box, kMessageBoxText)).rfind(textStart, 0), 0u)
      << Text(GetDlgItem(box, kMessageBoxText));
  if (!pictureName.empty()) Save(box, pictureName);
  // Posting WM_COMMAND with the button's id ends the box as a click on that button would, and the
  // post does not wait for the program.
  PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
  return true;
}

// Confirms the configuration dialog as soon as OK is available.
bool Confirm(DWORD process, const std::string& pictureName) {
  HWND dialog = nullptr;
  // Waits up to 30 s for the dialog and for its OK button to be enabled before posting to it.
  if (!WaitFor(
          [&] {
            dialog = FindShown(process, "ORLIX for m410 - Configuration");
            return dialog != nullptr && IsWindowEnabled(GetDlgItem(dialog, IDOK));
          },
          30000)) {
    ADD_FAILURE() << "the configuration dialog did not offer OK";
    return false;
  }
  // The zone line must be filled before the dialog is confirmed.
  EXPECT_FALSE(Text(GetDlgItem(dialog, IDC_CFG_ZONE)).empty());
  if (!pictureName.empty()) Save(dialog, pictureName);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  return true;
}

bool Quit(const Process& program) {
  HWND control = FindControlWindow(program.id());
  if (control == nullptr) {
    ADD_FAILURE() << "no control window";
    return false;
  }
  // The quit command brings up a confirmation box, which Answer finds by caption and text and
  // answers with Yes.
  PostMessageA(control, WM_COMMAND, ID_ACTION_QUIT, 0);
  return Answer(program.id(), "ORLIX for m410", "Do you really want to quit ORLIX for m410?", IDYES,
                "");
}

// Settings preset in the prefix's registry for one test, removed after it.
class PresetSettings {
 public:
  explicit PresetSettings(std::initializer_list<std::pair<const char*, DWORD>> values) {
    // Deleting the whole key first leaves only this test's values.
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
    // sizeof zone counts the terminating zero, which REG_SZ data includes.
    RegSetValueExA(key, "ReferenceTZ", 0, REG_SZ, reinterpret_cast<const BYTE*>(zone), sizeof zone);
    RegCloseKey(key);
  }
  ~PresetSettings() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey); }

  // The value now stored; -1 when there is none.
  static long long Value(const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD accepts only a DWORD, so a missing value or one of another type gives -1.
    // The long long result keeps -1 apart from every DWORD.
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
    // The key is opened, not created, and the destructor deletes only these two values, leaving
    // the rest of the zone information as it was.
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
    // Stops the service, ignoring the result when it is not running, then deletes it. A missing
    // manager or service leaves nothing to do.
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
    // Only whether a handle was obtained is compared; the handle itself was already closed.
    return service != nullptr;
  }
};

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Set once for the suite. Processes started by the tests inherit the environment, so the
  // program's Wine debug output is switched off.
  static void SetUpTestSuite() { SetEnvironmentVariableA("WINEDEBUG", "-all"); }
};

TEST_F(ProgramTest, SimulatedReceiverSynchronizesTheStatusWindow) {
  // This build runs over the simulated receiver; its port list shows "COM3 (USB)".
  Installation installation("simulated", ORLIX_SIMULATED_EXE);
  ASSERT_TRUE(installation.copied());
  Process program(installation.exe(), "");
  ASSERT_TRUE(program.started());

  ASSERT_TRUE(Confirm(program.id(), "configuration_dialog.png"));

  HWND status = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  EXPECT_EQ(Text(GetDlgItem(status, kPortList)), "COM3 (USB)");

  // Synchronised: the green icon, satellites in the list, a clock update.
  RECT iconArea{};
  Picture picture;
  const bool synchronized = WaitFor(
      [&] {
        // Each pass photographs the window and rereads the icon area, the last update and the list
        // count, for up to 90 s.
        picture = PhotographSettled(status, 300);
        iconArea = AreaOf(status, GetDlgItem(status, IDC_STATUS_ICON));
        const std::string update = Text(GetDlgItem(status, IDC_LAST_UPDATE));
        // More than 20 green pixels in the icon area count as the synchronized icon.
        return picture.Count(iconArea, Green) > 20 && update.find("(UTC)") != std::string::npos &&
               SendDlgItemMessageA(status, IDC_SATELLITE_LIST, LB_GETCOUNT, 0, 0) > 0;
      },
      90000);
  // After success a fully settled photograph is taken. The picture is saved either way, so a
  // failure can be looked at.
  if (synchronized) picture = PhotographSettled(status);
  SavePng(picture, "status_window_synchronized.png");
  ASSERT_TRUE(synchronized) << "status icon, last clock update or satellites missing; last update '"
                            << Text(GetDlgItem(status, IDC_LAST_UPDATE)) << "'";
  EXPECT_EQ(picture.Count(iconArea, Red), 0);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(status, IDC_UTC)));
  // 19 characters is the length of "YYYY/MM/DD hh:mm:ss".
  EXPECT_EQ(Text(GetDlgItem(status, IDC_UTC)).size(), 19u);
  EXPECT_FALSE(Text(GetDlgItem(status, IDC_LATITUDE)).empty());
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(status, IDC_ACTIVITY_LAMP)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(status, IDC_CONFIRM_REFERENCE)));
  // Navy titles.
  EXPECT_GT(picture.Count(AreaOf(status, GetDlgItem(status, IDC_CONFIGURATION_GROUP)), Navy), 10);

  // The system menu's W32Time switch reaches the settings and the window.
  PostMessageA(status, WM_SYSCOMMAND, 0x50, 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Text(GetDlgItem(status, IDC_INTERNET)) ==
               "User requires to ignore the W32Time service status";
      },
      10000))
      << Text(GetDlgItem(status, IDC_INTERNET));

  // A second start is refused with the message box; the first goes on.
  {
    // The second process lives in this block, so its destructor ends it if it still runs.
    Process second(installation.exe(), "");
    ASSERT_TRUE(second.started());
    Answer(second.id(), "ORLIX", "There is already a ORLIX instance running.", IDOK,
           "second_instance.png");
    // The refused start ends with code 0 once its box is answered.
    EXPECT_EQ(second.Wait(20000), 0);
  }
  EXPECT_TRUE(program.Running());
  EXPECT_TRUE(IsWindow(status));

  // The notification-area menu and the About box.
  HWND control = FindControlWindow(program.id());
  ASSERT_NE(control, nullptr);
  PostMessageA(control, kTrayMessage, 0, WM_RBUTTONDOWN);
  HWND menu = nullptr;
  if (WaitFor(
          [&] {
            // "#32768" is the class of a shown popup menu; the first one found is taken.
            return (menu = FindWindowA("#32768", nullptr)) != nullptr && IsWindowVisible(menu);
          },
          10000)) {
    Save(menu, "tray_menu.png");
    // Cancel mode on the owner and Escape to the menu close the menu before the About command is
    // posted.
    PostMessageA(control, WM_CANCELMODE, 0, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  } else {
    ADD_FAILURE() << "the notification-area menu did not show";
  }
  PostMessageA(control, WM_COMMAND, ID_ACTION_ABOUT, 0);
  HWND about = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (about = FindShown(program.id(), "About ORLIX for m410...")) != nullptr; },
      10000));
  EXPECT_EQ(Text(GetDlgItem(about, IDC_ABOUT_VERSION)), "ORLIX for m410 - Version 1.7.6");
  Save(about, "about_box.png");
  PostMessageA(about, WM_COMMAND, IDOK, 0);
  // The box counts as closed once it is destroyed or hidden.
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(about) || !IsWindowVisible(about); }, 10000));

  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);

  // The journal is read after the program has ended, so the STOPPED line can already be in the
  // file.
  const std::string journal = installation.JournalText();
  for (const char* line :
       {"ORLIX for m410 STARTED", "The Initial Host Configuration is", "Checking the W32Time",
        "W32Time Service checking DISACTIVATED on user request", "REFRESH Status Icon",
        "ORLIX for m410 Product ", "ORLIX for m410 STOPPED"}) {
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
  }
}

TEST_F(ProgramTest, NoGuiRunShowsOnlyTheIconAndKeepsAMissingPort) {
  // COM77 does not exist: the window offers "(no GNSS)", the setting stays.
  PresetSettings settings({{"COMPort", 77},
                           {"TraceLevel", 3},
                           {"W32Time", 0},
                           {"Bias", static_cast<DWORD>(-60)},
                           {"Daylight", 0},
                           {"NewConfiguration", 0}});
  Installation installation("real", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());
  // With -nogui, neither the configuration dialog nor the status window shows on its own, as the
  // checks after the pause confirm.
  Process program(installation.exe(), "-nogui");
  ASSERT_TRUE(program.started());

  HWND control = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (control = FindControlWindow(program.id())) != nullptr; }, 20000));
  // Allows 1.5 s for any window the program would show by itself; after that, none may be visible.
  Sleep(1500);
  EXPECT_EQ(FindShown(program.id(), "ORLIX for m410 - Configuration"), nullptr);
  EXPECT_EQ(FindShown(program.id(), "ORLIX for m410", kPortList), nullptr);

  // A double click on the icon opens the status window.
  PostMessageA(control, kTrayMessage, 0, WM_LBUTTONDBLCLK);
  HWND status = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  EXPECT_EQ(Text(GetDlgItem(status, kPortList)), "(no GNSS)");
  EXPECT_EQ(Text(GetDlgItem(status, IDC_INTERNET)),
            "User requires to ignore the W32Time service status");
  EXPECT_EQ(Text(GetDlgItem(status, IDC_ZONE)),
            "UTC + 01:00 - Don't adjust clock for daylight saving changes");
  // With no receiver, the value and unit controls, the GNSS group and the last update are all
  // greyed.
  for (int id : {IDC_UTC, IDC_POSITION_UNIT, IDC_ALTITUDE_UNIT, IDC_SPEED_UNIT, IDC_GNSS_GROUP,
                 IDC_LAST_UPDATE})
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(status, id))) << id;
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(status, IDC_ACTIVITY_LAMP)));
  const Picture picture = PhotographSettled(status);
  SavePng(picture, "status_window_no_gnss.png");
  const RECT icon = AreaOf(status, GetDlgItem(status, IDC_STATUS_ICON));
  // The icon area must show red and hold no green pixel.
  EXPECT_GT(picture.Count(icon, Red), 20);
  EXPECT_EQ(picture.Count(icon, Green), 0);

  // Closing the window leaves the program running in the notification area.
  PostMessageA(status, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(status); }, 10000));
  EXPECT_TRUE(program.Running());

  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);
  // The port setting still holds 77 after the run: showing "(no GNSS)" stored no choice.
  EXPECT_EQ(PresetSettings::Value("COMPort"), 77);

  const std::string journal = installation.JournalText();
  // The host zone line appears exactly once in this run.
  EXPECT_EQ(Occurrences(journal, "The Initial Host Configuration is UTC + 01:00"), 1u) << journal;
  for (const char* line :
       {"Thread() started Cur ComPort 77", "Thread() Create DummyDialog x",
        "User requires to ignore the W32Time service status", "ORLIX for m410 STOPPED"})
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
  // The -nogui run never writes the STARTED line.
  EXPECT_EQ(journal.find("ORLIX for m410 STARTED"), std::string::npos);
}

TEST_F(ProgramTest, AnyOtherArgumentOnlyAsksForTheConfiguration) {
  // Only the exact "-nogui" skips the configuration: a trailing space or upper case takes the
  // configuration path, like "-config".
  for (const char* arguments : {"-config", "-nogui ", "-NOGUI"}) {
    SCOPED_TRACE(std::string("arguments '") + arguments + "'");
    // Each pass presets the settings and builds a fresh installation, whose journal is deleted
    // first, so the passes do not share a journal.
    PresetSettings settings({{"COMPort", 77}, {"W32Time", 0}, {"NewConfiguration", 1}});
    Installation installation("arguments", ORLIX_PROGRAM_EXE);
    ASSERT_TRUE(installation.copied());
    Process program(installation.exe(), arguments);
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
          return (dialog = FindShown(program.id(), "ORLIX for m410 - Configuration")) != nullptr;
        },
        20000));
    // Cancelled: the run ends and nothing is written.
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(program.Wait(20000), 0);
    // NewConfiguration keeps 1: the cancelled dialog stored nothing.
    EXPECT_EQ(PresetSettings::Value("NewConfiguration"), 1);
    const std::string journal = installation.JournalText();
    EXPECT_EQ(journal.find("ORLIX for m410 STARTED"), std::string::npos) << journal;
    // The version line is written even though the run ends at the dialog.
    EXPECT_NE(journal.find("ORLIX for m410 Product "), std::string::npos) << journal;
  }
}

TEST_F(ProgramTest, NormalStartStoresTheConfirmedReference) {
  // The host zone gets a bias of -60 with automatic daylight saving disabled, while the stored
  // settings say bias 0 with daylight 1.
  PresetTimeZone zone;
  PresetSettings settings({{"COMPort", 77},
                           {"TraceLevel", 3},
                           {"W32Time", 0},
                           {"Bias", 0},
                           {"Daylight", 1},
                           {"NewConfiguration", 1}});
  Installation installation("normal", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());
  Process program(installation.exe(), "");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(Confirm(program.id(), "configuration_dialog_real.png"));
  HWND status = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  // The zone shown in the dialog is now the reference.
  EXPECT_EQ(PresetSettings::Value("NewConfiguration"), 0);
  // -60 stored as a DWORD reads back as 0xFFFFFFC4. The host bias has replaced the preset 0, and
  // Daylight 1 has become 0.
  EXPECT_EQ(PresetSettings::Value("Bias"), 0xFFFFFFC4);
  EXPECT_EQ(PresetSettings::Value("Daylight"), 0);
  EXPECT_EQ(Text(GetDlgItem(status, IDC_ZONE)),
            "UTC + 01:00 - Don't adjust clock for daylight saving changes");
  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);
  const std::string journal = installation.JournalText();
  EXPECT_NE(journal.find("ORLIX for m410 STARTED"), std::string::npos) << journal;
  // Once as confirmed, once as the reference the supervisor starts from.
  EXPECT_EQ(Occurrences(journal, "The Initial Host Configuration is UTC + 01:00 ("), 2u) << journal;
  EXPECT_EQ(Occurrences(journal, ") Don't adjust clock for daylight saving changes"), 2u)
      << journal;
}

TEST_F(ProgramTest, RemoveWithoutServiceEndsWithoutAWindow) {
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});
  ServiceCleanup cleanup;
  Installation installation("remove", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());
  // -remove asks the program to remove its service; here no service is installed.
  Process program(installation.exe(), "-remove");
  ASSERT_TRUE(program.started());
  // The dispatcher learns that no service manager started the process
  // (Wine takes some seconds to say so).
  EXPECT_EQ(program.Wait(60000), 0);
  EXPECT_TRUE(WindowsOf(program.id(), "ORLIX for m410 - Configuration").empty());
  const std::string journal = installation.JournalText();
  const size_t failed = journal.find("OpenService failed.");
  ASSERT_NE(failed, std::string::npos) << journal;
  // The end line must follow the failure line in the journal.
  EXPECT_NE(journal.find("End of CmdRemoveService.", failed), std::string::npos) << journal;
  // No "Thread() started" line may appear: the remove run ends before it.
  EXPECT_EQ(journal.find("Thread() started"), std::string::npos) << journal;
}

TEST_F(ProgramTest, ServiceStartedByTheManagerRunsUntilStoppedAndIsGone) {
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});
  ServiceCleanup cleanup;
  Installation installation("service", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // The service's command line is the quoted program with -remove. As the journal order below
  // shows, when the manager starts it, it first removes its own service and then runs as the
  // service.
  const std::string command = "\"" + installation.exe() + "\" -remove";
  // The service runs in its own process on demand start with errors ignored; the test starts it
  // right after.
  SC_HANDLE service =
      CreateServiceA(manager, "ORLIX", "ORLIX", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();

  SERVICE_STATUS status{};
  EXPECT_TRUE(WaitFor(
      [&] {
        // Polled until the manager reports the service running, for up to 30 s.
        return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
      },
      30000));
  // The GUI thread runs: the supervisor and the control window work.
  EXPECT_TRUE(WaitFor(
      [&] {
        return installation.JournalText().find("Thread() Create DummyDialog") != std::string::npos;
      },
      30000));

  // This stop control is the one the journal records as "Code x1".
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitFor(
      [&] {
        return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
      },
      30000));
  // A stop through the manager ends with exit code 0.
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // Marked for deletion at the start: gone once stopped and closed.
  EXPECT_TRUE(WaitFor([] { return !ServiceCleanup::Exists(); }, 10000));

  const std::string journal = installation.JournalText();
  // `at` is where the last line was found, and each line is searched from there, so the lines must
  // appear in this order. A missing line leaves `at` where it was, so the later lines are still
  // checked.
  size_t at = 0;
  for (const char* line :
       {"ORLIX for m410 removed.", "End of CmdRemoveService.",
        "service_main:starting service (1 arg)", "Thread() started Cur ComPort 77",
        "service_ctrl:Service control : Code x1 Event x0 Ptr x0", "ORLIX for m410 STOPPED"}) {
    const size_t found = journal.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line << "\n" << journal;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
}  // namespace orlix::win32
