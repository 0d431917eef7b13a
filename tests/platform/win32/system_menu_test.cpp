/*
 * Tests the system-menu extension of the status window: which items it appends from a string
 * table, which items it greys when a popup opens, and what its commands do to the Run keys and the
 * W32Time setting. MenuRig drives the menu over fake Run keys and an in-memory settings registry,
 * with hooks that count their calls, and each case reads the journal lines through the recorder's
 * Take. The later tests use a real window and the registry of the Wine prefix. MenuWindow routes
 * popup and system-command messages to one menu object, and UserRunValueCleanup keeps the user's
 * Run value out of the way before and after each test.
 */
#include "platform/win32/ui/system_menu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/hostconfig/host_configuration.h"
#include "core/settings/document_registry.h"
#include "seams/error_text.h"
#include "support/fake_run_keys.h"
#include "support/journal_recorder.h"

namespace orlix {
namespace {

using Lines = std::vector<std::string>;

// The menu is handed this bare path, which holds spaces; the cases expect it written to the Run
// key inside quotes, as kQuotedPath.
constexpr const char* kProgramPath = "C:\\Program Files\\ORLIX for m410\\orlix.exe";
constexpr const char* kQuotedPath = "\"C:\\Program Files\\ORLIX for m410\\orlix.exe\"";
// The key's path as it appears in the expected journal lines; the real registry calls further down
// open kRunKeyPath instead.
const std::string kRunPath = "SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN";

// The program's string table, as far as the menu reads it.
std::map<UINT, std::string> ProgramStrings() {
  // Ids 10 and 11 run in reverse order to the menu: the check item (0x40) reads 11 and the ignore
  // item (0x50) reads 10, as the map in the dropping test shows.
  return {{2, "ORLIX"},
          {7, "About..."},
          {8, "Start ORLIX for m410 with Windows"},
          {9, "Do not start ORLIX for m410 with Windows"},
          {10, "Ignore the configuration of the w32Time service (not recommended)"},
          {11, "Check the w32Time service (default)"},
          {12, "Options..."}};
}

// Converts the registry status to the unsigned code ErrorText takes, so an expected line ends with
// the same text the journal gets for that code.
std::string Error(LONG code) {
  return ErrorText(static_cast<uint32_t>(code));
}

// The menu over fake Run keys, an in-memory settings registry and fake
// strings; the hooks count their calls.
struct MenuRig {
  // Holds the journal and the live settings the menu reads and writes; Take hands back the lines
  // logged so far, and later calls see only newer ones.
  test::JournalRecorder recorder;
  MemoryRegistry registry;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  // Built over the in-memory registry, so Stored can read back what the W32Time switch wrote, and
  // registry.FailStores can make those writes fail.
  SettingsStore store{registry, recorder.journal, recorder.settings, reference, newConfiguration};
  std::atomic<int> internetTimeState{0};
  test::FakeRunKeys runKeys;
  // A copy per rig, so a case can empty one string without touching ProgramStrings or other cases.
  std::map<UINT, std::string> strings = ProgramStrings();
  // Counts calls of the W32Time switch hook; the Run commands must leave it at zero.
  int posts = 0;
  int abouts = 0;
  HWND aboutOwner = nullptr;
  int options = 0;
  HWND optionsOwner = nullptr;
  // Declared last, so every member its hooks reach through this is already built when the menu is
  // constructed.
  StatusSystemMenu menu{nullptr,
                        {recorder.journal, recorder.settings, runKeys, kProgramPath,
                         [this](bool check) {
                           // The switch runs for real with the rig's own objects, so a test sees
                           // the call count, the setting, the stored values and the internet-time
                           // state it changes.
                           ++posts;
                           SwitchTimeServiceCheck(check, recorder.settings, store, newConfiguration,
                                                  recorder.journal, internetTimeState);
                         },
                         [this](HWND owner) {
                           ++abouts;
                           aboutOwner = owner;
                         },
                         [this](UINT id) {
                           // An unknown or emptied id yields an empty string, which makes the menu
                           // leave that item out.
                           auto found = strings.find(id);
                           return found == strings.end() ? std::string() : found->second;
                         },
                         [this](HWND owner) {
                           ++options;
                           optionsOwner = owner;
                         }}};

