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

#include "platform/win32/program/program_driver.h"

namespace orlix {
namespace {

using namespace gui;
using namespace driver;

// A directory with a space in its name holding a copy of the program: the
// journal comes next to it, private to the test.
class Installation {
 public:
  // The directory name contains a space and the test name, so each test has its own copy and
  // journal. The journal and ORLIX.old.txt are deleted first so a test reads only what its own run
  // wrote.
  Installation(const std::string& name, const std::string& builtExe) {
    directory_ = "C:\\ORLIX test " + name;
    // If the directory already exists this call fails, and the failure is ignored.
    CreateDirectoryA(directory_.c_str(), nullptr);
    DeleteFileA(Journal().c_str());
    DeleteFileA((directory_ + "\\ORLIX.old.txt").c_str());
    exe_ = directory_ + "\\orlix.exe";
    // builtExe is a Unix path turned into a Z: drive path. FALSE lets the copy overwrite an
    // executable left by an earlier run.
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

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa". An empty part counts text.size() + 1.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ProgramTest : public ::testing::Test {
 protected:
  // Set once for the suite. Each started program inherits it, because Process passes no
  // environment of its own.
  static void SetUpTestSuite() { SetEnvironmentVariableA("WINEDEBUG", "-all"); }
};

TEST_F(ProgramTest, SimulatedReceiverSynchronizesTheStatusWindow) {
  Installation installation("simulated", ORLIX_SIMULATED_EXE);
  ASSERT_TRUE(installation.copied());
  Process program(installation.exe(), "");
  ASSERT_TRUE(program.started());

  ASSERT_TRUE(Confirm(program.id(), "configuration_dialog.png"));

  HWND status = nullptr;
  // The port list tells the status window apart from message boxes that share its caption.
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  EXPECT_EQ(Text(GetDlgItem(status, kPortList)), "COM3 (USB)");

  // Synchronised: the green icon, satellites in the list, a clock update.
  RECT iconArea{};
  Picture picture;
  const bool synchronized = WaitFor(
      [&] {
        // Each poll takes a fresh photograph and recomputes the icon area. The sync needs more
        // than 20 green pixels in the icon, "(UTC)" in the last update and at least one satellite,
        // all within 90 s.
        picture = PhotographSettled(status, 300);
        iconArea = AreaOf(status, GetDlgItem(status, IDC_STATUS_ICON));
        const std::string update = Text(GetDlgItem(status, IDC_LAST_UPDATE));
        return picture.Count(iconArea, Green) > 20 && update.find("(UTC)") != std::string::npos &&
               SendDlgItemMessageA(status, IDC_SATELLITE_LIST, LB_GETCOUNT, 0, 0) > 0;
      },
      90000);
  // On success the picture is retaken with the default settling. On failure the last polled
  // picture is saved for diagnosis before the assertion ends the test.
  if (synchronized) picture = PhotographSettled(status);
  SavePng(picture, "status_window_synchronized.png");
  ASSERT_TRUE(synchronized) << "status icon, last clock update or satellites missing; last update '"
                            << Text(GetDlgItem(status, IDC_LAST_UPDATE)) << "'";
  // A synchronised icon has no red pixels at all.
  EXPECT_EQ(picture.Count(iconArea, Red), 0);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(status, IDC_UTC)));
  // The UTC field must be exactly 19 characters long.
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
    // The inner scope's Process destructor terminates the second instance if it is still running,
    // for example when Answer found no box.
    Process second(installation.exe(), "");
    ASSERT_TRUE(second.started());
    // Answer's result is not asserted; the exit code checks the outcome instead, and Wait gives -1
    // if the process has not ended within 20 s.
    Answer(second.id(), "ORLIX", "There is already a ORLIX instance running.", IDOK,
           "second_instance.png");
    EXPECT_EQ(second.Wait(20000), 0);
  }
  EXPECT_TRUE(program.Running());
  // The status window of the first instance must have survived the second start.
  EXPECT_TRUE(IsWindow(status));

