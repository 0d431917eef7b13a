// The program's windows on a real (virtual) display: each one is shown,
// photographed into a PNG file in the working directory, and checked by the
// colours that its state implies, besides its texts and its behaviour.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <algorithm>
#include "core/app/engine_test_access.h"
#include "core/app/version.h"
#include "core/hostconfig/host_configuration.h"
#include "core/settings/document_registry.h"
#include "platform/sim/memory_journal_storage.h"
#include "platform/sim/sim_time_config_source.h"
#include "platform/sim/simulation.h"
#include "platform/sim/virtual_clock.h"
#include "platform/win32/resources/resource_ids.h"
#include "platform/win32/ui/about_dialog.h"
#include "platform/win32/ui/configuration_dialog.h"
#include "platform/win32/ui/control_window.h"
#include "platform/win32/ui/options_dialog.h"
#include "platform/win32/ui/status_window.h"
#include "platform/win32/ui/system_menu.h"
#include "platform/win32/ui/version_resource.h"
#include "support/picture.h"

namespace orlix {
namespace {

using namespace gui;

// The running executable's own handle: the strings, menus, icons, dialog templates and version
// block that these tests read are linked into it.
HINSTANCE Module() {
  return GetModuleHandleA(nullptr);
}

// A step run from inside a nested message loop (a modal dialog or a menu):
// polled by a thread timer until it says it is finished.
class NestedStep {
 public:
  // Registers itself as the one current step, since the static timer callback gets no object. A
  // thread timer (no window) posts WM_TIMER every 100 ms to whichever message loop runs on this
  // thread, including a modal dialog's or a menu's. Only one step may live at a time, because a
  // second would replace current_.
  explicit NestedStep(std::function<bool()> step) : step_(std::move(step)) {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, 100, &NestedStep::OnTimer);
  }
  // Kills the timer and clears current_, so a tick still queued after destruction finds nothing to
  // run.
  ~NestedStep() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  bool finished() const { return finished_; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    // The step may itself send a message that opens another nested loop, which dispatches further
    // ticks while it runs. running_ keeps those ticks from re-entering it, and finished_ stops
    // polling once it has returned true.
    if (current_ == nullptr || current_->finished_ || current_->running_) return;
    current_->running_ = true;
    // A step returns false to be polled again on the next tick, for example while the window it
    // waits for is not yet visible.
    current_->finished_ = current_->step_();
    current_->running_ = false;
  }
  static inline NestedStep* current_ = nullptr;
  std::function<bool()> step_;
  UINT_PTR timer_ = 0;
  bool finished_ = false;
  bool running_ = false;
};

// ---------------------------------------------------------------- the engine's side

class Engine {
 public:
  Engine() {
    // Each journal entry becomes "level message", for example "2 REFRESH Status Icon ...", and is
    // kept until TakeLines.
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
    // A bias of -60 minutes with daylight saving on; with the Windows sign convention (UTC = local
    // + bias) the configuration dialog shows it as "UTC + 01:00".
    source.SetZone(-60, 1, "Romance Standard Time");
  }
  std::vector<std::string> TakeLines() {
    // Swapping empties the buffer, so each check sees only the entries logged since the previous
    // call.
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }

  Settings settings;
  sim::VirtualClock clock;
  sim::MemoryJournalStorage storage;
  // Members are built in declaration order, and the journal takes storage, clock and settings
  // declared above it. Moving a member below its users hands an unbuilt object to their
  // constructors.
  Journal journal{storage, clock, settings.TraceLevel, settings.JournalMaxSize};
  MemoryRegistry registry;
  SharedTimeConfiguration reference;
  // Shared by the settings store and the configuration check below, which both take it by
  // reference.
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store{registry, journal, settings, reference, newConfiguration};
  HostConfiguration host;
  sim::SimTimeConfigSource source;
  NoHostConfigObserver observer;
  // Declared after every object it is given, for the same ordering reason as the journal and the
  // store.
  HostConfigurationCheck check{source, journal, settings, store, newConfiguration, host, observer};
  std::vector<std::string> lines;
};

// ---------------------------------------------------------------- resources

TEST(Resources, StringsMenuAndVersionBlock) {
  char text[256];
  const struct {
    int id;
    const char* text;
  } strings[] = {
      {2, "ORLIX"},
      {3, "Firmware: "},
      {4, "ORLIX for m410 - Version 1.7.6"},
      {6,
       "There is already a ORLIX instance running. Only once instance of this software is allowed "
       "to be started."},
      {7, "About..."},
      {8, "Start ORLIX for m410 with Windows"},
      {9, "Do not start ORLIX for m410 with Windows"},
      {10, "Ignore the configuration of the w32Time service (not recommended)"},
      {11, "Check the w32Time service (default)"},
      {12, "Options..."},
  };
  for (const auto& s : strings) {
    // LoadStringA returns the number of characters copied and 0 for a missing id; the id is
    // streamed so a failure names the string.
    ASSERT_GT(LoadStringA(Module(), s.id, text, sizeof text), 0) << s.id;
    EXPECT_STREQ(text, s.text);
  }

  HMENU menu = LoadMenuA(Module(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  ASSERT_NE(menu, nullptr);
  // Position 0 of the menu bar is the caption of the one popup, read by position because it has no
  // command id.
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "Action");
  HMENU popup = GetSubMenu(menu, 0);
  // Five items: four commands and one separator.
  ASSERT_EQ(GetMenuItemCount(popup), 5);
  const struct {
    UINT id;
    const char* text;
  } items[] = {{40001, "Open ORLIX for m410 ..."},
               {40004, "Options ..."},
               {40002, "Quit ..."},
               {40003, "About ..."}};
  for (size_t i = 0; i < std::size(items); ++i) {
    GetMenuStringA(popup, items[i].id, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, items[i].text);
    // In this order, with the separator before the last.
    EXPECT_EQ(GetMenuItemID(popup, static_cast<int>(i < 3 ? i : i + 1)), items[i].id);
  }
  EXPECT_EQ(GetMenuItemID(popup, 3), 0u);  // the separator
  DestroyMenu(menu);

  // Icons 111 to 115 at four sizes each, 20 loads in all. LoadImage returns null when an icon
  // resource is missing.
  for (int icon = 111; icon <= 115; ++icon) {
    for (int size : {16, 32, 48, 256}) {
      EXPECT_NE(LoadImageA(Module(), MAKEINTRESOURCEA(icon), IMAGE_ICON, size, size, 0), nullptr)
          << icon << " at " << size;
    }
  }

  VersionMap map;
  ASSERT_TRUE(LoadVersionInfo(map, nullptr, 0, 0));
  EXPECT_EQ(VersionValue(map, "FixedFileVersion"), "1,7,6,88");
  EXPECT_EQ(VersionValue(map, "FixedProductVersion"), "1,7,0,6");
  EXPECT_EQ(VersionValue(map, "FileVersion"), version::kFileVersion);
  EXPECT_EQ(VersionValue(map, "ProductVersion"), version::kProductVersion);
  EXPECT_EQ(VersionValue(map, "ProductName"), version::kProductName);
  EXPECT_EQ(VersionValue(map, "FileDescription"), "ORLIX for m410");
  EXPECT_EQ(VersionValue(map, "InternalName"), "ORLIX for m410");
  EXPECT_EQ(VersionValue(map, "OriginalFilename"), "ORLIX.exe");
  EXPECT_EQ(VersionValue(map, "Comments"), "m410 preferred - NMEA");
  EXPECT_EQ(VersionValue(map, "SpecialBuild"), "w32Time changes");
  // These two are checked only for being present and non-empty.
  EXPECT_NE(VersionValue(map, "CompanyName"), "");
  EXPECT_NE(VersionValue(map, "LegalCopyright"), "");
  EXPECT_EQ(VersionValue(map, "PrivateBuild"), "");
  EXPECT_EQ("ORLIX for m410 Product " + VersionJournalText(map),
            "ORLIX for m410 Product ORLIX for m410 Version 1.7.6.88 Product 1.7.0.6");
}

// The status window's template, made into a window: every control shows
// inside the window, the ones the code shows, hides, fills or greys sit
// where they should, and the GNSS part starts greyed.
TEST(Resources, StatusWindowTemplate) {
  struct Shell : Dialog {
    // A bare Dialog on the status template: no program code fills or hides anything, so the checks
    // below are on the template alone.
    explicit Shell(HINSTANCE instance) : Dialog(instance, IDD_STATUS_WINDOW) {}
    // TRUE only for WM_INITDIALOG, letting the dialog manager set the first focus; every other
    // message gets default handling.
    INT_PTR OnMessage(UINT message, WPARAM, LPARAM) override { return message == WM_INITDIALOG; }
  } shell(Module());
  // Created but not yet shown; it is shown only before the photograph.
  HWND window = shell.CreateModeless(nullptr);
  ASSERT_NE(window, nullptr);
  char text[256];
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ(text, "ORLIX for m410");
  // Turns dialog units into pixels by the window's own font, as the dialog manager did when it
  // laid out the template.
  const auto pixels = [window](RECT units) {
    MapDialogRect(window, &units);
    return units;
  };
  const auto placeOf = [window](HWND control) {
    RECT actual;
    GetWindowRect(control, &actual);
    // Two points, so both corners of the screen rectangle move into the window's client
    // coordinates.
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&actual), 2);
    return actual;
  };