  uint32_t Stored(const char* name) {
    // Left as it is when the read finds nothing, so the failed-store cases expect this starting
    // value back.
    uint32_t value = 0xDEAD;
    store.ReadRegistryDword(kSettingsKey, name, value);
    return value;
  }
};

// --- the items ---

TEST(SystemMenuItems, AppendedInOrderFromTheStringTable) {
  MenuRig rig;
  // Three separators group the items: start and stop, then the W32Time pair with the check item
  // first, then options ahead of About even though About has the lowest id.
  EXPECT_EQ(rig.menu.PlanItems(),
            (std::vector<SystemMenuItem>{
                {},
                {0x20, "Start ORLIX for m410 with Windows"},
                {0x30, "Do not start ORLIX for m410 with Windows"},
                {},
                {0x40, "Check the w32Time service (default)"},
                {0x50, "Ignore the configuration of the w32Time service (not recommended)"},
                {},
                {0x60, "Options..."},
                {0x10, "About..."},
            }));
}

TEST(SystemMenuItems, AnEmptyStringDropsItsItem) {
  struct Case {
    std::vector<UINT> emptied;
    std::vector<UINT> ids;  // 0 for a separator
  };
  // Each case empties some strings and lists the ids that remain, 0 standing for a separator; the
  // first two separators stay even when everything around them is gone, the last one only while
  // options or About remains.
  const Case cases[] = {
      {{8}, {0, 0x30, 0, 0x40, 0x50, 0, 0x60, 0x10}},
      {{9, 11}, {0, 0x20, 0, 0x50, 0, 0x60, 0x10}},
      {{7}, {0, 0x20, 0x30, 0, 0x40, 0x50, 0, 0x60}},
      {{12}, {0, 0x20, 0x30, 0, 0x40, 0x50, 0, 0x10}},
      // Without the options and the About text their separator goes too.
      {{7, 12}, {0, 0x20, 0x30, 0, 0x40, 0x50}},
      {{7, 8, 9, 10, 11, 12}, {0, 0}},
  };
  for (const Case& c : cases) {
    MenuRig rig;
    for (UINT id : c.emptied) rig.strings[id] = "";
    std::vector<UINT> ids;
    for (const SystemMenuItem& item : rig.menu.PlanItems()) {
      ids.push_back(item.id);
      // Maps each command id back to its string id, to check the text each kept item carries.
      const std::map<UINT, UINT> stringOf = {{0x10, 7},  {0x20, 8},  {0x30, 9},
                                             {0x40, 11}, {0x50, 10}, {0x60, 12}};
      EXPECT_EQ(item.text, item.id == 0 ? "" : ProgramStrings()[stringOf.at(item.id)]);
    }
    EXPECT_EQ(ids, c.ids) << "emptied " << c.emptied.size();
  }
}

// --- the states when the menu opens ---

struct ProbeCase {
  const char* name;
  // Statuses fed to the fake keys' open and query calls; the defaults let both keys open and read
  // without error.
  LONG machineOpen = ERROR_SUCCESS;
  LONG userOpen = ERROR_SUCCESS;
  LONG machineQuery = ERROR_SUCCESS;
  LONG userQuery = ERROR_SUCCESS;
  // Whether the Run value is present in each key before the probe runs.
  bool inMachine = false;
  bool inUser = false;
  uint8_t w32Time = 1;
  Lines lines = {};
  // The states expected back, true when that item is offered rather than greyed.
  bool start = false;
  bool stop = false;
};

TEST(SystemMenuStates, FromTheRunKeysAndTheW32TimeSetting) {
  const std::string foundMachine = "2 Found ORLIX in HKLM " + kRunPath + " Key";
  const std::string foundUser = "2 Found ORLIX in HKCU " + kRunPath + " Key";
  // As the cases read, stop is offered once either key holds the value, and start only when no
  // value was found and at least one key was read cleanly; a failed query counts as neither found
  // nor absent, and a failed open writes no line while a failed query does.
  const ProbeCase cases[] = {
      {.name = "value in HKLM only", .inMachine = true, .lines = {foundMachine}, .stop = true},
      {.name = "value in both",
       .inMachine = true,
       .inUser = true,
       .w32Time = 0,
       .lines = {foundMachine, foundUser},
       .stop = true},
      {.name = "value in none", .start = true},
      {.name = "HKLM not openable, value in HKCU",
       .machineOpen = ERROR_ACCESS_DENIED,
       .inUser = true,
       .lines = {foundUser},
       .stop = true},
      {.name = "HKLM not openable, value nowhere",
       .machineOpen = ERROR_ACCESS_DENIED,
       .w32Time = 0,
       .start = true},
      {.name = "neither openable",
       .machineOpen = ERROR_ACCESS_DENIED,
       .userOpen = ERROR_ACCESS_DENIED},
      {.name = "HKLM query fails otherwise",
       .machineQuery = ERROR_ACCESS_DENIED,
       .lines = {"2 HKLM Key ORLIX failed " + Error(ERROR_ACCESS_DENIED)},
       .start = true},
      {.name = "HKCU query fails, HKLM not openable",
       .machineOpen = ERROR_ACCESS_DENIED,
       .userQuery = ERROR_INVALID_HANDLE,
       .lines = {"2 HKCU Key ORLIX failed " + Error(ERROR_INVALID_HANDLE)}},
      {.name = "both queries fail, though a value is there",
       .machineQuery = ERROR_MORE_DATA,
       .userQuery = ERROR_ACCESS_DENIED,
       .inUser = true,
       .lines = {"2 HKLM Key ORLIX failed " + Error(ERROR_MORE_DATA),
                 "2 HKCU Key ORLIX failed " + Error(ERROR_ACCESS_DENIED)}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MenuRig rig;
    rig.runKeys.machine.openStatus = c.machineOpen;
    rig.runKeys.user.openStatus = c.userOpen;
    rig.runKeys.machine.queryStatus = c.machineQuery;
    rig.runKeys.user.queryStatus = c.userQuery;
    if (c.inMachine) rig.runKeys.machine.values["ORLIX"] = kQuotedPath;
    if (c.inUser) rig.runKeys.user.values["ORLIX"] = kQuotedPath;
    // Set in the live settings the menu reads; 1 means checking is on, which greys the check item
    // and offers the ignore item.
    rig.recorder.settings.W32Time = c.w32Time;

    const SystemMenuStates states = rig.menu.ProbeStates();

    EXPECT_EQ(rig.recorder.Take(), c.lines);
    EXPECT_EQ(states.startWithWindows, c.start);
    EXPECT_EQ(states.doNotStartWithWindows, c.stop);
    // The item of the current W32Time setting is the greyed one.
    EXPECT_EQ(states.checkW32Time, c.w32Time != 1);
    EXPECT_EQ(states.ignoreW32Time, c.w32Time == 1);
    // Both keys looked at, every opened key closed, nothing changed.
    EXPECT_EQ(rig.runKeys.openKeys, 0);
    // HKLM is the first key tried in every case, whatever its status.
    EXPECT_EQ(rig.runKeys.calls.front(), "Open HKLM");
    EXPECT_EQ(rig.runKeys.machine.values.count("ORLIX"), c.inMachine ? 1u : 0u);
    EXPECT_EQ(rig.runKeys.user.values.count("ORLIX"), c.inUser ? 1u : 0u);
  }
}

// --- start and stop with Windows ---

struct RunCommandCase {
  const char* name;
  UINT command;
  LONG machineOpen = ERROR_SUCCESS;
  LONG userOpen = ERROR_SUCCESS;
  // Status of the fake HKCU set call, to make the write fail after the key has opened.
  LONG userSet = ERROR_SUCCESS;
  bool inMachine = false;
  bool inUser = false;
  Lines lines = {};
  // The fake keys' calls in order, showing which keys were opened, written, deleted and closed.
  Lines calls = {};
  bool leftInMachine = false;
  bool leftInUser = false;
};

TEST(SystemMenuRunCommands, StartAndStopWithWindows) {
  const std::string added = std::string("2 Key ") + kQuotedPath + " added in HKCU " + kRunPath;
  const std::string setCall = std::string("Set HKCU ORLIX=") + kQuotedPath;
  // Start touches only HKCU, even when HKLM already holds the value. Stop tries HKLM and then
  // HKCU, logs each key that cannot be opened and each delete that finds no value, and closes only
  // keys it opened; a failed set still closes HKCU.
  const RunCommandCase cases[] = {
      {.name = "start: written to HKCU in quotes",
       .command = 0x20,
       .lines = {added},
       .calls = {"Open HKCU", setCall, "Close HKCU"},
       .leftInUser = true},
      {.name = "start while HKLM already holds it: still HKCU only",
       .command = 0x20,
       .inMachine = true,
       .lines = {added},
       .calls = {"Open HKCU", setCall, "Close HKCU"},
       .leftInMachine = true,
       .leftInUser = true},
      {.name = "start: HKCU not openable",
       .command = 0x20,
       .userOpen = ERROR_ACCESS_DENIED,
       .lines = {"2 Opening HKCU Key " + kRunPath + " failed " + Error(ERROR_ACCESS_DENIED)},
       .calls = {"Open HKCU"}},
      {.name = "start: the value cannot be set",
       .command = 0x20,
       .userSet = ERROR_ACCESS_DENIED,
       .lines = {std::string("2 Add HKCU Key ") + kQuotedPath + " failed " +
                 Error(ERROR_ACCESS_DENIED)},
       .calls = {"Open HKCU", setCall, "Close HKCU"}},
      {.name = "stop: value in HKLM only",
       .command = 0x30,
       .inMachine = true,
       .lines = {"2 Delete HKCU Key ORLIX failed " + Error(ERROR_FILE_NOT_FOUND)},
       .calls = {"Open HKLM", "Delete HKLM ORLIX", "Close HKLM", "Open HKCU", "Delete HKCU ORLIX",
                 "Close HKCU"}},
      {.name = "stop: value in both",
       .command = 0x30,
       .inMachine = true,
       .inUser = true,
       .calls = {"Open HKLM", "Delete HKLM ORLIX", "Close HKLM", "Open HKCU", "Delete HKCU ORLIX",
                 "Close HKCU"}},
      {.name = "stop: HKLM not writable, value in HKCU",
       .command = 0x30,
       .machineOpen = ERROR_ACCESS_DENIED,
       .inUser = true,
       .lines = {"2 Opening HKLM Key " + kRunPath + " to delete entry failed " +
                 Error(ERROR_ACCESS_DENIED)},
       .calls = {"Open HKLM", "Open HKCU", "Delete HKCU ORLIX", "Close HKCU"}},
      {.name = "stop: nothing openable",
       .command = 0x30,
       .machineOpen = ERROR_ACCESS_DENIED,
       .userOpen = ERROR_FILE_NOT_FOUND,
       .lines = {"2 Opening HKLM Key " + kRunPath + " to delete entry failed " +
                     Error(ERROR_ACCESS_DENIED),
                 "2 Opening HKCU Key " + kRunPath + " to delete entry failed " +
                     Error(ERROR_FILE_NOT_FOUND)},
       .calls = {"Open HKLM", "Open HKCU"}},
      {.name = "stop: value nowhere",
       .command = 0x30,
       .lines = {"2 Delete HKLM Key ORLIX failed " + Error(ERROR_FILE_NOT_FOUND),
                 "2 Delete HKCU Key ORLIX failed " + Error(ERROR_FILE_NOT_FOUND)},
       .calls = {"Open HKLM", "Delete HKLM ORLIX", "Close HKLM", "Open HKCU", "Delete HKCU ORLIX",
                 "Close HKCU"}},
  };
  for (const RunCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    MenuRig rig;
    rig.runKeys.machine.openStatus = c.machineOpen;
    rig.runKeys.user.openStatus = c.userOpen;
    rig.runKeys.user.setStatus = c.userSet;
    if (c.inMachine) rig.runKeys.machine.values["ORLIX"] = kQuotedPath;
    if (c.inUser) rig.runKeys.user.values["ORLIX"] = kQuotedPath;

    // Each command here is one the menu owns, so OnSysCommand reports it handled even when the
    // registry work failed.
    EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, c.command));

    EXPECT_EQ(rig.recorder.Take(), c.lines);
    EXPECT_EQ(rig.runKeys.calls, c.calls);
    EXPECT_EQ(rig.runKeys.openKeys, 0);
    EXPECT_EQ(rig.runKeys.machine.values.count("ORLIX"), c.leftInMachine ? 1u : 0u);
    EXPECT_EQ(rig.runKeys.user.values.count("ORLIX"), c.leftInUser ? 1u : 0u);
    // The Run commands never reach the W32Time switch hook.
    EXPECT_EQ(rig.posts, 0);
  }
}

// --- the W32Time check ---

TEST(SystemMenuW32Time, SwitchesTheSettingAndKeepsTheStoredNewConfiguration) {
  struct Case {
    UINT command;
    bool storeFails;
    uint8_t before;
    uint8_t after;
    const char* line;
  };
  // 0x40 turns checking on (0 to 1) and 0x50 turns it off (1 to 0); when the stores fail the
  // journal line names the registry instead of the change.
  const Case cases[] = {
      {0x40, false, 0, 1, "2 W32Time service checking activated"},
      {0x50, false, 1, 0, "2 W32Time Service checking DISACTIVATED on user request"},
      {0x40, true, 0, 1,
       "2 Activate w32Time service checking: failed to update the registry (HKLM for ORLIX for "
       "m410)"},
      {0x50, true, 1, 0,
       "2 Disactivating the w32Time service checking: failed to update the registry (HKLM for "
       "ORLIX for m410)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MenuRig rig;
    rig.recorder.settings.W32Time = c.before;
    // Set to 1 beforehand; a successful switch is expected to store W32Time and also
    // NewConfiguration with this same value.
    rig.newConfiguration = 1;
    // Starts at 1, so the expected -1 afterwards shows the switch reset it whether or not the
    // store worked.
    rig.internetTimeState = 1;
    rig.registry.FailStores(c.storeFails);

    EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, c.command));

    EXPECT_EQ(rig.recorder.Take(), Lines{c.line});
    // The new value holds in memory even when it could not be stored.
    EXPECT_EQ(rig.recorder.settings.W32Time.load(), c.after);
    EXPECT_EQ(rig.internetTimeState.load(), -1);
    EXPECT_EQ(rig.posts, 1);
    if (c.storeFails) {
      EXPECT_EQ(rig.Stored("W32Time"), 0xDEADu);
    } else {
      EXPECT_EQ(rig.Stored("W32Time"), c.after);
      EXPECT_EQ(rig.Stored("NewConfiguration"), 1u);
    }
    // Switching W32Time never touches the Run keys.
    EXPECT_TRUE(rig.runKeys.calls.empty());
  }
}