  // The notification-area menu and the About box.
  HWND control = FindControlWindow(program.id());
  ASSERT_NE(control, nullptr);
  // This imitates the notification icon's callback, which carries the mouse message in lParam.
  PostMessageA(control, kTrayMessage, 0, WM_RBUTTONDOWN);
  HWND menu = nullptr;
  if (WaitFor(
          [&] {
            // "#32768" is the class of Windows popup menus; the menu must also be visible.
            return (menu = FindWindowA("#32768", nullptr)) != nullptr && IsWindowVisible(menu);
          },
          10000)) {
    Save(menu, "tray_menu.png");
    // Both messages are posted to dismiss the menu, so it does not stay open and block the About
    // command that follows.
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
  // The About box may be destroyed or only hidden; either counts as closed.
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(about) || !IsWindowVisible(about); }, 10000));

  // Quit posts the quit command and answers the confirmation box with Yes.
  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);

  const std::string journal = installation.JournalText();
  // Each line only has to appear somewhere in the journal; their order is not checked here.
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
  Process program(installation.exe(), "-nogui");
  ASSERT_TRUE(program.started());

  HWND control = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (control = FindControlWindow(program.id())) != nullptr; }, 20000));
  // The control window shows the program is up. The pause gives a dialog time to appear, so the
  // absence checks below mean something.
  Sleep(1500);
  EXPECT_EQ(FindShown(program.id(), "ORLIX for m410 - Configuration"), nullptr);
  EXPECT_EQ(FindShown(program.id(), "ORLIX for m410", kPortList), nullptr);

  // A double click on the icon opens the status window.
  PostMessageA(control, kTrayMessage, 0, WM_LBUTTONDBLCLK);
  HWND status = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] { return (status = FindShown(program.id(), "ORLIX for m410", kPortList)) != nullptr; },
      20000));
  // COM77 is not present, so the window shows "(no GNSS)".
  EXPECT_EQ(Text(GetDlgItem(status, kPortList)), "(no GNSS)");
  EXPECT_EQ(Text(GetDlgItem(status, IDC_INTERNET)),
            "User requires to ignore the W32Time service status");
  EXPECT_EQ(Text(GetDlgItem(status, IDC_ZONE)),
            "UTC + 01:00 - Don't adjust clock for daylight saving changes");
  // Without a receiver, every measurement control is disabled.
  for (int id : {IDC_UTC, IDC_POSITION_UNIT, IDC_ALTITUDE_UNIT, IDC_SPEED_UNIT, IDC_GNSS_GROUP,
                 IDC_LAST_UPDATE})
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(status, id))) << id;
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(status, IDC_ACTIVITY_LAMP)));
  const Picture picture = PhotographSettled(status);
  SavePng(picture, "status_window_no_gnss.png");
  const RECT icon = AreaOf(status, GetDlgItem(status, IDC_STATUS_ICON));
  // More than 20 red pixels and no green ones: the icon shows the unsynchronised state.
  EXPECT_GT(picture.Count(icon, Red), 20);
  EXPECT_EQ(picture.Count(icon, Green), 0);

  // Closing the window leaves the program running in the notification area.
  PostMessageA(status, WM_COMMAND, IDCANCEL, 0);
  // Cancel destroys the status window; the program keeps running.
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(status); }, 10000));
  EXPECT_TRUE(program.Running());

  ASSERT_TRUE(Quit(program));
  EXPECT_EQ(program.Wait(30000), 0);
  // The missing port is kept in the settings, not replaced.
  EXPECT_EQ(PresetSettings::Value("COMPort"), 77);

  const std::string journal = installation.JournalText();
  // The zone is journalled exactly once in a -nogui run.
  EXPECT_EQ(Occurrences(journal, "The Initial Host Configuration is UTC + 01:00"), 1u) << journal;
  for (const char* line :
       {"Thread() started Cur ComPort 77", "Thread() Create DummyDialog x",
        "User requires to ignore the W32Time service status", "ORLIX for m410 STOPPED"})
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\n" << journal;
  // A -nogui run does not write the STARTED line.
  EXPECT_EQ(journal.find("ORLIX for m410 STARTED"), std::string::npos);
}

TEST_F(ProgramTest, AnyOtherArgumentOnlyAsksForTheConfiguration) {
  // "-nogui " with a trailing space and "-NOGUI" are both treated as other arguments, which shows
  // the match is exact and case-sensitive.
  for (const char* arguments : {"-config", "-nogui ", "-NOGUI"}) {
    SCOPED_TRACE(std::string("arguments '") + arguments + "'");
    // Each iteration creates and destroys its own settings and installation, so the registry is
    // reset and the journal deleted between iterations.
    PresetSettings settings({{"COMPort", 77}, {"W32Time", 0}, {"NewConfiguration", 1}});
    Installation installation("arguments", ORLIX_PROGRAM_EXE);
    ASSERT_TRUE(installation.copied());
    // started() is not asserted here; a failed start shows up as the dialog wait timing out.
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
    // NewConfiguration is still 1, so cancelling stored nothing.
    EXPECT_EQ(PresetSettings::Value("NewConfiguration"), 1);
    const std::string journal = installation.JournalText();
    EXPECT_EQ(journal.find("ORLIX for m410 STARTED"), std::string::npos) << journal;
    // The Product line is written even though the run never reaches STARTED.
    EXPECT_NE(journal.find("ORLIX for m410 Product "), std::string::npos) << journal;
  }
}

