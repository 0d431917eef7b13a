// The options dialog: every setting of the options table that this system
// reads, one row each (its name with a mnemonic, its value in an edit box,
// a list or a check box, its unit, its range or choices and a one-line
// hint), made at run time into the frame of the dialog's template. OK
// checks every value before anything is written, hands them to the engine
// and says which took effect at once and which at the next opening of the
// port; Cancel (Esc) writes nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app/engine.h"
#include "core/settings/setting_options.h"
#include "platform/win32/ui/dialog.h"

namespace orlix {

class OptionsDialog : public Dialog {
 public:
  struct Parts {
    // The values in force, shown when the dialog opens.
    const Settings& settings;
    // The user's values, all of them accepted: Engine::ApplyOptions.
    std::function<Engine::OptionsOutcome(const OptionValues& values)> apply;
    // Whether the service "ORLIX" runs beside this instance: it then
    // follows what OK writes, and the dialog says so.
    std::function<bool()> serviceRunning;
    // The refusal and the outcome; MessageBoxA owned by the dialog unless a
    // test answers it.
    std::function<int(const char* text, const char* caption, UINT type)> messageBox;
  };

  // The controls of one row, in their tab order.
  enum class RowPart { kLabel, kValue, kUnit, kRange, kHint };

  static constexpr const char* kCaption = "ORLIX for m410 - Options";

  OptionsDialog(HINSTANCE instance, Parts parts);

  // The rows shown, in order: OptionRowsFor(true).
  const std::vector<const OptionRow*>& Rows() const { return rows_; }
  // The identifier of a row's control.
  static int ControlId(size_t row, RowPart part);
  // What OK says after the engine took the values.
  static std::string OutcomeText(const Engine::OptionsOutcome& outcome);
  // The text a row's value control holds now: the edit box's text, the
  // list's word, or "1"/"0" for a check box.
  std::string ValueText(size_t row) const;

 protected:
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void MakeRows();
  // Stretches the frame and the window to the rows, and moves the service
  // line and the buttons below them.
  void Arrange(bool serviceShown);
  HWND MakeControl(const char* className, const std::string& text, DWORD style, DWORD exStyle,
                   int id, RECT units);
  void Accept();

  Parts parts_;
  std::vector<const OptionRow*> rows_;
};

}  // namespace orlix