// --- dispatch ---

TEST(SystemMenuCommands, MaskedIdentifiersPickTheCommand) {
  MenuRig rig;
  rig.recorder.settings.W32Time = 1;
  // About, with the system's low bits: owned by the window whose menu it is.
  HWND statusWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  // The cases expect the command matched with its low four bits cleared: 0x1F gives About (0x10),
  // 0x53 the ignore item (0x50), 0x2A start (0x20) and 0x65 options (0x60).
  EXPECT_TRUE(rig.menu.OnSysCommand(statusWindow, 0x1F));
  EXPECT_EQ(rig.abouts, 1);
  EXPECT_EQ(rig.aboutOwner, statusWindow);
  // Ignoring W32Time turns checking off, so the setting goes from 1 to 0.
  EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, 0x53));
  EXPECT_EQ(rig.recorder.settings.W32Time.load(), 0);
  EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, 0x2A));
  EXPECT_EQ(rig.runKeys.user.values.count("ORLIX"), 1u);
  // The options, owned by the window whose menu it is.
  EXPECT_TRUE(rig.menu.OnSysCommand(statusWindow, 0x65));
  EXPECT_EQ(rig.options, 1);
  EXPECT_EQ(rig.optionsOwner, statusWindow);

  // Everything else is the window's default handling.
  rig.recorder.Take();
  const size_t calls = rig.runKeys.calls.size();
  // 0x0F clears to 0 and 0x70 to an id the menu lacks; SC_CLOSE, SC_MOVE and SC_KEYMENU are the
  // system's own, and 0xF020 | 0x20 shows that a value whose low byte is 0x20 is not taken for
  // start.
  for (WPARAM other : {WPARAM{0}, WPARAM{0x0F}, WPARAM{0x70}, WPARAM{SC_CLOSE}, WPARAM{SC_MOVE},
                       WPARAM{SC_KEYMENU}, WPARAM{0xF020 | 0x20}}) {
    EXPECT_FALSE(rig.menu.OnSysCommand(nullptr, other)) << other;
  }
  EXPECT_EQ(rig.abouts, 1);
  EXPECT_EQ(rig.options, 1);
  EXPECT_EQ(rig.posts, 1);
  EXPECT_EQ(rig.runKeys.calls.size(), calls);
  // None of the default-handled values wrote to the journal.
  EXPECT_TRUE(rig.recorder.Take().empty());
}

