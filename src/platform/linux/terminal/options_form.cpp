// The options form behind the status view's "o" key: every setting of the
// options table (core/settings/setting_options.h) with its value, unit,
// range or choices and hint, edited from the keyboard and applied through
// Engine::ApplyOptions, as the Windows Options dialog applies them.
#include <cstdio>

#include "core/settings/setting_options.h"
#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

namespace {

constexpr int kEscape = 27;
constexpr int kFirstRow = 3;
constexpr int kValueColumn = 26;
constexpr int kRangeColumn = 46;

// A line of the outcome cut into lines of at most `width` columns, at the
// commas of its list.
void AddWrapped(std::vector<std::string>& lines, const std::string& line, int width) {
  // Cuts after the last ", " that keeps the piece within width, keeping the comma and dropping the
  // space, and indents the rest by two spaces. At width 20, "In effect: aa, bb, cc, dd" gives "In
  // effect: aa, bb," and "  cc, dd".
  std::string rest = line;
  while (static_cast<int>(rest.size()) > width) {
    size_t cut = rest.rfind(", ", static_cast<size_t>(width) - 1);
    if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(width) - 2;
    lines.push_back(rest.substr(0, cut + 1));
    rest = "  " + rest.substr(cut + 2);
  }
  lines.push_back(rest);
}

// Left and Right step through a choice's words (or off and on).
std::string NextChoice(const OptionRow& row, const std::string& text, int step) {
  OptionValue value;
  // ParseOption returns a refusal when the text is not a valid choice, and stepping then starts
  // from 0.
  if (ParseOption(row, text, value)) value.number = 0;
  const SettingRow& setting = SettingOf(row.id);
  // Steps wrap within the setting's range: with min 0 and max 2, stepping forward from 2 gives 0
  // and stepping back from 0 gives 2.
  const int64_t count = setting.max - setting.min + 1;
  int64_t next = value.number + step;
  if (next < setting.min) next += count;
  if (next > setting.max) next -= count;
  return OptionText(row, OptionValue{row.id, next, {}});
}

}  // namespace

