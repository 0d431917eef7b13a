/*
 * Runs the hidden control window. It adds, changes and removes the notification-area icon as the
 * tracker plans, opens the status window, the About box and the options dialog on the tray menu's
 * commands, and turns the engine's posted messages into status-window updates under the shared
 * lock. The icon refresh may run on any thread: there it makes only the shell call and an
 * asynchronous resize, and it posts the status-window icon back to the GUI thread. Quit asks
 * first, closes the open windows, then removes the service and stops the program.
 */
#include "platform/win32/ui/control_window.h"

#include <shellapi.h>

#include <cstring>

#include "platform/win32/resources/resource_ids.h"

namespace orlix {

#if !defined(_WIN64)
// The shipped 32-bit program hands the shell the full ANSI record.
static_assert(sizeof(NOTIFYICONDATAA) == 508);
#endif

// The shell broadcasts the registered "TaskbarCreated" message when the taskbar is made again, and
// the icon must then be added anew.
ControlWindow::ControlWindow(HINSTANCE instance, Parts parts)
    : Dialog(instance, IDD_CONTROL_WINDOW),
      parts_(std::move(parts)),
      tracker_(parts_.journal),
      taskbarCreatedMessage_(RegisterWindowMessageA("TaskbarCreated")) {
  // Without a test hook, the quit question uses the system message box with no owner.
  if (!parts_.messageBox) {
    parts_.messageBox = [](const char* text, const char* caption, UINT type) {
      return MessageBoxA(nullptr, text, caption, type);
    };
  }
}

INT_PTR ControlWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ControlWindowProc(message, wParam, lParam);
}

INT_PTR ControlWindow::ControlWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND self = Window();
  // The registered message is known only at run time, so it is tested before the switch. The
  // second test keeps a failed registration, which returns 0, from matching WM_NULL.
  if (message == taskbarCreatedMessage_ && message != 0) {
    RefreshStatusIcon(true, self, false);
    return 0;
  }
  switch (message) {
    case WM_INITDIALOG:
      // The icon is added once the window exists. Unless noGui is set, the status window then
      // opens through the tray's own command, and because it runs modally this call returns only
      // when it closes.
      controlWindow_ = self;
      if (parts_.created) parts_.created(self);
      RefreshStatusIcon(true, self, false);
      if (!parts_.noGui) SendMessageA(self, WM_COMMAND, ID_ACTION_OPEN, 0);
      return TRUE;

    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_ACTION_OPEN:
          ShowStatusWindow();
          return TRUE;
        case ID_ACTION_QUIT:
          Quit();
          return TRUE;
        case ID_ACTION_ABOUT:
          ShowAbout();
          return TRUE;
        case ID_ACTION_OPTIONS:
          ShowOptions();
          return TRUE;
        default:
          return FALSE;
      }

    case kTrayMessage:
      // For this notification the mouse event arrives in lParam.
      if (lParam == WM_RBUTTONDOWN) {
        ShowActionMenu();
      } else if (lParam == WM_LBUTTONDBLCLK) {
        SendMessageA(self, WM_COMMAND, ID_ACTION_OPEN, 0);
      }
      return TRUE;

    case kHideMessage:
      ShowWindow(self, SW_HIDE);
      return TRUE;

    case kRefreshIconMessage:
      // The tracker decides from both states whether the icon needs a new look; when it does not,
      // no shell call is made.
      if (tracker_.RefreshRequested(parts_.gnssState.load(), parts_.internetTimeState.load())) {
        RefreshStatusIcon(false, self, false);
      }
      return TRUE;

    case kConfigurationChangedMessage: {
      // Taken as the presenter's calls require; a status window that is not open gets nothing.
      std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
      if (parts_.statusWindow.Window() != nullptr) parts_.statusWindow.HideConfirmButton();
      return TRUE;
    }

    case kShowTimeConfigurationMessage: {
      std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
      if (parts_.statusWindow.Window() != nullptr) parts_.statusWindow.ShowTimeConfiguration();
      return TRUE;
    }

    case kApplyStatusIconMessage:
      // wParam carries the icon resource, and lParam is non-zero when the GNSS display is on.
      ApplyStatusIcon(static_cast<int>(wParam), lParam != 0);
      return TRUE;

    case kEndMessage:
      // A status window or About box still open goes with the loop: their
      // modal loops end on the quit message and hand it on.
      controlWindow_ = nullptr;
      DestroyWindow(self);
      PostQuitMessage(0);
      return TRUE;

    default:
      return 0;
  }
}