// --- on a real window, with the real registry of the Wine prefix ---

bool Greyed(HMENU menu, UINT id) {
  // Greyed and disabled both count, since either one keeps the item from being chosen.
  return (GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) != 0;
}

// Start of the skip message when no window could be made; the test appends GetLastError's code and
// the closing bracket.
constexpr const char* kNoWindow =
    "no window: Wine needs a display (scripts/with-xvfb.sh gives one) (error ";

// A plain window whose system-menu messages go to one menu object.
class MenuWindow {
 public:
  // Points the static procedure at this menu; the pointer is shared, so only one MenuWindow may
  // exist at a time.
  explicit MenuWindow(StatusSystemMenu& menu) {
    current_ = &menu;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &MenuWindow::Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "OrlixSystemMenuTest";
    // Registered again for each window; once the class exists later calls fail but leave it
    // registered, so CreateWindowExA still finds it.
    RegisterClassA(&windowClass);
    // A null handle here, as when Wine has no display, makes each Wine test skip.
    window_ = CreateWindowExA(0, "OrlixSystemMenuTest", "System menu test", WS_OVERLAPPEDWINDOW, 0,
                              0, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  ~MenuWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    // Cleared so that later messages for a window of this class bypass the menu of a finished
    // test.
    current_ = nullptr;
  }
  HWND window() const { return window_; }

  // Static because the procedure is static and has no per-window state; a test resets the ones it
  // reads before sending messages.
  static inline int initPopups = 0;
  static inline int systemCommands = 0;
  static inline HMENU lastPopup = nullptr;
  static inline bool lastPopupIsSystemMenu = false;
  // When set, the greying is read inside the system's own menu loop and the menu is then closed,
  // which hands control back to the test.
  static inline bool endMenuOnPopup = false;
  static inline bool startGreyedInLoop = false;
  static inline bool stopGreyedInLoop = false;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (current_ != nullptr) {
      if (message == WM_INITMENUPOPUP) {
        ++initPopups;
        lastPopup = reinterpret_cast<HMENU>(wParam);
        // The high word of lParam is nonzero when the popup is the window's system menu.
        lastPopupIsSystemMenu = HIWORD(lParam) != 0;
        // The menu is handed every popup and must leave other popups alone, as the greying test
        // checks.
        current_->OnInitMenuPopup(window, reinterpret_cast<HMENU>(wParam));
        if (endMenuOnPopup) {
          startGreyedInLoop = Greyed(GetSystemMenu(window, FALSE), 0x20);
          stopGreyedInLoop = Greyed(GetSystemMenu(window, FALSE), 0x30);
          EndMenu();
        }
        return 0;
      }
      if (message == WM_TIMER) {
        // The user's menu loop, should the menu not have closed by itself.
        KillTimer(window, wParam);
        // The timer is killed first, so it ends the loop at most once.
        EndMenu();
        return 0;
      }
      if (message == WM_SYSCOMMAND) {
        ++systemCommands;
        // Commands the menu does not take fall through to DefWindowProcA, which is what opens the
        // menu for SC_KEYMENU.
        if (current_->OnSysCommand(window, wParam)) return 0;
      }
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

  static inline StatusSystemMenu* current_ = nullptr;
  HWND window_ = nullptr;
};

// The user's Run value "ORLIX" removed now and when the test ends; the key
// itself made when the prefix lacks it, and then removed again.
class UserRunValueCleanup {
 public:
  UserRunValueCleanup() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, &disposition) == ERROR_SUCCESS) {
      // Remembers whether the key was made here, so the destructor deletes only a key the prefix
      // did not already have.
      createdKey_ = disposition == REG_CREATED_NEW_KEY;
      RegCloseKey(key);
    }
    // Removed before the test too, so a value left behind by an earlier run cannot change what the
    // menu finds.
    Remove();
  }
  ~UserRunValueCleanup() {
    Remove();
    if (createdKey_) RegDeleteKeyA(HKEY_CURRENT_USER, kRunKeyPath);
  }
  static void Remove() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      // A missing value is ignored; only the user's key is touched here, never HKLM.
      RegDeleteValueA(key, "ORLIX");
      RegCloseKey(key);
    }
  }

 private:
  bool createdKey_ = false;
};