  // Every control inside the window, shown but for the confirmation
  // button; those in the GNSS part (the information and feature groups)
  // greyed but for the activity lamp.
  const RECT gnssParts[] = {placeOf(GetDlgItem(window, 1786)), placeOf(GetDlgItem(window, 1802))};
  // A control counts as inside when its whole rectangle lies within one of the groups. The group
  // boxes themselves qualify, since each contains itself, so they are expected greyed too.
  const auto inGnssPart = [&gnssParts](const RECT& place) {
    for (const RECT& part : gnssParts) {
      if (place.left >= part.left && place.top >= part.top && place.right <= part.right &&
          place.bottom <= part.bottom) {
        return true;
      }
    }
    return false;
  };
  RECT client;
  GetClientRect(window, &client);
  int controls = 0;
  for (HWND control = GetWindow(window, GW_CHILD); control != nullptr;
       control = GetWindow(control, GW_HWNDNEXT)) {
    const int id = GetDlgCtrlID(control);
    SCOPED_TRACE(id);
    ++controls;
    const RECT place = placeOf(control);
    EXPECT_GE(place.left, client.left);
    EXPECT_GE(place.top, client.top);
    EXPECT_LE(place.right, client.right);
    EXPECT_LE(place.bottom, client.bottom);
    // The WS_VISIBLE style bit is read rather than IsWindowVisible, which reports false for every
    // child while the dialog itself is hidden. Only the confirmation button, 1028, lacks the bit.
    EXPECT_EQ((GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0, id != 1028);
    // Enabled exactly when outside the GNSS groups, or when it is the activity lamp 1784.
    EXPECT_EQ(IsWindowEnabled(control) != FALSE, !inGnssPart(place) || id == 1784);
  }
  // Keeps the loop from passing with no child windows at all.
  EXPECT_GT(controls, 0);

  const struct {
    int id;
    // Holds a position and a size, not two corners, although it is a RECT.
    RECT units;  // x, y, width, height
    const char* text;
  } placed[] = {
      {2, {154, 344, 50, 14}, "Close"},
      {1810, {122, 33, 84, 46}, nullptr},  // the port list
      {1010, {83, 53, 176, 10}, ""},       // the zone
      {1020, {83, 65, 176, 10}, ""},       // the Internet time state
      {1022, {114, 76, 101, 10}, "2011/06/06 21:12:12"},
      {1028,
       {241, 122, 105, 39},
       "The Time Configuration has changed. Click here to confirm the new reference "
       "configuration."},
      {1786, {6, 188, 346, 124}, "Information provided by the GNSS Unit"},
      {1793, {15, 219, 112, 87}, nullptr},  // the satellites
      {1790, {255, 269, 88, 12}, ""},       // UTC
      {1791, {255, 287, 88, 12}, ""},       // local time
      {1784, {12, 327, 8, 8}, ""},          // the activity lamp
      {1001, {26, 327, 321, 9}, ""},        // the receiver's feature line
  };
  for (const auto& c : placed) {
    SCOPED_TRACE(c.id);
    HWND control = GetDlgItem(window, c.id);
    ASSERT_NE(control, nullptr);
    // The dialog manager converts places and sizes each on its own.
    const RECT place = pixels(RECT{c.units.left, c.units.top, 0, 0});
    const RECT size = pixels(RECT{0, 0, c.units.right, c.units.bottom});
    const RECT actual = placeOf(control);
    EXPECT_EQ(actual.left, place.left);
    EXPECT_EQ(actual.top, place.top);
    EXPECT_EQ(actual.right - actual.left, size.right);
    // A drop-down list takes the height of its edit field, a list box a
    // whole number of lines.
    if (c.id != 1810 && c.id != 1793) {
      EXPECT_EQ(actual.bottom - actual.top, size.bottom);
    }
    // A null text means the control's text is not compared.
    if (c.text != nullptr) {
      GetWindowTextA(control, text, sizeof text);
      EXPECT_STREQ(text, c.text);
    }
  }
  // The legend's second line holds a typographic apostrophe.
  wchar_t wide[256];
  HWND legend = nullptr;
  // Each FindWindowExW call starts after the previous match, walking all Static children. A find
  // result of 0 means the text begins with the phrase; if none matches, the loop ends with null
  // and the assertion below fails.
  while ((legend = FindWindowExW(window, legend, L"Static", nullptr)) != nullptr) {
    // Read as wide text so the comparison with the U+2019 apostrophe does not depend on the ANSI
    // code page.
    GetWindowTextW(legend, wide, 256);
    if (std::wstring(wide).find(L"Waiting for GNSS") == 0) break;
  }
  ASSERT_NE(legend, nullptr);
  EXPECT_EQ(std::wstring(wide),
            L"Waiting for GNSS synchronization or the accuracy of 1 millisecond can\u2019t be "
            L"guaranteed.");
  ShowWindow(window, SW_SHOW);
  const Picture picture = Photograph(window);
  EXPECT_TRUE(SavePng(picture, "status-window-template.png"));
  // The legend's icons: green, amber, red and grey discs.
  const auto colourOf = [&](int id, const std::function<bool(int, int, int)>& test) {
    return picture.Count(AreaOf(window, GetDlgItem(window, id)), test);
  };
  // Green: strong green with little red or blue.
  EXPECT_GT(colourOf(1783, [](int r, int g, int b) { return g > 130 && r < 80 && b < 100; }), 40);
  // Amber: red above 200 with a middle green.
  EXPECT_GT(
      colourOf(1785, [](int r, int g, int b) { return r > 200 && g > 130 && g < 190 && b < 60; }),
      40);
  // Red: red above 170 with green and blue under 80.
  EXPECT_GT(colourOf(1809, [](int r, int g, int b) { return r > 170 && g < 80 && b < 80; }), 40);
  EXPECT_GT(colourOf(1804,
                     [](int r, int g, int b) {
                       // Grey: a middle level from 110 to 160, with green and blue each within 5
                       // of red.
                       return r > 110 && r < 160 && std::abs(r - g) < 6 && std::abs(r - b) < 6;
                     }),
            40);
  shell.End(IDCANCEL);
}

// ---------------------------------------------------------------- configuration dialog

TEST(ConfigurationDialog, ShowsTheZoneAndTheServiceInTheirColours) {
  // Each case pairs the service state and the W32Time setting with the text and colour the
  // Internet time line must show; the file name also labels the trace.
  const struct {
    uint32_t service;
    uint8_t w32Time;
    const char* internetText;
    bool red;
    const char* file;
  } cases[] = {
      {servicestate::kRunning, 1, "Automatic synchronization. ORLIX for m410 is disabled", true,
       "configuration-internet-time.png"},
      {servicestate::kStopped, 1, "No synchronization with an Internet time server.", false,
       "configuration.png"},
      {servicestate::kRunning, 0, "User requires to ignore the W32Time service status", true,
       "configuration-w32time-ignored.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh engine per case, so one case's settings, host configuration and journal do not carry
    // over.
    Engine engine;
    engine.source.SetServiceState(c.service);
    engine.settings.W32Time = c.w32Time;
    CConfiguration dialog(Module(), engine.check, engine.settings, engine.journal, engine.host);
    HWND window = dialog.CreateModeless(nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    // The dialog reads the zone and the service on its first timer tick, so before it OK is greyed
    // and the zone empty.
    EXPECT_FALSE(dialog.ItemEnabled(IDOK));  // nothing is read before the first tick
    EXPECT_EQ(dialog.ItemText(IDC_CFG_ZONE), "");
    // Pumps this thread's messages until OK is enabled; the assertion ends the case if that never
    // happens.
    ASSERT_TRUE(PumpUntil([&] { return dialog.ItemEnabled(IDOK); }));

    char caption[128];
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "ORLIX for m410 - Configuration");
    EXPECT_EQ(dialog.ItemText(IDC_CFG_ZONE), "UTC + 01:00");
    EXPECT_EQ(dialog.ItemText(IDC_CFG_DAYLIGHT),
              "Automatically adjust clock for daylight saving changes");
    EXPECT_EQ(dialog.ItemText(IDC_CFG_INTERNET), c.internetText);

    const Picture picture = Photograph(window);
    EXPECT_TRUE(SavePng(picture, c.file));
    const RECT internet = AreaOf(window, dialog.Item(IDC_CFG_INTERNET));
    const RECT zone = AreaOf(window, dialog.Item(IDC_CFG_ZONE));
    RECT groupCaption = AreaOf(window, dialog.Item(IDC_CFG_GROUP));
    // Only the caption strip, the top 16 pixels of the group box, is searched for navy, away from
    // the controls inside it.
    groupCaption.bottom = groupCaption.top + 16;
    EXPECT_GT(picture.Count(groupCaption, Navy), 15);  // the bold navy caption
    EXPECT_GT(picture.Count(zone, Dark), 15);
    EXPECT_EQ(picture.Count(zone, Red), 0);
    // Internet time text is red for a running service, whether W32Time is checked or ignored
    // (first and third cases), and navy when the service is stopped.
    if (c.red) {
      EXPECT_GT(picture.Count(internet, Red), 15);
      EXPECT_EQ(picture.Count(internet, Navy), 0);
    } else {
      EXPECT_GT(picture.Count(internet, Navy), 15);
      EXPECT_EQ(picture.Count(internet, Red), 0);
    }
    const RECT warning = AreaOf(window, dialog.Item(IDC_CFG_INTERNET_WARNING));
    // The warning is red only for a running service with W32Time nonzero, the first case. With the
    // service ignored (third case), the Internet line is red but the warning stays navy.
    EXPECT_GT(picture.Count(warning, c.service == servicestate::kRunning && c.w32Time ? Red : Navy),
              15);

    // OK stores the zone shown.
    SendMessageA(window, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(dialog.Window(), nullptr);
    // The host configuration now holds what SetZone gave the simulated source.
    EXPECT_EQ(engine.host.Get().bias, -60);
    EXPECT_EQ(engine.host.Get().daylight, 1);
    EXPECT_STREQ(engine.host.Get().zoneName, "Romance Standard Time");
  }
}

TEST(ConfigurationDialog, UnreadableZoneIsRedAndOkStaysGreyed) {
  Engine engine;
  // The zone read is made to fail, so the dialog never has a zone to store.
  engine.source.FailZone(2);
  CConfiguration dialog(Module(), engine.check, engine.settings, engine.journal, engine.host);
  HWND window = dialog.CreateModeless(nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);
  // Waits for any zone text, since the failure text replaces the empty one on the first tick.
  ASSERT_TRUE(PumpUntil([&] { return !dialog.ItemText(IDC_CFG_ZONE).empty(); }));
  EXPECT_EQ(dialog.ItemText(IDC_CFG_ZONE), "Read TimeZone configuration failed");
  EXPECT_FALSE(dialog.ItemEnabled(IDOK));
  const Picture picture = Photograph(window);
  EXPECT_TRUE(SavePng(picture, "configuration-zone-failed.png"));
  EXPECT_GT(picture.Count(AreaOf(window, dialog.Item(IDC_CFG_ZONE)), Red), 15);
  // The Enter key does not get past a greyed OK; Escape cancels and stores nothing.
  SendMessageA(window, WM_COMMAND, IDOK, 0);
  // OK is greyed and the dialog stays open, even though the command came by message and not by a
  // click.
  EXPECT_NE(dialog.Window(), nullptr);
  SendMessageA(window, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(dialog.Window(), nullptr);
  // -1, not the simulated -60, shows that Cancel stored no zone.
  EXPECT_EQ(engine.host.Get().bias, -1);
}

// ---------------------------------------------------------------- control window

class Presenter : public StatusWindowPresenter {
 public:
  std::function<void()> whileOpen;
  int runs = 0;
  int icons = 0;
  bool enabled = false;
  int hides = 0;
  int redraws = 0;
  HWND window = nullptr;

  // Stands in for a modal loop: it counts the call and runs whileOpen in its place, so a test can
  // act while "the window is open".
  void RunModal() override {
    ++runs;
    if (whileOpen) whileOpen();
  }
  // Null means no status window is open; tests set it to pretend one is.
  HWND Window() override { return window; }
  void HideConfirmButton() override { ++hides; }
  void ShowTimeConfiguration() override { ++redraws; }
  // Counts only calls with a real icon and keeps the last GNSS flag.
  void ShowStatusIcon(HICON icon, bool gnssEnabled) override {
    if (icon != nullptr) ++icons;
    enabled = gnssEnabled;
  }
  // Clearing the window lets the quit test see the status window was destroyed before the remove
  // and stop callbacks ran.
  void DestroyForQuit() override { window = nullptr; }
};

class ControlWindowTest : public ::testing::Test {
 protected:
  ControlWindow::Parts MakeParts() {
    // The remove and stop callbacks only record their names. The message-box callback records
    // "caption: text", checks it is a warning with Yes and No, and returns answer, so no real box
    // appears.
    return ControlWindow::Parts{gnssState,
                                engine.host.internetTimeState,
                                engine.journal,
                                statusWindowLock,
                                presenter,
                                about,
                                true,
                                [this] { calls.push_back("remove service"); },
                                [this] { calls.push_back("stop"); },
                                [this](const char* text, const char* caption, UINT type) {
                                  calls.push_back(std::string(caption) + ": " + text);
                                  EXPECT_EQ(type, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
                                  return answer;
                                },
                                {}};
  }

  Engine engine;
  // The engine's GNSS state as the control window reads it, written by the tests: 0, 1 and 2 log
  // as "Not found", "Synchronized" and "Got time (no synchro)".
  std::atomic<int> gnssState{0};
  std::mutex statusWindowLock;
  Presenter presenter;
  CAboutDlg about{Module()};
  std::vector<std::string> calls;
  // No by default, so a quit request declines unless a test changes it.
  int answer = IDNO;
};

TEST_F(ControlWindowTest, IconFollowsTheStateThroughPostedMessages) {
  engine.host.internetTimeState = 0;
  ControlWindow control(Module(), MakeParts());
  HWND window = control.Create();
  ASSERT_NE(window, nullptr);
  // The control window stays hidden with a zero-size frame.
  EXPECT_FALSE(IsWindowVisible(window));
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.right - frame.left, 0);
  EXPECT_EQ(frame.bottom - frame.top, 0);
  // Template 119: caption "Dialog", an OK and a Cancel button.
  char caption[32] = {};
  GetWindowTextA(window, caption, sizeof caption);
  EXPECT_STREQ(caption, "Dialog");
  EXPECT_NE(GetDlgItem(window, IDOK), nullptr);
  EXPECT_NE(GetDlgItem(window, IDCANCEL), nullptr);
  EXPECT_EQ(control.controlWindow(), window);
  // Creating the control window does not run the presenter's status window.
  EXPECT_EQ(presenter.runs, 0);  // no status window in a run without one
  // Create logs one refresh with state 0.
  EXPECT_EQ(engine.TakeLines(),
            std::vector<std::string>{"2 REFRESH Status Icon GNSS State Not found Action ~Modify"});
  // Printed rather than checked: the notification area may not accept icons on every display the
  // test runs on.
  std::printf("notification area took the icon: %s\n",
              control.LastTrayCallSucceeded() ? "yes" : "no");

  // The engine's threads post; nothing waits for this thread.
  Win32ControlWindowLink link;
  link.Attach(window);
  presenter.window = window;  // a status window is open
  gnssState = 1;
  // Posting does not block, so the thread ends at once. The three messages wait in this thread's
  // queue until PumpUntil dispatches them.
  std::thread([&link] {
    link.PostRefreshIcon();
    link.PostTimeConfigurationChanged();
    link.PostShowTimeConfiguration();
  }).join();
  // Messages posted by one thread arrive in order, so once the last one has redrawn the
  // configuration, the other two have been handled as well.
  ASSERT_TRUE(PumpUntil([&] { return presenter.redraws == 1; }));
  EXPECT_EQ(presenter.hides, 1);
  EXPECT_EQ(engine.TakeLines(), std::vector<std::string>{
                                    "2 REFRESH Status Icon GNSS State Synchronized Action Modify"});
  // With a status window open, the refresh also hands it the icon, and GNSS state 1 marks it
  // enabled.
  EXPECT_EQ(presenter.icons, 1);
  EXPECT_TRUE(presenter.enabled);

  // Losing synchronisation is held back over four refresh requests.
  gnssState = 2;
  // State 2 is logged only on the fifth request: each of the first four leaves the journal
  // untouched, and SendMessage handles each request before returning.
  for (int i = 0; i < 4; ++i) {
    SendMessageA(window, kRefreshIconMessage, 0, 0);
    EXPECT_TRUE(engine.TakeLines().empty());
  }
  SendMessageA(window, kRefreshIconMessage, 0, 0);
  EXPECT_EQ(engine.TakeLines(),
            std::vector<std::string>{
                "2 REFRESH Status Icon GNSS State Got time (no synchro) Action Modify"});

  // A refresh from another thread (a user logging on, in service mode) hands
  // the status window's icon over by message.
  gnssState = 0;
  // Called from another thread, so it may not touch the window directly.
  std::thread([&] { EXPECT_EQ(control.RefreshStatusIcon(false, window, false), 0); }).join();
  // Right after the join, one icon has reached the presenter.
  EXPECT_EQ(presenter.icons, 2);
  // The second icon arrives only when this thread pumps the message the other thread left for it.
  ASSERT_TRUE(PumpUntil([&] { return presenter.icons == 3; }));
  // State 0 greys the GNSS part.
  EXPECT_FALSE(presenter.enabled);

  // The taskbar's re-creation adds the icon anew without a class change.
  SendMessageA(window, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  EXPECT_TRUE(engine.TakeLines().size() == 1);  // the off-thread change above only
  control.RefreshStatusIcon(false, window, true);
  control.End(0);
}

TEST_F(ControlWindowTest, MenuAboutBoxAndQuit) {
  ControlWindow control(Module(), MakeParts());
  HWND window = control.Create();
  ASSERT_NE(window, nullptr);

  // The notification-area menu, photographed while it is open.
  bool menuChecked = false;
  {
    // "#32768" is the system's popup-menu window class. The step waits until the menu is visible,
    // then photographs it.
    NestedStep step([&] {
      HWND menu = FindWindowA("#32768", nullptr);
      if (menu == nullptr || !IsWindowVisible(menu)) return false;
      const Picture picture = Photograph(menu);
      EXPECT_TRUE(SavePng(picture, "tray-menu.png"));
      EXPECT_GT(picture.width, 60);
      EXPECT_GT(picture.height, 40);
      // More than 100 dark pixels over the whole menu.
      EXPECT_GT(picture.Count(picture.Whole(), Dark), 100);  // three lines of text
      menuChecked = true;
      // Closing the menu ends its tracking loop, so the SendMessage below can return.
      EndMenu();
      return true;
    });
    // A right-button press on the tray icon opens the menu. SendMessage returns only after the
    // step has closed it, and the block's end kills the timer before the next step starts.
    SendMessageA(window, kTrayMessage, kTrayIconId, WM_RBUTTONDOWN);
  }
  EXPECT_TRUE(menuChecked);

  // About from the menu; a second request while it is open brings it to the
  // top instead of opening another.
  bool aboutChecked = false;
  {
    NestedStep step([&] {
      HWND box = about.Window();
      if (box == nullptr || !IsWindowVisible(box)) return false;
      char caption[128];
      GetWindowTextA(box, caption, sizeof caption);
      EXPECT_STREQ(caption, "About ORLIX for m410...");
      EXPECT_EQ(about.ItemText(IDC_ABOUT_VERSION), "ORLIX for m410 - Version 1.7.6");
      SendMessageA(window, WM_COMMAND, ID_ACTION_ABOUT, 0);  // returns at once
      int boxes = 0;
      // Counts top-level windows with the About caption, expecting the second request not to have
      // made another.
      for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, nullptr, caption)) != nullptr;) ++boxes;
      EXPECT_EQ(boxes, 1);
      const Picture picture = Photograph(box);
      EXPECT_TRUE(SavePng(picture, "about.png"));
      // The icon's area in dialog units, made into client pixels.
      RECT icon{24, 10, 44, 30};
      MapDialogRect(box, &icon);
      RECT client{0, 0, 0, 0};
      MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 1);
      RECT frame;
      GetWindowRect(box, &frame);
      // Shifts the area by the client origin's offset inside the window frame, so it matches the
      // photograph's coordinates.
      OffsetRect(&icon, client.left - frame.left, client.top - frame.top);
      EXPECT_GT(picture.Count(icon, Blue), 100);  // the application icon's disc
      EXPECT_GT(picture.Count(AreaOf(box, about.Item(IDC_ABOUT_VERSION)), Dark), 30);
      aboutChecked = true;
      // OK closes the box and ends its modal loop, which lets the About command below return.
      SendMessageA(box, WM_COMMAND, IDOK, 0);
      return true;
    });
    SendMessageA(window, kTrayMessage, kTrayIconId, WM_MOUSEMOVE);  // ignored
    SendMessageA(window, WM_COMMAND, ID_ACTION_ABOUT, 0);
  }
  EXPECT_TRUE(aboutChecked);
  // The box reports no window once it has closed.
  EXPECT_EQ(about.Window(), nullptr);

  // A double click opens the status window; another one while it is open
  // does not open a second.
  presenter.whileOpen = [&] {
    presenter.window = window;
    SendMessageA(window, kTrayMessage, kTrayIconId, WM_LBUTTONDBLCLK);
  };
  SendMessageA(window, kTrayMessage, kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_EQ(presenter.runs, 1);

  // Quit asks first; No leaves everything running.
  const std::string question =
      "ORLIX for m410: Do you really want to quit ORLIX for m410?\n(Your PC will lose the GNSS "
      "synchronization)";
  // With answer No, only the question is asked and the status window stays.
  SendMessageA(window, WM_COMMAND, ID_ACTION_QUIT, 0);
  EXPECT_EQ(calls, std::vector<std::string>{question});
  EXPECT_NE(presenter.window, nullptr);
  calls.clear();
  answer = IDYES;
  // Yes: the question, then remove service, then stop, in that order.
  SendMessageA(window, WM_COMMAND, ID_ACTION_QUIT, 0);
  EXPECT_EQ(calls, (std::vector<std::string>{question, "remove service", "stop"}));
  EXPECT_EQ(presenter.window, nullptr);  // the status window went first

  // 0x402 hides the window.
  ShowWindow(window, SW_SHOW);
  // Sent after showing the window, so a hidden window afterwards is this message's doing.
  SendMessageA(window, kHideMessage, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  control.RefreshStatusIcon(false, window, true);
  control.End(0);
}

// ---------------------------------------------------------------- status window

// The ports the test machine offers, changed by the test.
class ListedPorts : public PortEnumerator {
 public:
  // Always reports success with the test's current list, so a test changes ports to make a port
  // vanish or return.
  bool ListSerialComm(std::vector<SerialCommValue>& values) override {
    values = ports;
    return true;
  }
  // Two ports by default: COM3, the configured one, and COM5.
  std::vector<SerialCommValue> ports{{"\\Device\\Serial0", "COM3"}, {"\\Device\\VCP0", "COM5"}};
};

class StatusWindowTest : public ::testing::Test {
 protected:
  // The program-starting callback records the application and the command line and reports
  // success, so no process is started.
  StatusWindowTest()
      : simulation(Config()),
        window(Module(),
               CMainWindow::Parts{simulation.engine,
                                  queue,
                                  statusWindowLock,
                                  ports,
                                  {},
                                  false,
                                  {},
                                  [this](const std::string& application, const std::string& line) {
                                    startedPrograms.push_back(application);
                                    started.push_back(line);
                                    return true;
                                  }}) {
    // Unlike Engine, this tap keeps the message without its level, so tests can compare exact
    // journal lines.
    EngineTestAccess::journal(simulation.engine).SetTap([this](unsigned, std::string_view message) {
      lines.emplace_back(message);
    });
  }
  static sim::SimulationConfig Config() {
    sim::SimulationConfig config;
    config.statusQueue = true;
    // COM port 3 and trace level 3; the status queue is turned on so the window can report it is
    // open.
    config.settings =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
        "\"COMPort\"=dword:00000003\n"
        "\"TraceLevel\"=dword:00000003\n";
    return config;
  }
  // Runs the window modally; `step` is called from its message loop until
  // it says it is finished, then the window is closed.
  void WhileOpen(const std::function<bool(HWND)>& step) {
    // Window() is null until RunModal has created the window. After the step succeeds, IDCANCEL is
    // posted rather than sent, so the step returns before the window is destroyed.
    NestedStep nested([&] {
      HWND self = window.Window();
      if (self == nullptr) return false;
      if (!step(self)) return false;
      PostMessageA(self, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
    // Blocks in the window's own loop; finished() afterwards confirms the step completed and did
    // not end some other way.
    window.RunModal();
    EXPECT_TRUE(nested.finished());
  }
  std::string ComboText(HWND self) {
    char text[64] = {};
    GetDlgItemTextA(self, 1810, text, sizeof text);
    return text;
  }
  void Choose(HWND self, int index) {
    // CB_SETCURSEL alone does not notify the parent, so the CBN_SELCHANGE a user's choice would
    // send is sent by hand.
    SendDlgItemMessageA(self, 1810, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(self, WM_COMMAND, MAKEWPARAM(1810, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(self, 1810)));
  }

  sim::Simulation simulation;
  // Initialised after simulation because it is declared after it; it refers to the engine's status
  // queue.
  StatusQueue& queue = EngineTestAccess::statusQueue(simulation.engine);
  std::mutex statusWindowLock;
  ListedPorts ports;
  std::vector<std::string> started;
  std::vector<std::string> startedPrograms;
  std::vector<std::string> lines;
  // Declared last: its constructor takes queue, statusWindowLock and ports, all built before it.
  CMainWindow window;
};

TEST_F(StatusWindowTest, PortChoiceClosesTheLinkAndStoresTheSetting) {
  // Loads the registry text into the settings, so port 3 is current before the window opens.
  EngineTestAccess::settingsStore(simulation.engine).ReadSettings();
  WhileOpen([&](HWND self) {
    EXPECT_EQ(ComboText(self), "COM3");
    // Three entries: "(no GNSS)" at index 0, then COM3 and COM5.
    EXPECT_EQ(SendDlgItemMessageA(self, 1810, CB_GETCOUNT, 0, 0), 3);
    EXPECT_TRUE(queue.WindowOpen());
    lines.clear();
    Choose(self, 1);  // the port in use: nothing at all
    EXPECT_TRUE(lines.empty());
    Choose(self, 2);
    // Choosing index 2 (COM5) stores port 5 and asks for the link to be reset.
    EXPECT_EQ(EngineTestAccess::settings(simulation.engine).COMPort.load(), 5);
    EXPECT_TRUE(EngineTestAccess::link(simulation.engine).status.linkResetRequest.load());
    Choose(self, 0);  // "(no GNSS)": the port closes, no reopening is asked for
    EngineTestAccess::link(simulation.engine).status.linkResetRequest = false;
    EXPECT_EQ(EngineTestAccess::settings(simulation.engine).COMPort.load(), 0);
    EXPECT_FALSE(EngineTestAccess::link(simulation.engine).status.linkResetRequest.load());
    return true;
  });
  EXPECT_FALSE(queue.WindowOpen());
  // The journal tap recorded both changes, 3 to 5 and then 5 to 0.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Changing COM port from 3 to 5"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Changing COM port from 5 to 0"), lines.end());
  const std::string stored = simulation.registry.Text();
  // The last choice, "(no GNSS)", is what reached the simulated registry.
  EXPECT_NE(stored.find("\"COMPort\"=dword:00000000"), std::string::npos) << stored;
}

TEST_F(StatusWindowTest, MissingPortShowsNoGnssAndKeepsTheSetting) {
  EngineTestAccess::settingsStore(simulation.engine).ReadSettings();
  // Only COM1 remains, so the configured COM3 is not in the list.
  ports.ports = {{"\\Device\\Serial0", "COM1"}};
  WhileOpen([&](HWND self) {
    // A configured port that is absent shows "(no GNSS)" and opens no port, which is why the
    // supervisor reports 0.
    EXPECT_EQ(ComboText(self), "(no GNSS)");
    EXPECT_EQ(EngineTestAccess::supervisor(simulation.engine).currentPortNumber.load(), 0);
    // The port comes back: a refresh does not choose it by itself.
    ports.ports.push_back({"\\Device\\Serial1", "COM3"});
    lines.clear();
    SendMessageA(self, WM_COMMAND, IDC_REFRESH_PORTS, 0);
    // After the refresh: "(no GNSS)", COM1 and COM3.
    EXPECT_EQ(SendDlgItemMessageA(self, 1810, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(ComboText(self), "(no GNSS)");
    EXPECT_EQ(lines, std::vector<std::string>{"--> Resetting GNSS parameters"});
    return true;
  });
  // The absent port did not overwrite the stored choice: it is still 3.
  EXPECT_EQ(EngineTestAccess::settings(simulation.engine).COMPort.load(), 3);
}

TEST_F(StatusWindowTest, JournalOpensInNotepadWithTheQuotedPath) {
  WhileOpen([&](HWND self) {
    // Asks for the journal, then returns true so the window closes.
    SendMessageA(self, WM_COMMAND, IDC_VIEW_JOURNAL, 0);
    return true;
  });
  ASSERT_EQ(started.size(), 1u);
  // The path is quoted so a directory name with spaces stays one argument.
  EXPECT_EQ(started[0],
            "notepad \"" + EngineTestAccess::journal(simulation.engine).JournalPath() + "\"");
  // The program file is named in full, in the system directory: never looked
  // up along the search path of an elevated process.
  char system[MAX_PATH];
  // Returns the length without the terminating null, and 0 on failure.
  const UINT length = GetSystemDirectoryA(system, sizeof system);
  ASSERT_GT(length, 0u);
  ASSERT_EQ(startedPrograms.size(), 1u);
  EXPECT_EQ(startedPrograms[0], std::string(system, length) + "\\notepad.exe");
  // The named program must exist on this machine.
  EXPECT_NE(GetFileAttributesA(startedPrograms[0].c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------- options dialog

// One row as the user sees it: the label with its mnemonic, the value, the
// unit and the range beside it.
struct ShownRow {
  const char* label;
  const char* value;  // a check box: "1" or "0"
  const char* unit;
  const char* range;  // nullptr: not looked at
};

class OptionsDialogTest : public ::testing::Test {
 protected:
  OptionsDialogTest()
      : simulation(Config()),
        dialog(Module(),
               OptionsDialog::Parts{simulation.engine.settings(),
                                    [this](const OptionValues& values) {
                                      return simulation.engine.ApplyOptions(values);
                                    },
                                    [this] { return serviceRunning; },
                                    [this](const char* text, const char* caption, UINT type) {
                                      boxes.push_back(std::string(caption) + ": " + text);
                                      boxTypes.push_back(type);
                                      return IDOK;
                                    }}) {
    // Reads the registry into the settings, so the dialog opens on the preset values.
    store().ReadSettings();
  }
  // Every value away from its default, so that each shown value is the
  // setting's and not the control's empty state.
  static sim::SimulationConfig Config() {
    sim::SimulationConfig config;
    config.settings =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
        "\"COMPort\"=dword:00000003\n"
        "\"PPSEdge\"=dword:00000001\n"
        "\"PPSaccuracy\"=dword:000009c4\n"
        "\"PPSrebound\"=dword:00004e20\n"
        "\"PPSOffset\"=dword:fffffc18\n"
        "\"Discipline\"=dword:00000001\n"
        "\"PPSCapture\"=dword:00000001\n"
        "\"PowerLatency\"=dword:00000001\n"
        "\"ReceiverProtocol\"=dword:00000001\n"
        "\"NmeaCompat\"=dword:00000001\n"
        "\"TraceLevel\"=dword:00000003\n"
        "\"JournalMaxSize\"=dword:00000800\n"
        "\"Broadcast\"=\"true\"\n"
        "\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n"
        "\"NtpShmUnit\"=dword:00000002\n"
        "\"FeedAndSet\"=dword:00000000\n"
        "\"MetricsFile\"=\"C:\\\\ProgramData\\\\ORLIX\\\\orlix.prom\"\n";
    return config;
  }
  SettingsStore& store() { return EngineTestAccess::settingsStore(simulation.engine); }
  const Settings& settings() { return simulation.engine.settings(); }
  uint32_t Stored(const char* name) {
    uint32_t value = 0xDEAD;
    store().ReadRegistryDword(kSettingsKey, name, value);
    return value;
  }
  // The row of a setting, by its label.
  size_t RowOf(std::string_view label) {
    for (size_t i = 0; i < dialog.Rows().size(); ++i)
      if (dialog.Rows()[i]->label == label) return i;
    // Records a failure but returns row 0 so the test can go on.
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  HWND Value(size_t row) {
    return dialog.Item(OptionsDialog::ControlId(row, OptionsDialog::RowPart::kValue));
  }
  // Sets the text directly, without key events; used only on edit boxes.
  void Type(size_t row, const char* text) { SetWindowTextA(Value(row), text); }
  // Runs the dialog modally; `step` is called from its message loop until
  // it says it is finished (it ends the dialog itself, or leaves it to the
  // keys it posted).
  INT_PTR WhileOpen(const std::function<bool(HWND)>& step, HWND owner = nullptr) {
    // The dialog must also be visible before the step runs. Unlike the status window's helper,
    // this one posts nothing: the step ends the dialog itself.
    NestedStep nested([&] {
      HWND self = dialog.Window();
      if (self == nullptr || !IsWindowVisible(self)) return false;
      return step(self);
    });
    const INT_PTR result = dialog.RunModal(owner);
    EXPECT_TRUE(nested.finished());
    return result;
  }
  // A key as the keyboard gives it, to the control with the focus.
  static void Press(UINT key) {
    HWND focus = GetFocus();
    // Posted, not sent, so the keys go through the dialog's message loop, where Tab, Enter and
    // Escape take their dialog meaning. lParam 1 is a repeat count of 1.
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    // 0xC0000001 sets bits 30 and 31 (key was down, being released) with a repeat count of 1, as a
    // real key release does.
    PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
  }

  sim::Simulation simulation;
  bool serviceRunning = false;
  std::vector<std::string> boxes;
  std::vector<UINT> boxTypes;
  // Declared last, so simulation and the fields its lambdas read exist before it is built.
  OptionsDialog dialog;
};

// Checks every row against what the user must see, in order.
void ExpectRows(const OptionsDialog& dialog, const std::vector<ShownRow>& expected) {
  using Part = OptionsDialog::RowPart;
  // A different row count stops the check before any row is indexed.
  ASSERT_EQ(dialog.Rows().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(dialog.ItemText(OptionsDialog::ControlId(i, Part::kLabel)), expected[i].label);
    EXPECT_EQ(dialog.ValueText(i), expected[i].value);
    EXPECT_EQ(dialog.ItemText(OptionsDialog::ControlId(i, Part::kUnit)), expected[i].unit);
    if (expected[i].range != nullptr) {
      EXPECT_EQ(dialog.ItemText(OptionsDialog::ControlId(i, Part::kRange)), expected[i].range);
    }
    // Every row must have a non-empty hint and a visible value control.
    EXPECT_FALSE(dialog.ItemText(OptionsDialog::ControlId(i, Part::kHint)).empty());
    EXPECT_TRUE(IsWindowVisible(dialog.Item(OptionsDialog::ControlId(i, Part::kValue))));
  }
}

const std::vector<ShownRow>& PresetRows() {
  // Built once and shared by both checks in the tray test. Labels keep their & mnemonics. PPSEdge
  // 1 shows as "falling" and ReceiverProtocol 1 as "NMEA"; the journal rows' ranges are not
  // compared.
  static const std::vector<ShownRow> rows = {
      {"Pulse &edge", "falling", "", "(rising, falling, both or auto)"},
      {"Pulse &accuracy", "2500", "us", "(1 to 100000 us)"},
      {"Pulse &rebound", "20000", "us", "(0 to 400000 us)"},
      {"Pulse &offset", "-1000", "ns", "(-100000000 to 100000000 ns)"},
      {"&Steer the clock's rate", "1", "", "(off or on)"},
      {"Pulse captured by poll&ing", "1", "", "(off or on)"},
      {"&Keep the CPU awake", "1", "", "(off or on)"},
      {"Receiver &protocol", "NMEA", "", "(auto, NMEA or TSIP)"},
      {"Older &NMEA forms", "1", "", "(off or on)"},
      {"&Journal detail", "3", "", nullptr},
      {"Journal si&ze", "2048", "KiB", nullptr},
      {"&Broadcast the time", "1", "", "(off or on)"},
      {"&chronyd socket", "/run/chrony.orlix.sock", "", ""},
      {"NTP shared &memory unit", "2", "", "(-1 to 3)"},
      {"&Feed and set", "0", "", "(off or on)"},
      {"Me&trics file", "C:\\ProgramData\\ORLIX\\orlix.prom", "", ""},
  };
  return rows;
}

TEST_F(OptionsDialogTest, OpensFromTheTrayMenuAndTheSystemMenuWithEveryValue) {
  std::atomic<int> gnssState{0};
  std::atomic<int> internetTimeState{0};
  std::mutex statusWindowLock;
  NoStatusWindowPresenter presenter;
  CAboutDlg about(Module());
  // The last part gives the control window this dialog to open; the other callbacks are left
  // empty.
  ControlWindow control(Module(), ControlWindow::Parts{gnssState,
                                                       internetTimeState,
                                                       EngineTestAccess::journal(simulation.engine),
                                                       statusWindowLock,
                                                       presenter,
                                                       about,
                                                       true,
                                                       {},
                                                       {},
                                                       {},
                                                       {},
                                                       &dialog});
  HWND controlWindow = control.Create();
  ASSERT_NE(controlWindow, nullptr);
  // The registry's text before anything opens, so the end of the test can show that opening and
  // cancelling wrote nothing.
  const std::string storedBefore = simulation.registry.Text();

  // From the tray menu's command.
  bool fromTray = false;
  {
    NestedStep step([&] {
      HWND self = dialog.Window();
      if (self == nullptr || !IsWindowVisible(self)) return false;
      char caption[128];
      GetWindowTextA(self, caption, sizeof caption);
      EXPECT_STREQ(caption, "ORLIX for m410 - Options");
      ExpectRows(dialog, PresetRows());
      // No service runs: no word of it.
      EXPECT_FALSE(IsWindowVisible(dialog.Item(IDC_OPT_SERVICE)));
      // The first value has the focus; Enter is OK.
      EXPECT_EQ(GetFocus(), Value(0));
      // DM_GETDEFID carries the default button's id in the low word; the high word holds a flag.
      EXPECT_EQ(LOWORD(SendMessageA(self, DM_GETDEFID, 0, 0)), IDOK);
      // Every control inside the window.
      RECT client;
      GetClientRect(self, &client);
      for (HWND child = GetWindow(self, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        // Hidden children, such as the service note here, are skipped.
        if (!IsWindowVisible(child)) continue;
        SCOPED_TRACE(GetDlgCtrlID(child));
        RECT actual;
        GetWindowRect(child, &actual);
        MapWindowPoints(nullptr, self, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_GE(actual.left, client.left);
        EXPECT_GE(actual.top, client.top);
        EXPECT_LE(actual.right, client.right);
        EXPECT_LE(actual.bottom, client.bottom);
      }
      // A second request brings this one to the top: one dialog.
      SendMessageA(controlWindow, WM_COMMAND, ID_ACTION_OPTIONS, 0);
      int open = 0;
      // Counts top-level windows with the Options caption.
      for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, nullptr, caption)) != nullptr;) ++open;
      EXPECT_EQ(open, 1);
      const Picture picture = PhotographSettled(self);
      EXPECT_TRUE(SavePng(picture, "options.png"));
      EXPECT_GT(
          picture.Count(
              AreaOf(self, dialog.Item(OptionsDialog::ControlId(1, OptionsDialog::RowPart::kHint))),
              Dark),
          30);
      fromTray = true;
      // Posted, so the step returns before the dialog ends.
      PostMessageA(self, WM_COMMAND, IDCANCEL, 0);
      return true;
    });
    SendMessageA(controlWindow, WM_COMMAND, ID_ACTION_OPTIONS, 0);
  }
  EXPECT_TRUE(fromTray);
  EXPECT_EQ(dialog.Window(), nullptr);

  // From the status window's system menu, owned by that window; a running
  // service is named.
  serviceRunning = true;
  struct Shell : Dialog {
    Shell(HINSTANCE instance, StatusSystemMenu& menu)
        : Dialog(instance, IDD_STATUS_WINDOW), menu_(menu) {}
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM) override {
      if (message == WM_INITDIALOG) return TRUE;
      // When the menu handles the system command, DWLP_MSGRESULT 0 and TRUE tell the dialog
      // manager it was processed; otherwise FALSE leaves moving and closing to the default
      // handling.
      if (message == WM_SYSCOMMAND && menu_.OnSysCommand(Window(), wParam)) {
        SetWindowLongPtrA(Window(), DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    }
    StatusSystemMenu& menu_;
  };
  Win32RunKeyAccess runKeys;
  StatusSystemMenu::Parts menuParts{
      EngineTestAccess::journal(simulation.engine), settings(), runKeys, "C:\\orlix.exe", {}, {}};
  // Forwards to the control window with the status window as owner, which the step checks below.
  menuParts.showOptions = [&control](HWND owner) { control.ShowOptions(owner); };
  StatusSystemMenu menu(Module(), menuParts);
  Shell shell(Module(), menu);
  HWND statusWindow = shell.CreateModeless(nullptr);
  ASSERT_NE(statusWindow, nullptr);
  ShowWindow(statusWindow, SW_SHOW);
  // Adds the Options item to the status window's system menu, read back just below.
  menu.Extend(statusWindow);
  char item[64] = {};
  GetMenuStringA(GetSystemMenu(statusWindow, FALSE), kSysCommandOptions, item, sizeof item,
                 MF_BYCOMMAND);
  EXPECT_STREQ(item, "Options...");
  bool fromSystemMenu = false;
  {
    NestedStep step([&] {
      HWND self = dialog.Window();
      if (self == nullptr || !IsWindowVisible(self)) return false;
      EXPECT_EQ(GetWindow(self, GW_OWNER), statusWindow);
      ExpectRows(dialog, PresetRows());
      EXPECT_TRUE(IsWindowVisible(dialog.Item(IDC_OPT_SERVICE)));
      EXPECT_EQ(dialog.ItemText(IDC_OPT_SERVICE),
                "The ORLIX service runs on this PC: it takes these settings as soon as OK writes "
                "them.");
      EXPECT_TRUE(SavePng(PhotographSettled(self), "options-service-running.png"));
      fromSystemMenu = true;
      // Escape posted to the focused control cancels the dialog.
      Press(VK_ESCAPE);
      return true;
    });
    // Sent straight to the status window; it returns once the step has closed the dialog.
    SendMessageA(statusWindow, WM_SYSCOMMAND, kSysCommandOptions, 0);
  }
  EXPECT_TRUE(fromSystemMenu);
  EXPECT_EQ(dialog.Window(), nullptr);
  shell.End(IDCANCEL);
  // Opening and closing wrote nothing.
  EXPECT_EQ(simulation.registry.Text(), storedBefore);
  EXPECT_TRUE(boxes.empty());
  control.End(0);
}

TEST_F(OptionsDialogTest, AValueOutOfItsRangeIsRefusedBeforeAnythingIsWritten) {
  const struct {
    const char* label;
    const char* typed;
    const char* message;
  } cases[] = {
      {"Pulse &accuracy", "0", "Pulse accuracy: a whole number from 1 to 100000 us"},
      {"Pulse &accuracy", "100001", "Pulse accuracy: a whole number from 1 to 100000 us"},
      {"Pulse &rebound", "-5", "Pulse rebound: a whole number from 0 to 400000 us"},
      {"Pulse &offset", "1.5", "Pulse offset: a whole number from -100000000 to 100000000 ns"},
      {"NTP shared &memory unit", "4", "NTP shared memory unit: a whole number from -1 to 3"},
      {"&Journal detail", "lots", nullptr},
      {"&chronyd socket", "chrony.sock",
       "chronyd socket: takes an absolute path of at most 107 bytes, or nothing"},
  };
  const std::string storedBefore = simulation.registry.Text();
  const OptionValues before = CurrentOptions(settings());
  const INT_PTR result = WhileOpen([&](HWND self) {
    // A valid change in an earlier row is not written either.
    SendMessageA(Value(RowOf("Pulse &edge")), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("rising"));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " " + c.typed);
      const size_t row = RowOf(c.label);
      // Kept so the row is put back after its case, leaving only one bad row at each OK.
      const std::string good = dialog.ValueText(row);
      Type(row, c.typed);
      boxes.clear();
      boxTypes.clear();
      SendMessageA(self, WM_COMMAND, IDOK, 0);
      EXPECT_EQ(boxes.size(), 1u);
      // Skips indexing boxes[0] when no box or several boxes came.
      if (boxes.size() != 1) continue;
      if (c.message != nullptr) {
        EXPECT_EQ(boxes[0], std::string("ORLIX for m410 - Options: ") + c.message);
      }
      // The message names the refused option.
      EXPECT_NE(boxes[0].find(OptionName(*dialog.Rows()[row])), std::string::npos);
      EXPECT_EQ(boxTypes[0], static_cast<UINT>(MB_OK | MB_ICONWARNING));
      // Still open, the refused value in focus, nothing written.
      EXPECT_EQ(dialog.Window(), self);
      // The refused value gets the focus so the user can correct it.
      EXPECT_EQ(GetFocus(), Value(row));
      EXPECT_EQ(simulation.registry.Text(), storedBefore);
      EXPECT_EQ(CurrentOptions(settings()), before);
      Type(row, good.c_str());
    }
    // Posted Cancel ends the dialog; result is IDCANCEL.
    PostMessageA(self, WM_COMMAND, IDCANCEL, 0);
    return true;
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(simulation.registry.Text(), storedBefore);
  EXPECT_EQ(Stored("PPSEdge"), 1u);
}

TEST_F(OptionsDialogTest, OkWritesTheValuesAndSaysWhenEachTakesEffect) {
  const INT_PTR result = WhileOpen([&](HWND self) {
    SendMessageA(Value(RowOf("Pulse &edge")), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("rising"));
    // Spaces around the number are accepted: 1500 is stored.
    Type(RowOf("Pulse &offset"), " 1500 ");
    SendMessageA(Value(RowOf("Receiver &protocol")), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("TSIP"));
    Type(RowOf("&Journal detail"), "2");
    // Unchecks the Broadcast check box directly.
    SendMessageA(Value(RowOf("&Broadcast the time")), BM_SETCHECK, BST_UNCHECKED, 0);
    // An empty socket path is allowed.
    Type(RowOf("&chronyd socket"), "");
    // Enter in an edit box is OK.
    SetFocus(Value(RowOf("Journal si&ze")));
    EXPECT_EQ(GetFocus(), Value(RowOf("Journal si&ze")));
    (void)self;
    // Enter in the edit box goes to the default button, OK, and ends the dialog.
    Press(VK_RETURN);
    return true;
  });
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(boxes.size(), 1u);
  // Changed settings are grouped by when they take effect: now; now with the pulse count
  // restarted; at the next port opening.
  EXPECT_EQ(boxes[0],
            "ORLIX for m410 - Options: In force now: Pulse offset, Journal detail, Broadcast the "
            "time, chronyd socket.\n"
            "In force now, the pulse count starts again: Pulse edge.\n"
            "In force at the next opening of the port: Receiver protocol.");
  // An information icon here, against the warning icon of a refused value.
  EXPECT_EQ(boxTypes[0], static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  // Read back from the registry: the changed values, and the others as
  // they were.
  EXPECT_EQ(Stored("PPSEdge"), 0u);
  EXPECT_EQ(Stored("PPSOffset"), 1500u);
  EXPECT_EQ(Stored("ReceiverProtocol"), 2u);
  EXPECT_EQ(Stored("TraceLevel"), 2u);
  EXPECT_EQ(Stored("Broadcast"), 0u);
  EXPECT_EQ(Stored("PPSaccuracy"), 2500u);
  EXPECT_EQ(Stored("NtpShmUnit"), 2u);
  const std::string stored = simulation.registry.Text();
  // The cleared socket is written as an empty string.
  EXPECT_NE(stored.find("\"ChronySocket\"=\"\""), std::string::npos) << stored;
  // The running settings took the new values too, not only the registry.
  EXPECT_EQ(settings().PPSOffset.load(), 1500);
  EXPECT_EQ(settings().ReceiverProtocol.load(), 2);

  // OK again without a change writes nothing and says so.
  boxes.clear();
  EXPECT_EQ(WhileOpen([&](HWND self) {
              // The dialog reopens on the values just written; ranges are not compared.
              ExpectRows(dialog,
                         {{"Pulse &edge", "rising", "", nullptr},
                          {"Pulse &accuracy", "2500", "us", nullptr},
                          {"Pulse &rebound", "20000", "us", nullptr},
                          {"Pulse &offset", "1500", "ns", nullptr},
                          {"&Steer the clock's rate", "1", "", nullptr},
                          {"Pulse captured by poll&ing", "1", "", nullptr},
                          {"&Keep the CPU awake", "1", "", nullptr},
                          {"Receiver &protocol", "TSIP", "", nullptr},
                          {"Older &NMEA forms", "1", "", nullptr},
                          {"&Journal detail", "2", "", nullptr},
                          {"Journal si&ze", "2048", "KiB", nullptr},
                          {"&Broadcast the time", "0", "", nullptr},
                          {"&chronyd socket", "", "", nullptr},
                          {"NTP shared &memory unit", "2", "", nullptr},
                          {"&Feed and set", "0", "", nullptr},
                          {"Me&trics file", "C:\\ProgramData\\ORLIX\\orlix.prom", "", nullptr}});
              SendMessageA(self, WM_COMMAND, IDOK, 0);
              return true;
            }),
            IDOK);
  // Nothing changed, so a box says so and the registry text is the same as after the first OK.
  EXPECT_EQ(boxes, std::vector<std::string>{"ORLIX for m410 - Options: No setting was changed."});
  EXPECT_EQ(simulation.registry.Text(), stored);
}

TEST_F(OptionsDialogTest, KeyboardMnemonicsTabAndEscapeWriteNothing) {
  const std::string storedBefore = simulation.registry.Text();
  const OptionValues before = CurrentOptions(settings());
  // The step is polled every 100 ms. Each stage posts keys and returns false, so the next tick
  // sees their effect.
  int stage = 0;
  const INT_PTR result = WhileOpen([&](HWND self) {
    switch (stage) {
      case 0:
        // Alt+A: the label "Pulse &accuracy" gives the focus to its value.
        PostMessageA(GetFocus(), WM_SYSCHAR, 'a', 0x20000000);
        ++stage;
        return false;
      case 1:
        EXPECT_EQ(GetFocus(), Value(RowOf("Pulse &accuracy")));
        Type(RowOf("Pulse &accuracy"), "7");
        Press(VK_TAB);
        ++stage;
        return false;
      case 2:
        // Tab goes to the next row's value.
        EXPECT_EQ(GetFocus(), Value(RowOf("Pulse &rebound")));
        Type(RowOf("Pulse &rebound"), "5");
        // Escape cancels; the typed 7 and 5 are dropped without any check or box.
        Press(VK_ESCAPE);
        (void)self;
        return true;
    }
    // Any unexpected stage ends the polling.
    return true;
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(simulation.registry.Text(), storedBefore);
  EXPECT_EQ(CurrentOptions(settings()), before);
}

TEST(OptionsOutcome, SaysWhatTookEffectWhen) {
  orlix::Engine::OptionsOutcome unwritten;
  unwritten.written = false;
  unwritten.nextPortOpening = {SettingId::kNmeaCompat};
  EXPECT_EQ(OptionsDialog::OutcomeText(unwritten),
            "The settings could not be written to the registry: the new values hold only until "
            "ORLIX for m410 ends.\n\n"
            "In force at the next opening of the port: Older NMEA forms.");
  // A default outcome, with nothing written and nothing listed, reads as no change.
  EXPECT_EQ(OptionsDialog::OutcomeText(orlix::Engine::OptionsOutcome{}), "No setting was changed.");
}

}  // namespace
}  // namespace orlix
