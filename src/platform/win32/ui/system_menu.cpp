/*
 * Adds the status window's own commands to its system menu, greys them to match the current state
 * each time the menu opens, and carries them out. Extend appends the items PlanItems builds from
 * the string table. OnInitMenuPopup runs ProbeStates, which looks the program's value up under the
 * HKLM and HKCU Run keys and reads the W32Time setting, and then ApplyStates. OnSysCommand sends a
 * chosen command either to the Run-key writers or to the callbacks in Parts. All registry work
 * goes through the RunKeyAccess in Parts, and the probe, the add and the delete all use the same
 * value name, the program's name from the string table.
 */
#include "platform/win32/ui/system_menu.h"

#include "platform/win32/resources/resource_ids.h"
#include "seams/error_text.h"

namespace orlix {

namespace {
// Reads one string-table entry into a 512-byte buffer. LoadStringA returns the copied length
// without the terminator, or 0 when the entry is missing, which becomes an empty string that
// callers take as "no text".
std::string LoadTableString(HINSTANCE instance, UINT id) {
  char text[512];
  const int length = LoadStringA(instance, id, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// Any root other than kLocalMachine maps to HKEY_CURRENT_USER.
HKEY RootKey(RunRoot root) {
  return root == RunRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
}  // namespace

// --- the registry's own calls ---

LONG Win32RunKeyAccess::Open(RunRoot root, HKEY& key) {
  // Cleared first, so a caller sees a null handle whenever the open fails.
  key = nullptr;
  return RegOpenKeyExA(RootKey(root), kRunKeyPath, 0, KEY_READ | KEY_WRITE, &key);
}

LONG Win32RunKeyAccess::QueryValue(HKEY key, const std::string& name) {
  // No type, data or size buffers are passed, so only the returned status tells whether the value
  // exists.
  return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
}

LONG Win32RunKeyAccess::SetString(HKEY key, const std::string& name, const std::string& data) {
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>(data.size() + 1));
}

LONG Win32RunKeyAccess::DeleteValue(HKEY key, const std::string& name) {
  return RegDeleteValueA(key, name.c_str());
}

void Win32RunKeyAccess::Close(HKEY key) {
  RegCloseKey(key);
}

// --- the menu ---

StatusSystemMenu::StatusSystemMenu(HINSTANCE instance, Parts parts) : parts_(std::move(parts)) {
  // A loader given in Parts is kept as it is; only an empty one is replaced by this instance's
  // string table.
  if (!parts_.loadString) {
    parts_.loadString = [instance](UINT id) { return LoadTableString(instance, id); };
  }
}

std::string StatusSystemMenu::ValueName() const {
  return parts_.loadString(IDS_PROGRAM_NAME);
}

std::vector<SystemMenuItem> StatusSystemMenu::PlanItems() const {
  std::vector<SystemMenuItem> items;
  // An item whose text the string table lacks is left out.
  auto add = [&](UINT id, UINT stringId) {
    std::string text = parts_.loadString(stringId);
    if (!text.empty()) items.push_back({id, std::move(text)});
  };
  // This first separator parts the program's items from the system's own commands.
  items.push_back({});
  add(kSysCommandStartWithWindows, IDS_START_WITH_WINDOWS);
  add(kSysCommandDoNotStartWithWindows, IDS_DO_NOT_START_WITH_WINDOWS);
  items.push_back({});
  add(kSysCommandCheckW32Time, IDS_CHECK_W32TIME);
  add(kSysCommandIgnoreW32Time, IDS_IGNORE_W32TIME);
  // The options and the About box share the last group; a group without
  // items has no separator.
  std::string options = parts_.loadString(IDS_OPTIONS_ITEM);
  std::string about = parts_.loadString(IDS_ABOUT_ITEM);
  if (!options.empty() || !about.empty()) items.push_back({});
  if (!options.empty()) items.push_back({kSysCommandOptions, std::move(options)});
  if (!about.empty()) items.push_back({kSysCommandAbout, std::move(about)});
  return items;
}

void StatusSystemMenu::Extend(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr) return;
  // Items are appended in PlanItems' order, and an item with id 0 becomes a separator.
  for (const SystemMenuItem& item : PlanItems()) {
    if (item.id == 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu, MF_STRING, item.id, item.text.c_str());
    }
  }
}

SystemMenuStates StatusSystemMenu::ProbeStates() {
  const std::string name = ValueName();
  bool found = false;
  // Counts the roots that could not be opened, or whose query failed for a reason other than a
  // missing value.
  int failures = 0;

  struct Root {
    RunRoot root;
    const char* foundFormat;
    const char* failedFormat;
  };
  static constexpr Root kRoots[] = {
      {RunRoot::kLocalMachine, "Found %s in HKLM %s Key", "HKLM Key %s failed %s"},
      {RunRoot::kCurrentUser, "Found %s in HKCU %s Key", "HKCU Key %s failed %s"},
  };
  for (const Root& root : kRoots) {
    HKEY key = nullptr;
    // A key that cannot be opened (HKLM for a user without administrator
    // rights) only counts: the other key may still serve.
    if (parts_.runKeys.Open(root.root, key) != ERROR_SUCCESS) {
      ++failures;
      continue;
    }
    const LONG status = parts_.runKeys.QueryValue(key, name);
    // ERROR_FILE_NOT_FOUND means the value is absent under this root, which counts as neither a
    // find nor a failure.
    if (status == ERROR_SUCCESS) {
      found = true;
      parts_.journal.Trace(2, root.foundFormat, name.c_str(), kRunKeyPath);
    } else if (status != ERROR_FILE_NOT_FOUND) {
      ++failures;
      parts_.journal.Trace(2, root.failedFormat, name.c_str(),
                           ErrorText(static_cast<uint32_t>(status)).c_str());
    }
    parts_.runKeys.Close(key);
  }

  SystemMenuStates states;
  // With at least one root read cleanly, the Run items follow the find. For example, HKLM failing
  // to open (failures 1) while HKCU lacks the value leaves Start enabled and Do-not-start greyed.
  // When both roots fail, both items stay greyed by their false defaults.
  if (failures < 2) {
    states.startWithWindows = !found;
    states.doNotStartWithWindows = found;
  }
  // The item that matches the current setting is the greyed one.
  const bool checking = parts_.settings.W32Time.load() == 1;
  states.checkW32Time = !checking;
  states.ignoreW32Time = checking;
  return states;
}

void StatusSystemMenu::ApplyStates(HMENU menu, const SystemMenuStates& states) {
  auto set = [menu](UINT id, bool enabled) {
    // MF_BYCOMMAND makes the first argument a command id rather than a position in the menu.
    EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  };
  set(kSysCommandStartWithWindows, states.startWithWindows);
  set(kSysCommandDoNotStartWithWindows, states.doNotStartWithWindows);
  set(kSysCommandCheckW32Time, states.checkW32Time);
  set(kSysCommandIgnoreW32Time, states.ignoreW32Time);
}

void StatusSystemMenu::OnInitMenuPopup(HWND window, HMENU popup) {
  HMENU systemMenu = GetSystemMenu(window, FALSE);
  // WM_INITMENUPOPUP comes for every popup the window opens. Only the window's own system menu is
  // probed, so the registry is read just when that menu is about to show.
  if (systemMenu == nullptr || popup != systemMenu) return;
  ApplyStates(systemMenu, ProbeStates());
}

void StatusSystemMenu::StartWithWindows() {
  const std::string name = ValueName();
  // In quotes, so that a path with spaces starts the right file.
  const std::string data = "\"" + parts_.programPath + "\"";
  HKEY key = nullptr;
  // Only the user's own key is written: the machine's needs administrator
  // rights and would start the program for every user.
  const LONG opened = parts_.runKeys.Open(RunRoot::kCurrentUser, key);
  if (opened != ERROR_SUCCESS) {
    parts_.journal.Trace(2, "Opening HKCU Key %s failed %s", kRunKeyPath,
                         ErrorText(static_cast<uint32_t>(opened)).c_str());
    return;
  }
  // The value name is the one ProbeStates looks for, so the next time the menu opens this item is
  // greyed.
  const LONG status = parts_.runKeys.SetString(key, name, data);
  if (status != ERROR_SUCCESS) {
    parts_.journal.Trace(2, "Add HKCU Key %s failed %s", data.c_str(),
                         ErrorText(static_cast<uint32_t>(status)).c_str());
  } else {
    parts_.journal.Trace(2, "Key %s added in HKCU %s", data.c_str(), kRunKeyPath);
  }
  parts_.runKeys.Close(key);
}

void StatusSystemMenu::DoNotStartWithWindows() {
  const std::string name = ValueName();
  struct Root {
    RunRoot root;
    const char* openFailedFormat;
    const char* deleteFailedFormat;
  };
  static constexpr Root kRoots[] = {
      {RunRoot::kLocalMachine, "Opening HKLM Key %s to delete entry failed %s",
       "Delete HKLM Key %s failed %s"},
      {RunRoot::kCurrentUser, "Opening HKCU Key %s to delete entry failed %s",
       "Delete HKCU Key %s failed %s"},
  };
  // Both keys are always tried, whichever holds the value.
  for (const Root& root : kRoots) {
    HKEY key = nullptr;
    const LONG opened = parts_.runKeys.Open(root.root, key);
    if (opened != ERROR_SUCCESS) {
      parts_.journal.Trace(2, root.openFailedFormat, kRunKeyPath,
                           ErrorText(static_cast<uint32_t>(opened)).c_str());
      continue;
    }
    // A root that lacks the value reports a non-success status here and is journalled like any
    // other failure.
    const LONG status = parts_.runKeys.DeleteValue(key, name);
    if (status != ERROR_SUCCESS) {
      parts_.journal.Trace(2, root.deleteFailedFormat, name.c_str(),
                           ErrorText(static_cast<uint32_t>(status)).c_str());
    }
    parts_.runKeys.Close(key);
  }
}

bool StatusSystemMenu::OnSysCommand(HWND window, WPARAM command) {
  // The system keeps its own bits in the low four.
  switch (static_cast<UINT>(command & 0xFFF0)) {
    case kSysCommandStartWithWindows:
      StartWithWindows();
      return true;
    case kSysCommandDoNotStartWithWindows:
      DoNotStartWithWindows();
      return true;
    case kSysCommandCheckW32Time:
      // Each of the six commands returns true even when its callback is empty, so the window's
      // default handling never receives it.
      if (parts_.setTimeServiceCheck) parts_.setTimeServiceCheck(true);
      return true;
    case kSysCommandIgnoreW32Time:
      if (parts_.setTimeServiceCheck) parts_.setTimeServiceCheck(false);
      return true;
    case kSysCommandAbout:
      if (parts_.showAbout) parts_.showAbout(window);
      return true;
    case kSysCommandOptions:
      if (parts_.showOptions) parts_.showOptions(window);
      return true;
    default:
      return false;
  }
}

}  // namespace orlix