// A menu with the test program's own string table (the same texts as the
// program's) and the system's Run keys.
struct RealMenuRig {
  test::JournalRecorder recorder;
  MemoryRegistry registry;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store{registry, recorder.journal, recorder.settings, reference, newConfiguration};
  std::atomic<int> internetTimeState{0};
  // The system's Run keys, so the commands write the prefix's real HKCU key.
  Win32RunKeyAccess runKeys;
  int abouts = 0;
  HWND aboutOwner = nullptr;
  // Given the executable's own handle for its texts; unlike MenuRig, no string hook is passed.
  StatusSystemMenu menu{GetModuleHandleA(nullptr),
                        {recorder.journal, recorder.settings, runKeys, kProgramPath,
                         [this](bool check) {
                           SwitchTimeServiceCheck(check, recorder.settings, store, newConfiguration,
                                                  recorder.journal, internetTimeState);
                         },
                         [this](HWND owner) {
                           ++abouts;
                           aboutOwner = owner;
                         }}};
};

struct MenuEntry {
  UINT id;
  bool separator;
  std::string text;
  bool greyed;
};

std::vector<MenuEntry> Entries(HMENU menu, int from) {
  std::vector<MenuEntry> entries;
  const int count = GetMenuItemCount(menu);
  // Starts at from, so the system's own items ahead of the extension are skipped.
  for (int i = from; i < count; ++i) {
    // Zeroed so a separator, which has no text, reads as an empty string.
    char text[256] = {};
    GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
    // The text array becomes a std::string ending at its first zero.
    entries.push_back({GetMenuItemID(menu, i), (state & MF_SEPARATOR) != 0, text,
                       (state & (MF_GRAYED | MF_DISABLED)) != 0});
  }
  return entries;
}

