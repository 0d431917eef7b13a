/*
 * Shows the engine's status in a modal dialog by keeping a StatusWindowModel and copying it onto
 * the template's controls. Engine threads push updates into the status queue, and its wake-up
 * posts kGnssUpdateMessage to the window whose handle is in wakeTarget_. The window's thread
 * drains the queue into the model and then calls Render, which touches only controls whose text,
 * enabling, colour, list or icon differs from the shown* caches. wakeTarget_ and the queue's open
 * flag are set and cleared under statusWindowLock: they are set when OpenStatusWindow calls open,
 * and cleared by Close, DestroyForQuit or WM_DESTROY. The window also refills and changes the
 * port, blinks the lamp, runs the link watchdog and opens the journal in Notepad.
 */
#include "platform/win32/ui/status_window.h"

#include <cstdio>

#include "core/ui/port_choice.h"
#include "core/ui/window_opening.h"
#include "platform/win32/resources/resource_ids.h"

namespace orlix {

namespace {

using namespace control;

// The port combo box; its selection changes and the refresh button are handled in OnMessage like
// the template's named controls.
constexpr int kPortList = 1810;

// The controls whose text the model gives (the others keep the template's).
constexpr int kTextControls[] = {kTimeZone, kInternetTime, kLastUpdate, kClockOffset,
                                 kPortKind, kFeature,      kUtc,        kLocalTime,
                                 kLatitude, kLongitude,    kAltitude,   kSpeed};

// The controls that the model enables and greys.
constexpr int kEnabledControls[] = {kLastUpdateLabel,
                                    kLastUpdate,
                                    kClockOffsetLabel,
                                    kClockOffset,
                                    kFeature,
                                    kGnssGroup,
                                    kSatelliteGroup,
                                    kDateTimeGroup,
                                    kUtc,
                                    kLocalTime,
                                    kGnssInfoGroup,
                                    kSatelliteList,
                                    kLatitudeHeading,
                                    kLongitudeHeading,
                                    kAltitudeHeading,
                                    kLatitude,
                                    kLongitude,
                                    kAltitude,
                                    kSpeedHeading,
                                    kSpeed,
                                    kFeatureGroup,
                                    kSpeedUnit,
                                    kSatelliteHeading,
                                    kLevelHeading,
                                    kMetersUnit,
                                    kSexagesimalUnit,
                                    kUtcHeading,
                                    kLocalHeading,
                                    kLamp};

// The controls that the model hides and shows.
constexpr int kVisibleControls[] = {kLamp, kConfirmButton};

// The titles in bold.
constexpr int kBoldControls[] = {kCurrentStatusGroup, kGnssGroup,     kLegendGroup,
                                 kConfigurationGroup, kDateTimeGroup, kGnssInfoGroup,
                                 kSatelliteGroup,     kFeatureGroup,  IDC_LEGEND_SYNCHRONIZED};

// Controls whose colour depends on the state: repainted when it changes.
constexpr int kStateColouredControls[] = {kInternetTime, kDateTimeGroup};

// kDefault, and any value not listed, yields CLR_INVALID, which Colours takes to mean the control
// keeps its default text colour.
COLORREF Rgb(Colour colour) {
  switch (colour) {
    case Colour::kNavy:
      return RGB(0, 0, 128);
    case Colour::kRed:
      return RGB(192, 0, 0);
    case Colour::kGrey:
      return RGB(96, 96, 96);
    case Colour::kGreen:
      return RGB(0, 192, 0);
    case Colour::kAmber:
      return RGB(224, 160, 0);
    case Colour::kDefault:
      break;
  }
  return CLR_INVALID;
}

// An empty application, as NotepadPath returns on failure, fails before anything starts. The
// command line is copied because CreateProcessA needs a writable buffer.
bool StartWithCreateProcess(const std::string& application, const std::string& commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = commandLine;  // CreateProcessA may write into it
  if (application.empty()) return false;
  if (!CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  // Nobody waits for the editor.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

// Tests may supply their own startProcess; otherwise processes start through CreateProcessA.
CMainWindow::CMainWindow(HINSTANCE instance, Parts parts)
    : Dialog(instance, IDD_STATUS_WINDOW), parts_(std::move(parts)) {
  if (!parts_.startProcess) parts_.startProcess = StartWithCreateProcess;
  // The engine's threads wake the window with a posted message: they never
  // wait for it, and several updates in a row cost one message.
  parts_.queue.SetWakeUp([this] {
    // wakeTarget_ is null before open runs and after Forget, so wake-ups at those times post
    // nothing; updates already queued are taken on the next TakeUpdates.
    if (HWND window = wakeTarget_.load()) PostMessageA(window, kGnssUpdateMessage, 0, 0);
  });
}

// The brushes are freed in Destroyed; only the font lives as long as the object.
CMainWindow::~CMainWindow() {
  parts_.queue.SetWindowOpen(false);
  if (boldFont_ != nullptr) DeleteObject(boldFont_);
}

void CMainWindow::RunModal() {
  Dialog::RunModal(nullptr);
}

INT_PTR CMainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Initialise();
      return TRUE;

    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        // OK and Cancel both end the dialog through Close with IDCANCEL.
        case IDOK:
        case IDCANCEL:
          Close();
          return TRUE;
        case kPortList:
          // Other combo notifications are swallowed without action.
          if (HIWORD(wParam) == CBN_SELCHANGE) ChangePort();
          return TRUE;
        case IDC_REFRESH_PORTS:
          RefreshPortList();
          return TRUE;
        case IDC_VIEW_JOURNAL:
          ViewJournal();
          return TRUE;
        default:
          return FALSE;
      }

    case WM_CLOSE:
      Close();
      return TRUE;

    case kGnssUpdateMessage:
      TakeUpdates();
      // A dialog procedure returns a message's result through DWLP_MSGRESULT; the posted wake-up
      // gets 0.
      SetWindowLongPtrA(Dialog::Window(), DWLP_MSGRESULT, 0);
      return TRUE;

    case WM_TIMER:
      if (wParam == kLampTimer) {
        // The lamp only blinks while the model shows it. BlinkLamp gives the next colour, and the
        // invalidation makes Colours repaint it.
        if (model_.Control(kLamp).visible) {
          lampColour_ = model_.BlinkLamp();
          InvalidateRect(Item(kLamp), nullptr, TRUE);
        }
        return TRUE;
      }
      if (wParam == kWatchdogTimer) {
        if (parts_.linkWatchdog) parts_.linkWatchdog();
        return TRUE;
      }
      return FALSE;

    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORLISTBOX:
      return Colours(message, wParam, lParam);

    case WM_INITMENUPOPUP:
      if (parts_.systemMenu.initMenuPopup)
        parts_.systemMenu.initMenuPopup(Dialog::Window(), reinterpret_cast<HMENU>(wParam));
      // FALSE lets the default handling of the popup go on after the hook.
      return FALSE;

    case WM_SYSCOMMAND:
      // The hook answers true for the menu's own commands, which are then consumed; all others go
      // to default handling.
      if (parts_.systemMenu.sysCommand && parts_.systemMenu.sysCommand(Dialog::Window(), wParam))
        return TRUE;
      return FALSE;

    case WM_DESTROY:
      Destroyed();
      // FALSE so the default destruction still runs after the cleanup.
      return FALSE;

    default:
      return FALSE;
  }
}

// The shown* caches are cleared first so that the first Render after a (re)open writes every
// control, not just changed ones.
void CMainWindow::Initialise() {
  HWND self = Dialog::Window();
  shownText_.clear();
  shownEnabled_.clear();
  shownColour_.clear();
  shownList_.clear();
  listShown_ = false;
  shownIcon_ = 0;

  if (boldFont_ == nullptr) {
    boldFont_ =
        CreateFontA(-10, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  }
  for (int id : kBoldControls)
    SendDlgItemMessageA(self, id, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
  // One tab stop, 50 dialog units in, between the satellite and its level.
  const int tabStop = 50;
  // LB_SETTABSTOPS takes a count in wParam and a pointer to that many stops in lParam.
  SendDlgItemMessageA(self, kSatelliteList, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));

  char prefix[64];
  // LoadStringA returns 0 when the string is missing; the model's prefix is then left as it was.
  const int prefixLength = LoadStringA(Instance(), IDS_FIRMWARE, prefix, sizeof prefix);
  if (prefixLength > 0)
    model_.SetFirmwarePrefix(std::string(prefix, static_cast<size_t>(prefixLength)));
  WindowOpening opening;
  opening.listPorts = [this] { return ListPorts(); };
  opening.selectPort = [this](size_t entry) { ShowSelectedPort(entry); };
  // Takes the same lock as Close and Destroyed, so the wake target and open flags are set and
  // cleared as one step with respect to each other.
  opening.open = [this, self] {
    // From here on the engine's threads post to this window.
    std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
    wakeTarget_ = self;
    parts_.queue.SetWindowOpen(true);
    open_ = true;
  };
  // OpenStatusWindow receives these three callbacks and decides when each runs.
  OpenStatusWindow(parts_.engine, model_, opening);

  SendMessageA(
      self, WM_SETICON, ICON_BIG,
      reinterpret_cast<LPARAM>(LoadIconA(Instance(), MAKEINTRESOURCEA(IDI_APPLICATION_ICON))));
  Centre();

  lampColour_ = Colour::kGrey;
  // The brushes are created once per open and use the same values Rgb gives kGreen and kGrey, so
  // the lamp matches the text colours.
  if (greenBrush_ == nullptr) greenBrush_ = CreateSolidBrush(RGB(0, 192, 0));
  if (greyBrush_ == nullptr) greyBrush_ = CreateSolidBrush(RGB(96, 96, 96));
  // Both timers run until Destroyed kills them.
  SetTimer(self, kLampTimer, kLampPeriodMs, nullptr);
  SetTimer(self, kWatchdogTimer, kWatchdogPeriodMs, nullptr);
  Render();
  if (parts_.systemMenu.extend) parts_.systemMenu.extend(self);
}

// Forget runs under the lock before End, so no engine thread posts to a window that is ending.
void CMainWindow::Close() {
  {
    std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
    Forget();
  }
  End(IDCANCEL);
}

// Callers must hold statusWindowLock.
void CMainWindow::Forget() {
  open_ = false;
  parts_.queue.SetWindowOpen(false);
  wakeTarget_ = nullptr;
}

// Also reached when Close already forgot the window; Forget a second time only rewrites the same
// cleared values.
void CMainWindow::Destroyed() {
  // However the window goes (closed, or taken down with the program), the
  // engine stops posting to it and its timers and brushes go with it.
  {
    std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
    Forget();
  }
  HWND self = Dialog::Window();
  KillTimer(self, kLampTimer);
  KillTimer(self, kWatchdogTimer);
  if (greenBrush_ != nullptr) DeleteObject(greenBrush_);
  if (greyBrush_ != nullptr) DeleteObject(greyBrush_);
  greenBrush_ = nullptr;
  greyBrush_ = nullptr;
}

// Does not lock: its caller already holds statusWindowLock, and locking a std::mutex again from
// the owning thread is undefined.
void CMainWindow::DestroyForQuit() {
  // The control window holds the lock already.
  Forget();
  End(IDCANCEL);
}

void CMainWindow::HideConfirmButton() {
  ShowItem(kConfirmButton, false);
}

// Drains pending updates first, so the time configuration uses the queue's latest context.
void CMainWindow::ShowTimeConfiguration() {
  TakeUpdates();
  model_.ShowTimeConfiguration(parts_.queue.Current().context);
  Render();
}

// Both parameters are ignored; the icon comes from the model's own state.
void CMainWindow::ShowStatusIcon(HICON, bool) {
  // The model picks the icon from the same state the control window used;
  // its class change also enables or greys the receiver part.
  TakeUpdates();
  const StatusUpdate now = parts_.queue.Current();
  model_.RefreshStatusIcon(now.texts, now.context, now.tick);
  Render();
}

// The zero timeout makes Take return at once when the queue is empty, so the window thread never
// blocks. Without a window it returns at once and leaves the updates queued.
void CMainWindow::TakeUpdates() {
  if (Dialog::Window() == nullptr) return;
  StatusUpdate update;
  bool any = false;
  while (parts_.queue.Take(update, std::chrono::milliseconds(0))) {
    ApplyStatusUpdate(model_, update);
    any = true;
  }
  if (any) Render();
}

// Each group is compared with what was last shown. For example, an unchanged offset text sends no
// WM_SETTEXT on the next update.
void CMainWindow::Render() {
  HWND self = Dialog::Window();
  if (self == nullptr) return;
  for (int id : kTextControls) {
    const ControlState& state = model_.Control(id);
    if (shownText_.count(id) == 0 || shownText_[id] != state.text) {
      SetItemText(id, state.text);
      shownText_[id] = state.text;
    }
  }
  for (int id : kEnabledControls) {
    const bool enabled = model_.Control(id).enabled;
    if (shownEnabled_.count(id) == 0 || shownEnabled_[id] != enabled) {
      EnableItem(id, enabled);
      shownEnabled_[id] = enabled;
    }
  }
  // Visibility is checked against the control's real style rather than a cache.
  for (int id : kVisibleControls) {
    const bool visible = model_.Control(id).visible;
    // The control's own flag: while the dialog itself is still hidden every
    // control reads as invisible.
    const bool styleVisible = (GetWindowLongPtrA(Item(id), GWL_STYLE) & WS_VISIBLE) != 0;
    if (styleVisible != visible) ShowItem(id, visible);
  }
  // When blinking stops, a lamp left green is forced back to grey.
  if (!model_.lampBlinking() && lampColour_ != Colour::kGrey) {
    lampColour_ = Colour::kGrey;
    InvalidateRect(Item(kLamp), nullptr, TRUE);
  }
  // listShown_ tells an empty list never drawn apart from an empty list already shown. Redraw is
  // off while the list is refilled, so it does not flicker line by line.
  if (!listShown_ || shownList_ != model_.satelliteList()) {
    HWND list = Item(kSatelliteList);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : model_.satelliteList())
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    shownList_ = model_.satelliteList();
    listShown_ = true;
  }
  // Only invalidates; the new colour is applied when Colours handles the repaint.
  for (int id : kStateColouredControls) {
    const int colour = static_cast<int>(model_.ColourOf(id));
    if (shownColour_.count(id) == 0 || shownColour_[id] != colour) {
      shownColour_[id] = colour;
      InvalidateRect(Item(id), nullptr, TRUE);
    }
  }
  RenderStatusIcon();
}

// shownIcon_ is 0 after Initialise, so any non-zero icon from the model is loaded on the first
// Render.
void CMainWindow::RenderStatusIcon() {
  const int icon = model_.statusIcon();
  if (icon == shownIcon_) return;
  HICON handle = LoadIconA(Instance(), MAKEINTRESOURCEA(icon));
  SendDlgItemMessageA(Dialog::Window(), kStatusIcon, STM_SETICON, reinterpret_cast<WPARAM>(handle),
                      0);
  InvalidateRect(Item(kStatusIcon), nullptr, TRUE);
  shownIcon_ = icon;
}

// The lamp is painted solid green or grey with the window's own brushes. Other controls take the
// model's colour as text colour through ControlColour, except the status icon.
INT_PTR CMainWindow::Colours(UINT message, WPARAM wParam, LPARAM lParam) {
  const int id = ColourMessageControlId(lParam);
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (id == kLamp) {
    // The result is the fallback when neither brush exists, which is the case after Destroyed.
    const INT_PTR brush = ControlColour(message, wParam, lParam, std::nullopt);
    SetBkMode(dc, OPAQUE);
    const bool green = model_.lampBlinking() && lampColour_ == Colour::kGreen;
    if (green && greenBrush_ != nullptr) {
      SetTextColor(dc, RGB(0, 192, 0));
      SetBkColor(dc, RGB(0, 192, 0));
      return reinterpret_cast<INT_PTR>(greenBrush_);
    }
    if (greyBrush_ != nullptr) {
      SetTextColor(dc, RGB(96, 96, 96));
      SetBkColor(dc, RGB(96, 96, 96));
      return reinterpret_cast<INT_PTR>(greyBrush_);
    }
    return brush;
  }
  std::optional<TextColour> colour;
  // The colour lookup uses the control identifier read from the colour message.
  const COLORREF rgb = Rgb(model_.ColourOf(id));
  if (id != kStatusIcon && rgb != CLR_INVALID) {
    colour = TextColour{GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)};
  }
  return ControlColour(message, wParam, lParam, colour);
}

