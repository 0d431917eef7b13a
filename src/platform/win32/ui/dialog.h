// A thin layer over the system's dialog manager: a dialog made from a
// template in the program's resources, run modally or modelessly, with one
// message switch per dialog class and its controls reached by number.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "core/ui/configuration_model.h"

namespace orlix {

class Dialog {
 public:
  Dialog(HINSTANCE instance, int templateId) : instance_(instance), templateId_(templateId) {}
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog until it ends; the value given to End, or -1 when the
  // template could not be made into a window.
  INT_PTR RunModal(HWND owner);
  // Makes the dialog and returns at once; its messages come through the
  // thread's message loop (RunMessageLoop). Null on failure.
  HWND CreateModeless(HWND owner);

  // The window while it exists; any thread may ask.
  HWND Window() const { return window_.load(); }
  // Ends a modal run with this result, or destroys a modeless dialog.
  void End(INT_PTR result);
  // Restores the window if it is minimised and brings it to the front.
  void BringToTop() const;

  HINSTANCE Instance() const { return instance_; }
  HWND Item(int id) const { return GetDlgItem(Window(), id); }
  void SetItemText(int id, const std::string& text) const;
  std::string ItemText(int id) const;
  void EnableItem(int id, bool enabled) const;
  bool ItemEnabled(int id) const;
  void ShowItem(int id, bool shown) const;
  // A string of the program's string table; empty when it has none.
  std::string LoadText(int id) const;

 protected:
  // The dialog's message switch. Returns what a dialog procedure returns:
  // non-zero for a handled message (or the brush of a colour message), 0
  // for the dialog manager's default handling.
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

  // The colour messages: the default handling first, then the text colour
  // when one is given; returns the default brush.
  INT_PTR ControlColour(UINT message, WPARAM wParam, LPARAM lParam,
                        std::optional<TextColour> colour) const;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HINSTANCE instance_;
  int templateId_;
  bool modal_ = false;
  std::atomic<HWND> window_{nullptr};
};

// The identifier of the control that a colour message is about.
int ColourMessageControlId(LPARAM lParam);

// The message loop of a thread that runs modeless dialogs: until WM_QUIT,
// whose value it returns. Keyboard navigation goes to the active dialog.
int RunMessageLoop();

}  // namespace orlix