TEST(SystemMenuWine, ItemsAppendedToARealSystemMenu) {
  RealMenuRig rig;
  MenuWindow window(rig.menu);
  if (window.window() == nullptr) GTEST_SKIP() << kNoWindow << GetLastError() << ")";
  HMENU systemMenu = GetSystemMenu(window.window(), FALSE);
  ASSERT_NE(systemMenu, nullptr);
  // The count before Extend marks where the appended items begin.
  const int before = GetMenuItemCount(systemMenu);

  rig.menu.Extend(window.window());

  const std::vector<MenuEntry> entries = Entries(systemMenu, before);
  // Nine entries, the same plan PlanItems gives with the fake strings.
  ASSERT_EQ(entries.size(), 9u);
  const struct {
    bool separator;
    UINT id;
    const char* text;
  } expected[] = {
      {true, 0, ""},
      {false, 0x20, "Start ORLIX for m410 with Windows"},
      {false, 0x30, "Do not start ORLIX for m410 with Windows"},
      {true, 0, ""},
      {false, 0x40, "Check the w32Time service (default)"},
      {false, 0x50, "Ignore the configuration of the w32Time service (not recommended)"},
      {true, 0, ""},
      {false, 0x60, "Options..."},
      {false, 0x10, "About..."},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].separator, expected[i].separator);
    if (!expected[i].separator) {
      EXPECT_EQ(entries[i].id, expected[i].id);
      EXPECT_EQ(entries[i].text, expected[i].text);
    }
  }
}

