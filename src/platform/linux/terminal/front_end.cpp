// The front end's life: the screen, the status view's loop and its keys,
// the quit question and the About box.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <thread>

#include "core/app/version.h"
#include "core/ui/window_opening.h"
#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

TerminalFrontEnd::TerminalFrontEnd(Engine& engine, StatusQueue& queue, bool simulated)
    : engine_(engine), queue_(queue), simulated_(simulated) {}

TerminalFrontEnd::~TerminalFrontEnd() {
  StopScreen();
}

bool TerminalFrontEnd::StartScreen() {
  // Confirm may already have started the screen, and Run then reuses it.
  if (screen_) return true;
  // The terminal's character set only: numbers are written and read with a
  // decimal point whatever the user's language.
  std::setlocale(LC_CTYPE, "");
  // newterm on stdout and stdin returns null when the terminal cannot be set up, and the front end
  // then does not start.
  if (newterm(nullptr, stdout, stdin) == nullptr) return false;
  screen_ = true;
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  // Every getch in the front end then returns ERR after at most 50 ms, which lets each waiting
  // loop keep calling Tick.
  timeout(50);
  if (has_colors()) {
    start_color();
    // The -1 background in the pairs below means the terminal's default colour, which
    // use_default_colors allows.
    use_default_colors();
    init_pair(kPairGreen, COLOR_GREEN, -1);
    init_pair(kPairAmber, COLOR_YELLOW, -1);
    init_pair(kPairRed, COLOR_RED, -1);
    init_pair(kPairGrey, COLOR_WHITE, -1);
    init_pair(kPairNavy, COLOR_BLUE, -1);
    init_pair(kPairLamp, COLOR_BLACK, COLOR_GREEN);
  }
  return true;
}

void TerminalFrontEnd::StopScreen() {
  if (!screen_) return;
  endwin();
  screen_ = false;
}

bool TerminalFrontEnd::DrawTooSmall() {
  // Returns true after drawing only the size notice, telling callers to skip their own drawing.
  if (COLS >= kMinColumns && LINES >= kMinLines) return false;
  erase();
  char text[160];
  std::snprintf(text, sizeof text, "Terminal too small: %dx%d; ORLIX needs %dx%d.", COLS, LINES,
                kMinColumns, kMinLines);
  Put(0, 0, text, A_BOLD);
  Put(1, 0, "Enlarge the window, or run with --no-gui. The clock keeps being set.");
  Put(2, 0, "q quits.");
  refresh();
  return true;
}

void TerminalFrontEnd::Run() {
  if (!StartScreen()) return;
  WindowOpening opening;
  opening.listPorts = [this] { return ListPorts(); };
  opening.selectPort = [this](size_t entry) { selectedPort_ = entry; };
  // Paired with SetWindowOpen(false) once the loop ends.
  opening.open = [this] { queue_.SetWindowOpen(true); };
  OpenStatusWindow(engine_, model_, opening);

  // Due now, so the first Tick blinks the lamp at once.
  nextBlink_ = std::chrono::steady_clock::now();
  while (!end_.load()) {
    Tick();
    if (TerminalGone()) {
      // Nobody can answer the quit question: the run ends as a service stop
      // would end it.
      end_ = true;
      if (stop_) stop_();
      break;
    }
    if (!DrawTooSmall()) Draw();
    const int key = getch();
    if (key != ERR) OnKey(key);
  }
  queue_.SetWindowOpen(false);
  StopScreen();
}

void TerminalFrontEnd::Tick() {
  StatusUpdate update;
  while (queue_.Take(update, std::chrono::milliseconds(0))) ApplyStatusUpdate(model_, update);
  // All pending updates are drained without waiting. The lamp blinks every 500 ms, rescheduled
  // from the current time so that a late pass does not cause a burst of catch-up blinks.
  const auto wall = std::chrono::steady_clock::now();
  if (wall >= nextBlink_) {
    lamp_ = model_.BlinkLamp();
    nextBlink_ = wall + std::chrono::milliseconds(500);
  }
}

bool TerminalFrontEnd::AskYesNo(const std::string& question) {
  bool answer = false;
  for (;;) {
    erase();
    int row = 2;
    size_t start = 0;
    // Each '\n'-separated piece goes on its own row from row 2: "Quit?\nSure" fills rows 2 and 3,
    // and the answer line goes on row 5 after a blank row.
    while (start <= question.size()) {
      const size_t end = question.find('\n', start);
      Put(row++, 2, question.substr(start, end == std::string::npos ? end : end - start), A_BOLD);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Put(row + 1, 2, "[y] Yes   [n] No");
    refresh();
    // A stop or a lost terminal counts as No.
    if (end_.load() || TerminalGone()) break;
    Tick();
    const int key = getch();
    if (key == 'y' || key == 'Y') {
      answer = true;
      break;
    }
    if (key == 'n' || key == 'N' || key == 27 || key == 'q') break;
  }
  return answer;
}

void TerminalFrontEnd::ShowMessage(const std::vector<std::string>& lines) {
  erase();
  int row = 2;
  for (const std::string& line : lines) {
    // The first line, at row 2, is the title and is drawn bold.
    Put(row, 2, line, row == 2 ? A_BOLD : A_NORMAL);
    ++row;
  }
  Put(row + 1, 2, "Press any key.", A_DIM);
  refresh();
  while (getch() == ERR && !end_.load() && !TerminalGone()) Tick();
}

void TerminalFrontEnd::OnKey(int key) {
  switch (key) {
    case 'q':
    case 'Q':
      if (AskYesNo(kQuitConfirmationText)) {
        end_ = true;
        if (stop_) stop_();
      }
      break;
    case 'p':
    case 'P':
      // More than one entry is needed for there to be a port to switch to. The index wraps, so
      // with three entries, entry 2 is followed by entry 0.
      if (ports_.size() > 1) {
        const size_t next = (selectedPort_ + 1) % ports_.size();
        ChangePort(ports_[next].portNumber);
      } else {
        notice_ = "No serial port found on this machine (see orlix --help for the port map).";
      }
      break;
    case 'r':
    case 'R':
      RefreshPortList();
      engine_.PortListRefreshed();
      // The count shown is one less than the list's entries, matching 'p', which needs more than
      // one entry.
      notice_ = "Port list refreshed: " + std::to_string(ports_.size() - 1) + " port(s).";
      break;
    case 'j':
    case 'J':
      ViewJournal();
      break;
    case 'w':
    case 'W':
      ToggleTimeServiceCheck();
      break;
    case 's':
    case 'S':
      ToggleStartWithSystem();
      break;
    case 'o':
    case 'O':
      EditOptions();
      break;
    case 'a':
    case 'A': {
      const std::string versions = std::string(version::kProductName) + " Version " +
                                   version::kFileVersion + " Product " + version::kProductVersion;
      ShowMessage({"About ORLIX for m410...", version::kVersionLine, versions});
      break;
    }
    // Nothing to do here, since every pass of the loop draws again with the current COLS and
    // LINES.
    case KEY_RESIZE:
      break;
    default:
      break;
  }
}

}  // namespace orlix