TEST_F(ProgramTest, NormalStartStoresTheConfirmedReference) {
  // The PC's zone is UTC+1 with no daylight saving. The preset reference (Bias 0, Daylight 1)
  // differs from it, so confirming must replace the reference.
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
  // 0xFFFFFFC4 is -60 held in an unsigned 32-bit value, the same bias that PresetTimeZone writes.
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
  // The daylight text follows the bias in both journal lines.
  EXPECT_EQ(Occurrences(journal, ") Don't adjust clock for daylight saving changes"), 2u)
      << journal;
}

TEST_F(ProgramTest, RemoveWithoutServiceEndsWithoutAWindow) {
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});
  ServiceCleanup cleanup;
  Installation installation("remove", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());
  Process program(installation.exe(), "-remove");
  ASSERT_TRUE(program.started());
  // The dispatcher learns that no service manager started the process
  // (Wine takes some seconds to say so).
  EXPECT_EQ(program.Wait(60000), 0);
  // No configuration dialog is ever made in this run.
  EXPECT_TRUE(WindowsOf(program.id(), "ORLIX for m410 - Configuration").empty());
  const std::string journal = installation.JournalText();
  const size_t failed = journal.find("OpenService failed.");
  ASSERT_NE(failed, std::string::npos) << journal;
  // The search starts at the failure's position, so "End of CmdRemoveService." must come after
  // "OpenService failed.".
  EXPECT_NE(journal.find("End of CmdRemoveService.", failed), std::string::npos) << journal;
  // The worker thread never starts.
  EXPECT_EQ(journal.find("Thread() started"), std::string::npos) << journal;
}

TEST_F(ProgramTest, ServiceStartedByTheManagerRunsUntilStoppedAndIsGone) {
  PresetSettings settings({{"COMPort", 77}, {"TraceLevel", 3}, {"W32Time", 0}});
  ServiceCleanup cleanup;
  Installation installation("service", ORLIX_PROGRAM_EXE);
  ASSERT_TRUE(installation.copied());

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  // The path is quoted because the installation directory contains a space.
  const std::string command = "\"" + installation.exe() + "\" -remove";
  // A demand-start service in its own process, run with the same -remove argument as the previous
  // test, but started here by the service manager.
  SC_HANDLE service =
      CreateServiceA(manager, "ORLIX", "ORLIX", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();

  SERVICE_STATUS status{};
  EXPECT_TRUE(WaitFor(
      [&] {
        return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
      },
      30000));
  // The GUI thread runs: the supervisor and the control window work.
  EXPECT_TRUE(WaitFor(
      [&] {
        // The journal is read again on each poll until the control window has been made.
        return installation.JournalText().find("Thread() Create DummyDialog") != std::string::npos;
      },
      30000));

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitFor(
      [&] {
        return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
      },
      30000));
  // The service reports a clean stop.
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  CloseServiceHandle(service);
  // Closing both handles lets the service, already marked for deletion, disappear.
  CloseServiceHandle(manager);
  // Marked for deletion at the start: gone once stopped and closed.
  EXPECT_TRUE(WaitFor([] { return !ServiceCleanup::Exists(); }, 10000));

  const std::string journal = installation.JournalText();
  size_t at = 0;
  for (const char* line :
       {"ORLIX for m410 removed.", "End of CmdRemoveService.",
        "service_main:starting service (1 arg)", "Thread() started Cur ComPort 77",
        "service_ctrl:Service control : Code x1 Event x0 Ptr x0", "ORLIX for m410 STOPPED"}) {
    // Each line is searched from where the previous line was found, so the lines must appear in
    // this order. Because at is set to the match start, a repeated line could match the same spot
    // twice.
    const size_t found = journal.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line << "\n" << journal;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
}  // namespace orlix