int ControlWindow::RefreshStatusIcon(bool add, HWND window, bool remove) {
  // The GNSS state is read once, and that one value feeds the plan, the status icon and the
  // result, so all three agree even if the atomic changes meanwhile.
  const int gnssState = parts_.gnssState.load();
  const TrayRefreshPlan plan =
      tracker_.PlanRefresh(add, remove, gnssState, parts_.internetTimeState.load());

  NOTIFYICONDATAA record;
  // The fields not set here, and the tooltip's last byte, stay zero.
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  record.hWnd = window;
  record.uID = kTrayIconId;
  record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  record.uCallbackMessage = kTrayCallbackMessage;
  // With LR_SHARED the system keeps the icon, so it is not destroyed here. The small-icon metrics
  // give the notification area's size.
  record.hIcon = static_cast<HICON>(LoadImageA(
      Instance(), MAKEINTRESOURCEA(plan.iconResource), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));
  // At most one byte less than the buffer is copied and the last byte stays zero, so the tip is
  // always terminated; a longer tooltip is cut.
  std::strncpy(record.szTip, plan.tooltip, sizeof record.szTip - 1);

  // A failed call is not reported: the next change of class, or the
  // taskbar's re-creation, tries again.
  switch (plan.action) {
    case TrayAction::kAdd:
      lastTrayCallSucceeded_ = Shell_NotifyIconA(NIM_ADD, &record) != FALSE;
      break;
    case TrayAction::kDelete:
      lastTrayCallSucceeded_ = Shell_NotifyIconA(NIM_DELETE, &record) != FALSE;
      break;
    case TrayAction::kModify:
      lastTrayCallSucceeded_ = Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
      break;
    case TrayAction::kNone:
      break;
  }

  // Sizing a window of another thread waits for that thread unless it is
  // asked asynchronously.
  const bool onWindowThread =
      window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
  if (window != nullptr) {
    SetWindowPos(
        window, nullptr, 0, 0, 0, 0,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (onWindowThread ? 0 : SWP_ASYNCWINDOWPOS));
  }
  // The window passed in becomes the one controlWindow() reports; a null one clears it.
  controlWindow_ = window;

  if (plan.changed) {
    // On the window's own thread the status icon is set at once. From any other thread it is
    // posted, so the presenter is touched only on the GUI thread.
    if (onWindowThread) {
      ApplyStatusIcon(plan.iconResource, gnssState != 0);
    } else if (window != nullptr) {
      PostMessageA(window, kApplyStatusIconMessage, static_cast<WPARAM>(plan.iconResource),
                   gnssState != 0 ? 1 : 0);
    }
  }
  return gnssState;
}

void ControlWindow::ApplyStatusIcon(int iconResource, bool gnssDisplayEnabled) {
  std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
  // A status window that is not open gets no icon.
  if (parts_.statusWindow.Window() == nullptr) return;
  HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(iconResource));
  parts_.statusWindow.ShowStatusIcon(icon, gnssDisplayEnabled);
}

void ControlWindow::ShowStatusWindow() {
  // RunModal blocks while the status window is open, but its modal loop keeps dispatching, so a
  // second open command can arrive here. The flag turns that second command into bringing the
  // window to the front.
  if (!statusWindowShown_) {
    statusWindowShown_ = true;
    parts_.statusWindow.RunModal();
    statusWindowShown_ = false;
    return;
  }
  if (HWND window = parts_.statusWindow.Window()) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window);
  }
}

void ControlWindow::ShowAbout(HWND owner) {
  // The same re-entry guard as the status window's; the owner counts only for the run that opens
  // the box.
  if (!aboutShown_) {
    aboutShown_ = true;
    parts_.about.RunModal(owner);
    aboutShown_ = false;
    return;
  }
  parts_.about.BringToTop();
}

void ControlWindow::ShowOptions(HWND owner) {
  // When no options dialog is given, the menu item does nothing.
  if (parts_.options == nullptr) return;
  if (!optionsShown_) {
    optionsShown_ = true;
    parts_.options->RunModal(owner);
    optionsShown_ = false;
    return;
  }
  parts_.options->BringToTop();
}

void ControlWindow::ShowActionMenu() {
  HMENU menu = LoadMenuA(Instance(), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  if (menu == nullptr) return;
  // The tray menu is the first popup of the menu resource.
  HMENU popup = GetSubMenu(menu, 0);
  POINT cursor{};
  GetCursorPos(&cursor);
  HWND self = Window();
  // Without the foreground the menu would not close on a click elsewhere.
  SetForegroundWindow(self);
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, cursor.x, cursor.y, 0, self, nullptr);
  // The empty message makes the window handle one more message after the menu returns.
  PostMessageA(self, WM_NULL, 0, 0);
  // Destroying the loaded menu also destroys its popup.
  DestroyMenu(menu);
}

void ControlWindow::Quit() {
  // Any answer but Yes leaves the program running.
  if (parts_.messageBox(kQuitQuestion, kQuitCaption, MB_ICONWARNING | MB_YESNO) != IDYES) return;
  if (parts_.statusWindow.Window() != nullptr) {
    std::lock_guard<std::mutex> hold(parts_.statusWindowLock);
    parts_.statusWindow.DestroyForQuit();
  }
  // Only an About box that is open is destroyed.
  if (aboutShown_ && parts_.about.Window() != nullptr) DestroyWindow(parts_.about.Window());
  // Values being edited are dropped, as with Cancel.
  if (optionsShown_ && parts_.options != nullptr && parts_.options->Window() != nullptr)
    DestroyWindow(parts_.options->Window());
  // Either hook may be missing; the removal runs before the stop.
  if (parts_.removeService) parts_.removeService();
  if (parts_.stopApplication) parts_.stopApplication();
}

}  // namespace orlix
