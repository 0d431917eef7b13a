/*
 * Connects dialog objects to the system's dialog manager. RunModal and CreateModeless pass the
 * object's address as the creation parameter. The static DialogProc stores that address in the
 * window's DWLP_USER slot at WM_INITDIALOG, sends each later message to the object's OnMessage,
 * and clears both links at WM_NCDESTROY. modal_ decides whether End uses EndDialog or
 * DestroyWindow, and most helpers do nothing, or return empty, when the control is missing.
 */
#include "platform/win32/ui/dialog.h"

namespace orlix {

Dialog::~Dialog() {
  // A modeless dialog that outlives its object would call into freed memory.
  if (HWND window = Window(); window != nullptr && !modal_) DestroyWindow(window);
}

INT_PTR Dialog::RunModal(HWND owner) {
  // Set before the call, because WM_INITDIALOG, and so any End, arrives inside it.
  modal_ = true;
  return DialogBoxParamA(instance_, MAKEINTRESOURCEA(templateId_), owner, &Dialog::DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

HWND Dialog::CreateModeless(HWND owner) {
  modal_ = false;
  return CreateDialogParamA(instance_, MAKEINTRESOURCEA(templateId_), owner, &Dialog::DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

void Dialog::End(INT_PTR result) {
  HWND window = Window();
  if (window == nullptr) return;
  if (modal_) {
    // EndDialog only marks the run as finished; RunModal returns result once the modal loop sees
    // the mark.
    EndDialog(window, result);
  } else {
    DestroyWindow(window);
  }
}

void Dialog::BringToTop() const {
  HWND window = Window();
  if (window == nullptr) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(window);
}

void Dialog::SetItemText(int id, const std::string& text) const {
  SetDlgItemTextA(Window(), id, text.c_str());
}

std::string Dialog::ItemText(int id) const {
  HWND item = Item(id);
  if (item == nullptr) return {};
  // The extra byte holds the terminating zero. The string is then cut to the count GetWindowTextA
  // really copied, so a 5-character text gives a 6-byte buffer resized to 5.
  std::string text(static_cast<size_t>(GetWindowTextLengthA(item)) + 1, '\0');
  text.resize(
      static_cast<size_t>(GetWindowTextA(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Dialog::EnableItem(int id, bool enabled) const {
  if (HWND item = Item(id)) EnableWindow(item, enabled ? TRUE : FALSE);
}

bool Dialog::ItemEnabled(int id) const {
  HWND item = Item(id);
  return item != nullptr && IsWindowEnabled(item);
}

void Dialog::ShowItem(int id, bool shown) const {
  if (HWND item = Item(id)) ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

std::string Dialog::LoadText(int id) const {
  char text[512];
  // LoadStringA truncates to the buffer, so a string longer than 511 characters is cut. A result
  // of 0 means there is no such string, which gives an empty result.
  const int length = LoadStringA(instance_, static_cast<UINT>(id), text, sizeof text);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

INT_PTR Dialog::ControlColour(UINT message, WPARAM wParam, LPARAM lParam,
                              std::optional<TextColour> colour) const {
  // The default handling chooses the brush and background; only the text colour is changed, on the
  // device context that wParam carries.
  const LRESULT brush = DefWindowProcA(Window(), message, wParam, lParam);
  if (colour) {
    SetTextColor(reinterpret_cast<HDC>(wParam), RGB(colour->red, colour->green, colour->blue));
  }
  return static_cast<INT_PTR>(brush);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Dialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    // WM_INITDIALOG is the first message that carries the creation parameter, so the object is
    // bound here.
    self = reinterpret_cast<Dialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    self->window_ = window;
  } else {
    self = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
  }
  // Messages that come before WM_INITDIALOG (the font, the frame) get the
  // dialog manager's handling.
  if (self == nullptr) return 0;
  const INT_PTR result = self->OnMessage(message, wParam, lParam);
  // Unbound after the last message, so Window() then returns null and End and the destructor leave
  // the window alone.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, DWLP_USER, 0);
    self->window_ = nullptr;
  }
  return result;
}

int ColourMessageControlId(LPARAM lParam) {
  return GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
}

int RunMessageLoop() {
  MSG message;
  // The loop ends on WM_QUIT, for which GetMessageA returns 0, or on an error, for which it
  // returns -1.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    HWND active = GetActiveWindow();
    // A message that IsDialogMessageA used for the active dialog's keyboard navigation is not
    // dispatched again.
    if (active != nullptr && IsDialogMessageA(active, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace orlix