TEST(SystemMenuWine, OpeningTheSystemMenuGreysFromTheRegistry) {
  UserRunValueCleanup cleanup;
  RealMenuRig rig;
  MenuWindow window(rig.menu);
  if (window.window() == nullptr) GTEST_SKIP() << kNoWindow << GetLastError() << ")";
  rig.menu.Extend(window.window());
  HMENU systemMenu = GetSystemMenu(window.window(), FALSE);
  // Discards any lines Extend logged, so the checks below see only the probe's.
  rig.recorder.Take();

  // No value anywhere, W32Time checked: "start" and "ignore" are offered.
  rig.recorder.settings.W32Time = 1;
  MenuWindow::initPopups = 0;
  // MAKELPARAM(0, TRUE) sets the high word that marks a system-menu popup.
  SendMessageA(window.window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(systemMenu),
               MAKELPARAM(0, TRUE));
  EXPECT_EQ(MenuWindow::initPopups, 1);
  EXPECT_FALSE(Greyed(systemMenu, 0x20));
  EXPECT_TRUE(Greyed(systemMenu, 0x30));
  EXPECT_TRUE(Greyed(systemMenu, 0x40));
  EXPECT_FALSE(Greyed(systemMenu, 0x50));
  // Finding the value in neither key writes no line.
  EXPECT_TRUE(rig.recorder.Take().empty());

  // Another popup is left alone.
  HMENU other = CreatePopupMenu();
  rig.recorder.settings.W32Time = 0;
  // lParam 0 marks an ordinary popup; W32Time was just set to 0, so 0x40 still greyed shows that
  // no probe ran for it.
  SendMessageA(window.window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(other), 0);
  DestroyMenu(other);
  EXPECT_TRUE(Greyed(systemMenu, 0x40));

  // The start command through the window: the value appears, and the next
  // opening offers "do not start".
  SendMessageA(window.window(), WM_SYSCOMMAND, 0x20, 0);
  // Drops the added line the start command logged through the window procedure.
  rig.recorder.Take();
  SendMessageA(window.window(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(systemMenu),
               MAKELPARAM(0, TRUE));
  // HKCU now holds the value, so stop is offered and start greyed; W32Time is 0, so the check item
  // is offered and ignore is greyed.
  EXPECT_EQ(rig.recorder.Take(), (Lines{"2 Found ORLIX in HKCU " + kRunPath + " Key"}));
  EXPECT_TRUE(Greyed(systemMenu, 0x20));
  EXPECT_FALSE(Greyed(systemMenu, 0x30));
  EXPECT_FALSE(Greyed(systemMenu, 0x40));
  EXPECT_TRUE(Greyed(systemMenu, 0x50));

  // A command the menu does not own goes on to the default handling.
  EXPECT_FALSE(rig.menu.OnSysCommand(nullptr, SC_RESTORE));
}

TEST(SystemMenuWine, TheSystemsOwnMenuLoopAsksForTheStates) {
  UserRunValueCleanup cleanup;
  RealMenuRig rig;
  MenuWindow window(rig.menu);
  if (window.window() == nullptr) GTEST_SKIP() << kNoWindow << GetLastError() << ")";
  rig.menu.Extend(window.window());
  // Shown and made the foreground window before the keyboard menu is asked for.
  ShowWindow(window.window(), SW_SHOWNORMAL);
  SetForegroundWindow(window.window());
  rig.recorder.settings.W32Time = 0;

  // Alt+Space as the user presses it: the system opens the menu, which
  // closes itself as soon as it has asked for the states.
  MenuWindow::initPopups = 0;
  MenuWindow::lastPopup = nullptr;
  MenuWindow::endMenuOnPopup = true;
  // A fallback: the WM_TIMER branch ends the menu after 5000 ms should the popup handler's EndMenu
  // not run.
  SetTimer(window.window(), 1, 5000, nullptr);
  // DefWindowProcA runs the modal menu loop inside this call, which returns only once the menu has
  // closed.
  SendMessageA(window.window(), WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
  MenuWindow::endMenuOnPopup = false;
  KillTimer(window.window(), 1);

  // No popup means this display never opened the menu, so there is nothing to check.
  if (MenuWindow::initPopups == 0) GTEST_SKIP() << "this display opens no menu";
  EXPECT_EQ(MenuWindow::lastPopup, GetSystemMenu(window.window(), FALSE));
  EXPECT_TRUE(MenuWindow::lastPopupIsSystemMenu);
  // Read during the loop: the cleanup removed the user's value, so start is offered and stop
  // greyed.
  EXPECT_FALSE(MenuWindow::startGreyedInLoop);
  EXPECT_TRUE(MenuWindow::stopGreyedInLoop);
  HMENU systemMenu = GetSystemMenu(window.window(), FALSE);
  EXPECT_FALSE(Greyed(systemMenu, 0x40));
  EXPECT_TRUE(Greyed(systemMenu, 0x50));
}

TEST(RunKeyWine, StartAndStopInTheUsersRunKey) {
  UserRunValueCleanup cleanup;
  RealMenuRig rig;

  // 0x20 writes the user's Run value through the real registry calls.
  EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, 0x20));
  EXPECT_EQ(rig.recorder.Take(),
            (Lines{std::string("2 Key ") + kQuotedPath + " added in HKCU " + kRunPath}));

  // Stored as REG_SZ, in quotes, with its terminating zero counted.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  char data[512] = {};
  DWORD type = 0;
  DWORD size = sizeof data;
  const LONG queried =
      RegQueryValueExA(key, "ORLIX", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  ASSERT_EQ(queried, ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::string(data), kQuotedPath);
  // The size counts bytes including the terminating zero: the quoted path is 43 characters, so 44
  // bytes are stored.
  EXPECT_EQ(size, std::string(kQuotedPath).size() + 1);

  // The machine's key was neither written nor looked at.
  HKEY machine = nullptr;
  // HKLM is checked only when it opens for reading; start must not have put the value there.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKeyPath, 0, KEY_READ, &machine) == ERROR_SUCCESS) {
    EXPECT_EQ(RegQueryValueExA(machine, "ORLIX", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(machine);
  }

  // Stop: both keys tried; the machine's has no value to delete.
  EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, 0x30));
  const Lines lines = rig.recorder.Take();
  ASSERT_EQ(lines.size(), 1u);
  // With administrator rights (as Wine gives) the key opens and the delete
  // finds nothing; otherwise the key does not open for writing.
  const bool machineWritable = lines[0].rfind("2 Delete HKLM", 0) == 0;
  EXPECT_EQ(lines[0], machineWritable
                          ? "2 Delete HKLM Key ORLIX failed " + Error(ERROR_FILE_NOT_FOUND)
                          : "2 Opening HKLM Key " + kRunPath + " to delete entry failed " +
                                Error(ERROR_ACCESS_DENIED));
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "ORLIX", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // A second stop: the user's value is gone too, and says so.
  EXPECT_TRUE(rig.menu.OnSysCommand(nullptr, 0x30));
  const Lines again = rig.recorder.Take();
  // Two lines: HKLM's, in either form seen above, then HKCU's delete that found nothing.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], "2 Delete HKCU Key ORLIX failed " + Error(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace orlix
