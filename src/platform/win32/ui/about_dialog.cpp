/*
 * Handles the About box's messages. At start it sets the window's big icon and fills the version
 * line from the string table. OK or Cancel ends the dialog with that button's identifier.
 */
#include "platform/win32/ui/about_dialog.h"

#include "platform/win32/resources/resource_ids.h"

namespace orlix {

CAboutDlg::CAboutDlg(HINSTANCE instance) : Dialog(instance, IDD_ABOUTBOX) {}

INT_PTR CAboutDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(IDI_APPLICATION_ICON));
      SendMessageA(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SetItemText(IDC_ABOUT_VERSION, LoadText(IDS_VERSION_LINE));
      // TRUE lets the dialog manager put the focus on its first control.
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        End(LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace orlix