// Centres the window on the desktop without resizing. For example, a 600-wide window on a
// 1920-wide desktop gets left = (1920 - 600) / 2 = 660.
void CMainWindow::Centre() {
  HWND self = Dialog::Window();
  RECT window;
  RECT desktop;
  GetWindowRect(self, &window);
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  const int left = desktop.left + (desktop.right - desktop.left - width) / 2;
  const int top = desktop.top + (desktop.bottom - desktop.top - height) / 2;
  SetWindowPos(self, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Rebuilds the list, then selects the entry that ShowPortInUse picks for the engine's port.
void CMainWindow::FillPortList() {
  const std::vector<int> listed = ListPorts();
  ShowSelectedPort(ShowPortInUse(parts_.engine, listed));
}

// ports_ is reset before enumeration, so a refresh never keeps stale entries. The port numbers are
// returned in entry order.
std::vector<int> CMainWindow::ListPorts() {
  ports_ = PortTable{};
  EnumeratePorts(parts_.ports, parts_.engine.journal(), ports_);
  HWND combo = Item(kPortList);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& line : ports_.comboLines)
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  std::vector<int> listed;
  for (int i = 0; i < ports_.count; ++i) listed.push_back(ports_.entries[i].portNumber);
  return listed;
}

void CMainWindow::ShowSelectedPort(size_t entry) {
  SendDlgItemMessageA(Dialog::Window(), kPortList, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  InvalidateRect(Item(kPortList), nullptr, TRUE);
}

void CMainWindow::SelectCurrentPort() {
  std::vector<int> listed;
  for (int i = 0; i < ports_.count; ++i) listed.push_back(ports_.entries[i].portNumber);
  const size_t selected = ShowPortInUse(parts_.engine, listed);
  SendDlgItemMessageA(Dialog::Window(), kPortList, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// If nothing is selected (CB_ERR is negative) or the index is past the table, chosen stays the old
// port and nothing happens.
void CMainWindow::ChangePort() {
  Engine& engine = parts_.engine;
  const int old = engine.PortInUse();
  const LRESULT index = SendDlgItemMessageA(Dialog::Window(), kPortList, CB_GETCURSEL, 0, 0);
  int chosen = old;
  if (index >= 0 && index < ports_.count) chosen = ports_.entries[index].portNumber;
  if (chosen == old) return;
  // A fixed port is never changed; the combo is put back on the port in use.
  if (parts_.fixedPort) {
    SelectCurrentPort();
    return;
  }
  // A failed write keeps the port for this run; the journal says why.
  engine.ChangePort(chosen);
}

void CMainWindow::RefreshPortList() {
  FillPortList();
  parts_.engine.PortListRefreshed();
}

// Returns empty when the directory cannot be read or does not fit, and starting the process then
// fails. For example, "C:\Windows\System32" has a backslash added before "notepad.exe".
std::string CMainWindow::NotepadPath() {
  char directory[MAX_PATH];
  const UINT length = GetSystemDirectoryA(directory, sizeof directory);
  if (length == 0 || length >= sizeof directory) return {};
  std::string path(directory, length);
  if (path.back() != '\\') path += '\\';
  return path + "notepad.exe";
}

void CMainWindow::ViewJournal() {
  // The path goes between quotes as one argument; no shell reads it.
  const std::string path = parts_.engine.journal().JournalPath();
  // A path containing a quote would end the quoted argument early, so the journal is simply not
  // opened.
  if (path.find('"') != std::string::npos) return;
  parts_.startProcess(NotepadPath(), "notepad \"" + path + "\"");
}

}  // namespace orlix
