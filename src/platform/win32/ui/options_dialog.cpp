/*
 * Builds the options dialog at run time. It makes one row of controls for each option row, placed
 * in dialog units inside the template's frame, then moves the frame, the service line and the
 * buttons and sizes and centres the window to fit. Each row's controls take identifiers in blocks
 * of eight from IDC_OPT_FIRST_ROW, so ControlId maps a row and part to its control. OK reads every
 * value back as text and has it parsed; only when all of them pass does it hand them to the apply
 * hook and report the outcome. A refusal shows its message and puts the focus on the control
 * concerned.
 */
#include "platform/win32/ui/options_dialog.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/settings/settings.h"
#include "platform/win32/resources/resource_ids.h"

namespace orlix {

namespace {

// The rows' places, in dialog units: every row is one line of label, value,
// unit and range, and a line of hint below. The frame (IDC_OPT_ROWS) starts
// where the template puts it.
constexpr int kFrameLeft = 7;
constexpr int kFrameTop = 7;
constexpr int kFrameWidth = 386;
constexpr int kDialogWidth = 400;
// The first row starts 12 units below the frame's top edge.
constexpr int kFirstRowTop = kFrameTop + 12;
constexpr int kRowHeight = 24;
constexpr int kLabelLeft = 14;
constexpr int kLabelWidth = 96;
constexpr int kValueLeft = 112;
constexpr int kValueWidth = 80;
constexpr int kUnitLeft = 195;
constexpr int kUnitWidth = 20;
constexpr int kRangeLeft = 218;
// The range field reaches to 7 units inside the frame's right edge: 7 + 386 − 7 − 218 = 168 units.
constexpr int kRangeWidth = kFrameLeft + kFrameWidth - 7 - kRangeLeft;
// The hint line sits 14 units below its row's top, under the 12-unit controls.
constexpr int kHintTop = 14;
// From the label's left edge to the same right margin: 7 + 386 − 7 − 14 = 372 units.
constexpr int kHintWidth = kFrameLeft + kFrameWidth - 7 - kLabelLeft;
constexpr int kLineHeight = 9;
constexpr int kControlHeight = 12;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 14;
// Each row owns this many identifiers from IDC_OPT_FIRST_ROW on.
constexpr int kIdsPerRow = 8;

// Turns left, top, width and height into the left, top, right and bottom form that MapDialogRect
// converts.
RECT Units(int left, int top, int width, int height) {
  return RECT{left, top, left + width, top + height};
}

// The words of a choice row, with the numbers they stand for: the settings
// table's choices, else each number of the range in the options' words.
std::vector<std::pair<std::string, int64_t>> ChoicesOf(const OptionRow& row) {
  const SettingRow& setting = SettingOf(row.id);
  std::vector<std::pair<std::string, int64_t>> choices;
  for (const SettingChoice& choice : setting.choices)
    choices.emplace_back(std::string(choice.word), choice.number);
  // A row with no listed choices gets one entry for each number from min to max, capped at 16
  // entries. For example, min 0 and max 3 give 0 to 3, while min 1 and max 100 give 1 to 16; a min
  // above max gives none.
  if (choices.empty()) {
    for (int64_t number = setting.min; number <= setting.max && number - setting.min < 16; ++number)
      choices.emplace_back(OptionText(row, OptionValue{row.id, number, {}}), number);
  }
  return choices;
}

}  // namespace

OptionsDialog::OptionsDialog(HINSTANCE instance, Parts parts)
    : Dialog(instance, IDD_OPTIONS), parts_(std::move(parts)), rows_(OptionRowsFor(true)) {
  if (!parts_.messageBox) {
    // Window() is read when the box is shown, so the default box is owned by the open dialog.
    parts_.messageBox = [this](const char* text, const char* caption, UINT type) {
      return MessageBoxA(Window(), text, caption, type);
    };
  }
}

int OptionsDialog::ControlId(size_t row, RowPart part) {
  // Example: row 2, part 3 gives IDC_OPT_FIRST_ROW + 2·8 + 3, that is 19 past the first. A part
  // numbered 8 or more would take the next row's identifiers.
  return IDC_OPT_FIRST_ROW + static_cast<int>(row) * kIdsPerRow + static_cast<int>(part);
}

std::string OptionsDialog::OutcomeText(const Engine::OptionsOutcome& outcome) {
  // With no change at all the report is this single line, even when nothing could be written.
  if (!outcome.Changed()) return "No setting was changed.";
  std::string text;
  // The registry warning comes first, then one line for each group of changed settings that has
  // any members.
  if (!outcome.written) {
    text +=
        "The settings could not be written to the registry: the new values hold only until "
        "ORLIX for m410 ends.\n\n";
  }
  if (!outcome.atOnce.empty()) text += "In force now: " + OptionNames(outcome.atOnce) + ".\n";
  if (!outcome.pulsesRestart.empty()) {
    text +=
        "In force now, the pulse count starts again: " + OptionNames(outcome.pulsesRestart) + ".\n";
  }
  if (!outcome.nextPortOpening.empty()) {
    text +=
        "In force at the next opening of the port: " + OptionNames(outcome.nextPortOpening) + ".\n";
  }
  // The last newline is dropped so the box ends on text.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

HWND OptionsDialog::MakeControl(const char* className, const std::string& text, DWORD style,
                                DWORD exStyle, int id, RECT units) {
  // The rectangle is mapped in place with this window's dialog base units, so the window must
  // already exist.
  MapDialogRect(Window(), &units);
  HWND control =
      CreateWindowExA(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, units.left,
                      units.top, units.right - units.left, units.bottom - units.top, Window(),
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  // The rows take the template's font, as the template's own controls do.
  const LRESULT font = SendMessageA(Window(), WM_GETFONT, 0, 0);
  if (control != nullptr) SendMessageA(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return control;
}

void OptionsDialog::MakeRows() {
  // Values come from the current settings; a row that has none shows the number 0.
  const OptionValues current = CurrentOptions(parts_.settings);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const OptionRow& row = *rows_[i];
    const OptionValue* value = FindValue(current, row.id);
    const OptionValue shown = value != nullptr ? *value : OptionValue{row.id, 0, {}};
    // Row i's top is 19 + 24·i units, so row 2 starts at 67.
    const int top = kFirstRowTop + static_cast<int>(i) * kRowHeight;
    // The label comes right before its value: its mnemonic moves the focus
    // to the value, and the tab order is the rows' order.
    MakeControl("Static", std::string(row.label), SS_LEFT, 0, ControlId(i, RowPart::kLabel),
                Units(kLabelLeft, top + 2, kLabelWidth, kLineHeight));
    const int valueId = ControlId(i, RowPart::kValue);
    std::string hint(row.hint);
    switch (row.control) {
      case OptionControl::kNumber:
        MakeControl("Edit", OptionText(row, shown), ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP,
                    WS_EX_CLIENTEDGE, valueId, Units(kValueLeft, top, kValueWidth, kControlHeight));
        break;
      case OptionControl::kPath:
        // A path takes the line; its range joins the hint.
        MakeControl(
            "Edit", OptionText(row, shown), ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP,
            WS_EX_CLIENTEDGE, valueId,
            Units(kValueLeft, top, kFrameLeft + kFrameWidth - 7 - kValueLeft, kControlHeight));
        hint += "; " + OptionRange(row);
        break;
      case OptionControl::kChoice: {
        HWND list =
            MakeControl("ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 0,
                        valueId, Units(kValueLeft, top, kValueWidth, 80));
        // Each entry keeps its number as item data. The entry that matches the current number is
        // selected, and none is when no entry matches.
        for (const auto& [word, number] : ChoicesOf(row)) {
          const LRESULT index =
              SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(word.c_str()));
          SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(index),
                       static_cast<LPARAM>(number));
          if (number == shown.number)
            SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
        break;
      }
      case OptionControl::kOnOff: {
        HWND box = MakeControl("Button", "", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0, valueId,
                               Units(kValueLeft, top, kControlHeight, kControlHeight));
        // Any non-zero number shows as checked.
        SendMessageA(box, BM_SETCHECK, shown.number != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      }
    }
    // SS_NOPREFIX shows an '&' in the unit, range or hint as written; only the label keeps it as a
    // mnemonic.
    MakeControl("Static", std::string(row.unit), SS_LEFT | SS_NOPREFIX, 0,
                ControlId(i, RowPart::kUnit), Units(kUnitLeft, top + 2, kUnitWidth, kLineHeight));
    // Built by appending: GCC 12's -O3 takes "(" + text for an overlapping
    // copy in 32 bits (-Wrestrict) and the shipped build fails on warnings.
    std::string range;
    // A path row's range went into its hint, so its range field stays empty.
    if (row.control != OptionControl::kPath) {
      range = "(";
      range += OptionRange(row);
      range += ")";
    }
    MakeControl("Static", range, SS_LEFT | SS_NOPREFIX, 0, ControlId(i, RowPart::kRange),
                Units(kRangeLeft, top + 2, kRangeWidth, kLineHeight));
    // A hint too long for its line is cut with an ellipsis.
    MakeControl("Static", hint, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0,
                ControlId(i, RowPart::kHint),
                Units(kLabelLeft, top + kHintTop, kHintWidth, kLineHeight));
  }
}

void OptionsDialog::Arrange(bool serviceShown) {
  HWND self = Window();
  // The frame is 12 units plus 24 per row, so 5 rows give 132 units.
  const int frameHeight = kFirstRowTop - kFrameTop + static_cast<int>(rows_.size()) * kRowHeight;
  const int serviceTop = kFrameTop + frameHeight + 5;
  // The service line takes 9 units and a 5-unit gap only when it is shown; otherwise the buttons
  // move up into its place.
  const int buttonsTop = serviceShown ? serviceTop + kLineHeight + 5 : serviceTop;
  // With 5 rows and the service line shown: the service line is at 7 + 132 + 5 = 144, the buttons
  // at 158, and the client height is 158 + 14 + 7 = 179 units.
  const int height = buttonsTop + kButtonHeight + 7;
  // The two buttons are centred: (400 − 100 − 14) / 2 = 143 units from the left.
  const int buttonsLeft = (kDialogWidth - 2 * kButtonWidth - kButtonGap) / 2;
  auto place = [self](int id, RECT units) {
    MapDialogRect(self, &units);
    SetWindowPos(GetDlgItem(self, id), nullptr, units.left, units.top, units.right - units.left,
                 units.bottom - units.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(IDC_OPT_ROWS, Units(kFrameLeft, kFrameTop, kFrameWidth, frameHeight));
  place(IDC_OPT_SERVICE, Units(kFrameLeft, serviceTop, kFrameWidth, kLineHeight));
  place(IDOK, Units(buttonsLeft, buttonsTop, kButtonWidth, kButtonHeight));
  place(IDCANCEL,
        Units(buttonsLeft + kButtonWidth + kButtonGap, buttonsTop, kButtonWidth, kButtonHeight));
  ShowItem(IDC_OPT_SERVICE, serviceShown);
  // The template's controls were made before the rows: they go after them
  // in the tab order, the buttons last.
  for (int id : {IDC_OPT_SERVICE, IDOK, IDCANCEL})
    SetWindowPos(GetDlgItem(self, id), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  RECT frame = Units(0, 0, kDialogWidth, height);
  MapDialogRect(self, &frame);
  // Turns the client size into the window's outer size for its own styles; FALSE means there is no
  // menu bar.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(self, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(self, GWL_EXSTYLE)));
  const int width = frame.right - frame.left;
  const int tall = frame.bottom - frame.top;
  // Centred on the work area: the template's size was not the dialog's.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  // A dialog larger than the work area is put at its top-left corner instead of off screen.
  const int left = work.left + std::max(0L, (work.right - work.left - width) / 2);
  const int topEdge = work.top + std::max(0L, (work.bottom - work.top - tall) / 2);
  SetWindowPos(self, nullptr, left, topEdge, width, tall, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string OptionsDialog::ValueText(size_t row) const {
  if (row >= rows_.size()) return {};
  const int id = ControlId(row, RowPart::kValue);
  switch (rows_[row]->control) {
    case OptionControl::kOnOff:
      // A check box reads as "1" or "0", which the parser takes as on or off.
      return IsDlgButtonChecked(Window(), id) == BST_CHECKED ? "1" : "0";
    case OptionControl::kChoice: {
      // The word of the chosen entry; none chosen gives "", which is refused.
      HWND list = Item(id);
      const LRESULT index = SendMessageA(list, CB_GETCURSEL, 0, 0);
      if (index == CB_ERR) return {};
      const LRESULT length = SendMessageA(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
      if (length <= 0) return {};
      // One byte more for the zero that CB_GETLBTEXT writes, then cut to the entry's length.
      std::string text(static_cast<size_t>(length) + 1, '\0');
      SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<size_t>(length));
      return text;
    }
    case OptionControl::kNumber:
    case OptionControl::kPath:
      break;
  }
  // Number and path rows are read as the edit's text.
  return ItemText(id);
}

void OptionsDialog::Accept() {
  // Every value is checked before anything is written: the first refusal
  // ends the OK with the focus on its control.
  OptionValues values;
  for (size_t i = 0; i < rows_.size(); ++i) {
    OptionValue value;
    // ParseOption returns the refusal text, or nothing and fills value.
    if (const std::optional<std::string> refusal = ParseOption(*rows_[i], ValueText(i), value)) {
      parts_.messageBox(refusal->c_str(), kCaption, MB_OK | MB_ICONWARNING);
      HWND control = Item(ControlId(i, RowPart::kValue));
      // WM_NEXTDLGCTL with TRUE moves the focus to that very control the dialog manager's way. An
      // edit then has all its text selected for retyping.
      SendMessageA(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
      if (rows_[i]->control == OptionControl::kNumber || rows_[i]->control == OptionControl::kPath)
        SendMessageA(control, EM_SETSEL, 0, -1);
      return;
    }
    values.push_back(std::move(value));
  }
  // Without an apply hook the default outcome is reported.
  const Engine::OptionsOutcome outcome =
      parts_.apply ? parts_.apply(values) : Engine::OptionsOutcome{};
  parts_.messageBox(OutcomeText(outcome).c_str(), kCaption,
                    MB_OK | (outcome.written ? MB_ICONINFORMATION : MB_ICONWARNING));
  // The dialog ends only after every value has passed and the report is shown; a refusal keeps it
  // open.
  End(IDOK);
}

INT_PTR OptionsDialog::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(IDI_APPLICATION_ICON));
      SendMessageA(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      MakeRows();
      // The service line shows only when a hook exists and says the service is running.
      Arrange(parts_.serviceRunning && parts_.serviceRunning());
      // The focus starts on the first row's value, which is why FALSE is returned below; TRUE
      // would let the dialog manager move the focus to its own choice.
      if (!rows_.empty()) SetFocus(Item(ControlId(0, RowPart::kValue)));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          Accept();
          return TRUE;
        case IDCANCEL:
          End(IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace orlix