void TerminalFrontEnd::EditOptions() {
  const std::vector<const OptionRow*> rows = OptionRowsFor(false);
  const OptionValues current = CurrentOptions(engine_.settings());
  std::vector<std::string> texts;
  // The edited texts start from the settings in force, one per row, in the same order as rows.
  for (const OptionRow* row : rows) texts.push_back(OptionText(*row, *FindValue(current, row->id)));
  size_t selected = 0;
  std::string refusal;
  // A short escape delay makes Esc leave the form promptly instead of waiting for a key sequence
  // to follow.
  set_escdelay(25);
  // The cursor is visible only while the form is open; it is hidden before the outcome message and
  // on leaving.
  curs_set(1);
  for (;;) {
    erase();
    Put(0, 0, "Options", A_BOLD);
    Put(0, 9,
        settingsPlace_.empty() ? "(kept in memory for this run)" : "written to " + settingsPlace_,
        A_DIM);
    Put(1, 0, "Keyboard: Up/Down a setting, type its value (Left/Right: the next choice),");
    Put(2, 0, "Backspace erases, Enter writes and applies them all, Esc leaves unchanged.", A_DIM);
    const int navy = Attributes(Colour::kNavy);
    for (size_t i = 0; i < rows.size(); ++i) {
      const OptionRow& row = *rows[i];
      // Row kFirstRow holds the column headings, so settings start one row below it, at row 4.
      const int y = kFirstRow + 1 + static_cast<int>(i);
      const bool focus = i == selected;
      Put(y, 0, focus ? ">" : " ", Attributes(Colour::kRed));
      // The widths passed are the room up to the next column: kValueColumn − 3 for the name,
      // kRangeColumn − kValueColumn − 1 for the value, and the rest of the screen for the range.
      Put(y, 2, OptionName(row), focus ? A_BOLD : A_NORMAL, kValueColumn - 3);
      std::string shown = "[" + texts[i] + "]";
      if (!row.unit.empty()) shown += " " + std::string(row.unit);
      Put(y, kValueColumn, shown, focus ? A_REVERSE : A_BOLD, kRangeColumn - kValueColumn - 1);
      Put(y, kRangeColumn, OptionRange(row), navy, COLS - kRangeColumn);
    }
    Put(kFirstRow, 2, "Setting", A_UNDERLINE);
    Put(kFirstRow, kValueColumn, "Value", A_UNDERLINE);
    Put(kFirstRow, kRangeColumn, "Range or choices", A_UNDERLINE);
    // One blank row follows the last setting: with ten settings on rows 4 to 13, the hint goes on
    // row 15 and a refusal on row 17.
    const int below = kFirstRow + 2 + static_cast<int>(rows.size());
    Put(below, 0, "Hint: " + std::string(rows[selected]->hint), A_NORMAL);
    if (!refusal.empty()) Put(below + 2, 0, "Refused: " + refusal, Attributes(Colour::kRed));
    // The cursor at the end of the value being typed.
    const int cursorY = kFirstRow + 1 + static_cast<int>(selected);
    // One past the opening bracket plus the text's length puts the cursor after the last typed
    // character; the clamp below keeps it on screen.
    const int cursorX = kValueColumn + 1 + static_cast<int>(texts[selected].size());
    move(cursorY, cursorX < COLS ? cursorX : COLS - 1);
    refresh();

    if (end_.load() || TerminalGone()) break;
    Tick();
    const int key = getch();
    // With no key pressed the loop still redraws and ticks, so the status model stays current
    // while the form is open.
    if (key == ERR) continue;
    std::string& text = texts[selected];
    const OptionRow& row = *rows[selected];
    const bool choice =
        row.control == OptionControl::kChoice || row.control == OptionControl::kOnOff;
    if (key == kEscape) {
      notice_ = "Options left unchanged.";
      break;
    }
    if (key == KEY_UP || key == KEY_BTAB) {
      // Adding rows.size() − 1 moves up one row with wraparound, without taking the unsigned index
      // below zero.
      selected = (selected + rows.size() - 1) % rows.size();
    } else if (key == KEY_DOWN || key == '\t') {
      selected = (selected + 1) % rows.size();
    } else if (choice && (key == KEY_LEFT || key == KEY_RIGHT || key == ' ')) {
      text = NextChoice(row, text, key == KEY_LEFT ? -1 : 1);
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (!text.empty()) text.pop_back();
    } else if (key == 21) {  // Ctrl-U, as in a shell
      text.clear();
    } else if (key >= 32 && key < 127) {
      text += static_cast<char>(key);
    } else if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      // Every value checked before anything is written.
      OptionValues values;
      refusal.clear();
      // Stops at the first refused row and selects it, so nothing is applied until that value is
      // corrected.
      for (size_t i = 0; i < rows.size() && refusal.empty(); ++i) {
        OptionValue value;
        if (auto refused = ParseOption(*rows[i], texts[i], value)) {
          refusal = *refused;
          selected = i;
        } else {
          values.push_back(std::move(value));
        }
      }
      if (!refusal.empty()) continue;
      const Engine::OptionsOutcome outcome = engine_.ApplyOptions(values);
      curs_set(0);
      std::vector<std::string> lines{"Options"};
      const int width = COLS - 4;
      if (!outcome.Changed()) lines.push_back("Nothing changed.");
      if (!outcome.atOnce.empty())
        AddWrapped(lines, "In effect at once: " + OptionNames(outcome.atOnce), width);
      if (!outcome.pulsesRestart.empty())
        AddWrapped(
            lines,
            "In effect at the next pulse, counted afresh: " + OptionNames(outcome.pulsesRestart),
            width);
      if (!outcome.nextPortOpening.empty())
        AddWrapped(
            lines,
            "In effect at the next opening of the port: " + OptionNames(outcome.nextPortOpening),
            width);
      // The reason for a failed write comes from the settings writer, or a plain sentence is used
      // when it gives none.
      if (!outcome.written) {
        const std::string why = settingsWriteProblem_ ? settingsWriteProblem_() : std::string();
        AddWrapped(lines,
                   "Not written to " + settingsPlace_ + ": " +
                       (why.empty() ? std::string("the file could not be written") : why) + ".",
                   width);
        lines.push_back("The new values apply until the program ends.");
      } else if (outcome.Changed()) {
        lines.push_back(settingsPlace_.empty() ? "Kept for this run (no settings file)."
                                               : "Written to " + settingsPlace_ + ".");
      }
      // The message box reports the outcome, so the notice left by an earlier key is cleared.
      notice_.clear();
      ShowMessage(lines);
      break;
    }
  }
  curs_set(0);
}

}  // namespace orlix
