/*
 * Runs the ncurses front end for the engine. StartScreen sets up the terminal, and Confirm can
 * show the time-configuration dialog first, leaving the screen open. Run then loops Tick, which
 * drains the status queue into model_ and blinks the lamp, then Draw, a getch that waits at most
 * 50 ms, and OnKey. The prompts, the message box and the journal pager keep calling Tick while
 * they wait, so model_ never falls behind the queue. end_ ends every loop, whether set by a quit,
 * a lost terminal or another thread.
 */
#include "platform/linux/terminal_front_end.h"

#include <curses.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/app/version.h"
#include "core/ui/configuration_model.h"
#include "platform/linux/port_map.h"

namespace orlix {

namespace {

// These are the smallest terminal sizes the views are laid out for; DrawTooSmall replaces the view
// below them.
constexpr int kMinColumns = 80;
constexpr int kMinLines = 24;

// Pair numbers start at 1 because curses reserves pair 0 for the terminal's default colours.
enum Pair : short { kPairGreen = 1, kPairAmber, kPairRed, kPairGrey, kPairNavy, kPairLamp };

int Attributes(Colour colour) {
  // Without colour support, a non-default colour is shown as bold.
  if (!has_colors()) return colour == Colour::kDefault ? A_NORMAL : A_BOLD;
  switch (colour) {
    case Colour::kGreen:
      return COLOR_PAIR(kPairGreen) | A_BOLD;
    case Colour::kAmber:
      return COLOR_PAIR(kPairAmber) | A_BOLD;
    case Colour::kRed:
      return COLOR_PAIR(kPairRed) | A_BOLD;
    case Colour::kGrey:
      return COLOR_PAIR(kPairGrey);
    case Colour::kNavy:
      return COLOR_PAIR(kPairNavy) | A_BOLD;
    default:
      return A_NORMAL;
  }
}

const char* ColourWord(int icon) {
  switch (icon) {
    case kIconSynchronized:
      return "green";
    case kIconWaiting:
      return "amber";
    case kIconNoGnss:
      return "red";
    default:
      return "grey";
  }
}

// The engine's texts are in the Windows ANSI code page (the degree sign is
// 0xB0); the terminal speaks UTF-8.
std::string ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte of 0xB0 becomes 0xC0|2 = 0xC2 followed by 0x80|0x30 = 0xB0, the degree sign in
      // UTF-8.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Cuts a UTF-8 text to a number of columns (one per character).
std::string Fit(const std::string& text, int columns) {
  if (columns <= 0) return {};
  std::string out;
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes take no column and stay with their lead byte. A text fitted to 3 columns
    // keeps every byte up to the fourth lead byte.
    if ((c & 0xC0) != 0x80) {
      if (used == columns) break;
      ++used;
    }
    out += text[i];
  }
  return out;
}

void Put(int y, int x, const std::string& text, int attributes = A_NORMAL, int width = -1) {
  // A negative width runs to the right edge, so the text never wraps onto the next line.
  if (width < 0) width = COLS - x;
  attron(attributes);
  mvaddstr(y, x, Fit(text, width).c_str());
  attroff(attributes);
}

int ValueAttributes(const ControlState& state) {
  return state.enabled ? A_BOLD : A_DIM;
}

// True when the terminal has gone (the window closed, the ssh link
// dropped): ncurses then returns at once from every read, and nobody is left
// to answer.
bool TerminalGone() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // poll with a zero timeout does not block; a failing poll counts as "not gone" so the loops keep
  // running.
  if (poll(&input, 1, 0) < 0) return false;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// The engine and the queue are held by reference and must outlive the front end.
TerminalFrontEnd::TerminalFrontEnd(Engine& engine, StatusQueue& queue, bool simulated)
    : engine_(engine), queue_(queue), simulated_(simulated) {}

// This restores the terminal if a run or dialog left the screen open.
TerminalFrontEnd::~TerminalFrontEnd() {
  StopScreen();
}

bool TerminalFrontEnd::StartScreen() {
  // screen_ makes this idempotent, which lets Run follow a successful Confirm without a second
  // newterm.
  if (screen_) return true;
  // The terminal's character set only: numbers are written and read with a
  // decimal point whatever the user's language.
  std::setlocale(LC_CTYPE, "");
  // newterm returns null when the terminal cannot be set up, where initscr would end the program,
  // so the caller can fall back.
  if (newterm(nullptr, stdout, stdin) == nullptr) return false;
  screen_ = true;
  // Keys arrive one at a time without echo, keypad keys are decoded to KEY_ codes, and the cursor
  // is hidden.
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  // getch waits at most 50 ms and then returns ERR, so every loop polls its sources about twenty
  // times a second.
  timeout(50);
  if (has_colors()) {
    start_color();
    // use_default_colors makes -1 stand for the terminal's own background in the pairs below.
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
  // Nothing happens when the screen is already down, so the destructor and the loops may all call
  // this.
  if (!screen_) return;
  endwin();
  screen_ = false;
}

bool TerminalFrontEnd::DrawTooSmall() {
  // The function returns true when it drew the notice, so the caller skips its own view. A 79x24
  // terminal shows "Terminal too small: 79x24; ORLIX needs 80x24."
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

// Returns true and fills shown only on OK. A failed screen start, a stop, a lost terminal or a
// cancel all return false, and all but the first take the screen down. On OK the screen is only
// erased, so Run can reuse it.
bool TerminalFrontEnd::Confirm(TimeConfiguration& shown) {
  if (!StartScreen()) return false;
  ConfigurationModel dialog(engine_.hostCheck, engine_.settings, engine_.journal);
  std::string zoneText, daylightText, internetText;
  // A text changes only when the tick carries a new value; otherwise the last one stays on screen.
  auto keep = [](std::string& text, const std::optional<std::string>& update) {
    if (update) text = *update;
  };
  auto red = [&dialog](int control) {
    // A value counts as red only when the dialog explicitly gives it the red text colour.
    return dialog.ColourOf(control) == std::optional<TextColour>(kRedText);
  };
  // The first tick comes after one second. Adding the period to nextTick, rather than to now,
  // keeps the pace from drifting behind slow redraws.
  auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  for (;;) {
    // A stop (a signal) or a lost terminal cancels the confirmation.
    if (end_.load() || TerminalGone()) {
      StopScreen();
      return false;
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      const ConfigurationModel::Update update = dialog.Tick();
      keep(zoneText, update.zoneText);
      keep(daylightText, update.daylightText);
      keep(internetText, update.internetTimeText);
      nextTick += std::chrono::milliseconds(configdlg::kTimerPeriodMs);
    }
    if (!DrawTooSmall()) {
      erase();
      Put(0, 0, "ORLIX for m410 - Configuration", A_BOLD);
      Put(2, 0, "Time Configuration", Attributes(Colour::kNavy));
      Put(3, 2, "The following values come from your PC Time configuration.");
      Put(4, 2, "You can change them with timedatectl (time zone) and your NTP client's settings.");
      const int zone = red(configdlg::kZoneValue) ? Attributes(Colour::kRed) : A_BOLD;
      const int internet =
          red(configdlg::kInternetTimeValue) ? Attributes(Colour::kRed) : Attributes(Colour::kNavy);
      Put(6, 2, "Current Time Zone");
      Put(6, 28, zoneText, zone);
      Put(7, 2, "DayLight Saving Option");
      Put(7, 28, daylightText, red(configdlg::kDaylightValue) ? Attributes(Colour::kRed) : A_BOLD);
      Put(8, 2, "Internet Time Server");
      Put(8, 28, internetText, internet);
      Put(10, 2, "When the PC is automatically synchronized with an Internet time server,",
          internet);
      Put(11, 2, "ORLIX for m410 is not able to update the PC Clock.", internet);
      Put(13, 2, dialog.OkEnabled() ? "[ Enter: OK ]" : "[ OK: waiting for the values ]",
          dialog.OkEnabled() ? A_REVERSE : A_DIM);
      Put(13, 34, "[ Esc / q: Cancel ]");
      refresh();
    }
    // getch waits at most 50 ms, so the stop check and the tick run even without keys.
    const int key = getch();
    // OK keys are ignored until the dialog has its values.
    if ((key == '\n' || key == '\r' || key == KEY_ENTER || key == 'o') && dialog.OkEnabled()) {
      shown.bias = dialog.dialogBias;
      shown.daylight = dialog.dialogDaylight;
      shown.SetZoneName(dialog.dialogZoneName);
      erase();
      refresh();
      return true;
    }
    // Key 27 is Esc.
    if (key == 27 || key == 'q' || key == 'c') {
      StopScreen();
      return false;
    }
  }
}

void TerminalFrontEnd::Run() {
  if (!StartScreen()) return;
  // The window is marked open on the queue for the whole run and closed again before returning.
  queue_.SetWindowOpen(true);
  // The current port number is seeded from the settings before RefreshPortList, which selects the
  // entry by it.
  engine_.supervisor.currentPortNumber = engine_.settings.COMPort.load();
  RefreshPortList();
  const StatusUpdate now = queue_.Current();
  std::string receiving;
  // Without a port profile the receiving line stays empty.
  const PortProfile* profile = engine_.supervisor.currentPortProfile.load();
  if (profile != nullptr) {
    char text[80];
    std::snprintf(text, sizeof text, "Baud Rate: %d - Receiving %s messages", profile->speed,
                  profile->tsip ? "TSIP" : "NMEA");
    receiving = text;
  }
  // model_ starts from the queue's current snapshot, so the first Draw already shows the latest
  // state.
  model_.Initialise(now.texts, now.context, now.tick, receiving);

  // Setting nextBlink_ to now makes the first Tick blink at once.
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
    // getch both waits for keys and paces the loop to at most about 50 ms per turn.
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
  const auto wall = std::chrono::steady_clock::now();
  // The lamp changes state every 500 ms at most; Draw shows whatever lamp_ holds.
  if (wall >= nextBlink_) {
    lamp_ = model_.BlinkLamp();
    nextBlink_ = wall + std::chrono::milliseconds(500);
  }
}

// Rows 0 to 21 are fixed; the notice is at LINES-2 and the key line at LINES-1.
void TerminalFrontEnd::Draw() {
  using namespace control;
  erase();
  const int navy = Attributes(Colour::kNavy);
  Put(0, 0, "ORLIX for m410", A_BOLD);
  if (simulated_) Put(0, 16, "[simulated receiver and system clock]", Attributes(Colour::kAmber));

  // An index past the end falls back to entry 0, which needs ports_ to be non-empty.
  const PortEntry& port = ports_[selectedPort_ < ports_.size() ? selectedPort_ : 0];
  Put(1, 0, "Port for the GNSS Unit:", navy);
  Put(1, 25,
      port.label + (port.device.empty() ? "" : " (" + port.device + ")") +
          (ports_.size() > 1 ? "   [p] change  [r] refresh" : "   [r] refresh") +
          (port.byId.empty() ? "" : "   " + port.byId));
  Put(2, 0, "Current Time Zone:");
  Put(2, 25, model_.Control(kTimeZone).text, A_BOLD);
  Put(3, 0, "Internet Time Server:");
  const Colour internet = model_.ColourOf(kInternetTime);
  Put(3, 25, model_.Control(kInternetTime).text,
      internet == Colour::kDefault ? A_BOLD : Attributes(internet));
  Put(4, 0, "Last Windows Clock Update:", ValueAttributes(model_.Control(kLastUpdateLabel)));
  Put(4, 27, model_.Control(kLastUpdate).text, ValueAttributes(model_.Control(kLastUpdate)));

  Put(5, 0, "Status Legend", navy);
  // The status icon's legend line is marked with '>' and its colour word in reverse video.
  for (int i = 0; i < 4; ++i) {
    const LegendLine& line = kLegend[i];
    const bool current = line.icon == model_.statusIcon();
    const int row = 6 + i;
    Put(row, 1, current ? ">" : " ", Attributes(Colour::kRed));
    Put(row, 3, "(@)", Attributes(IconColour(line.icon)));
    std::string word = std::string("[") + ColourWord(line.icon) + "]";
    Put(row, 7, word, current ? Attributes(IconColour(line.icon)) | A_REVERSE : A_DIM, 7);
    Put(row, 15, line.text, current ? A_BOLD : A_NORMAL, COLS - 15);
  }

  const int groups = model_.Control(kGnssGroup).enabled ? navy : A_DIM;
  Put(10, 0, "Information provided by the GNSS Unit", groups);
  Put(11, 0, "Latitude", model_.Control(kLatitudeHeading).enabled ? navy : A_DIM);
  Put(11, 16, "Longitude", model_.Control(kLongitudeHeading).enabled ? navy : A_DIM);
  Put(11, 32, "Altitude", model_.Control(kAltitudeHeading).enabled ? navy : A_DIM);
  Put(11, 42, "Speed", model_.Control(kSpeedHeading).enabled ? navy : A_DIM);
  Put(12, 0, ToUtf8(model_.Control(kLatitude).text), ValueAttributes(model_.Control(kLatitude)),
      15);
  Put(12, 16, ToUtf8(model_.Control(kLongitude).text), ValueAttributes(model_.Control(kLongitude)),
      15);
  Put(12, 32, model_.Control(kAltitude).text, ValueAttributes(model_.Control(kAltitude)), 9);
  Put(12, 42, model_.Control(kSpeed).text, ValueAttributes(model_.Control(kSpeed)), 8);
  Put(13, 0, "(Sexagesimal unit)", ValueAttributes(model_.Control(kSexagesimalUnit)));
  Put(13, 32, "(meters)", ValueAttributes(model_.Control(kMetersUnit)));
  Put(13, 42, "(Km/h)", ValueAttributes(model_.Control(kSpeedUnit)));

  const Colour dateColour = model_.ColourOf(kDateTimeGroup);
  Put(15, 0, "Date and Time",
      model_.Control(kDateTimeGroup).enabled ? Attributes(dateColour) : A_DIM);
  Put(16, 0,
      "UTC (Universal Time Coordinated):", model_.Control(kUtcHeading).enabled ? A_NORMAL : A_DIM);
  Put(16, 34, model_.Control(kUtc).text, ValueAttributes(model_.Control(kUtc)), 19);
  Put(17, 0,
      "PC Clock with the Time Zone:", model_.Control(kLocalHeading).enabled ? A_NORMAL : A_DIM);
  Put(17, 34, model_.Control(kLocalTime).text, ValueAttributes(model_.Control(kLocalTime)), 19);

  // Satellites on the right, with their level as a bar.
  const int sx = 55;
  Put(10, sx, "Satellite Information", groups);
  Put(11, sx, "Satellite", model_.Control(kSatelliteHeading).enabled ? navy : A_DIM);
  Put(11, sx + 8, "Level C/No (dB:1Hz)", model_.Control(kLevelHeading).enabled ? navy : A_DIM);
  const auto& list = model_.satelliteList();
  const bool listEnabled = model_.Control(kSatelliteList).enabled;
  // The satellite list starts at row 12 and leaves the last three lines free. On 24 lines that
  // gives 9 rows, 12 to 20.
  const int rows = LINES - 3 - 12;
  for (int i = 0; i < static_cast<int>(list.size()) && i < rows; ++i) {
    const std::string& line = list[static_cast<size_t>(i)];
    const double level = SatelliteLevel(line);
    char number[16];
    if (level >= 0)
      std::snprintf(number, sizeof number, "%5.1f", level);
    else
      std::snprintf(number, sizeof number, "  -.-");
    const int attributes = listEnabled ? A_NORMAL : A_DIM;
    Put(12 + i, sx, SatelliteName(line), attributes, 7);
    Put(12 + i, sx + 8, number, attributes, 6);
    // The bar rounds level/5 and caps it at 10. For example, 31 gives 6.7, which is 6 hashes in
    // amber.
    const int bar = level > 0 ? std::min(10, static_cast<int>(level / 5 + 0.5)) : 0;
    Put(12 + i, sx + 15, std::string(static_cast<size_t>(bar), '#'),
        listEnabled ? Attributes(level >= 35   ? Colour::kGreen
                                 : level >= 25 ? Colour::kAmber
                                               : Colour::kRed)
                    : A_DIM,
        10);
  }
  // The max with 0 keeps a negative row count from wrapping as size_t.
  if (list.size() > static_cast<size_t>(std::max(rows, 0)))
    Put(LINES - 4, sx, "(" + std::to_string(list.size() - static_cast<size_t>(rows)) + " more)",
        A_DIM);

  if (pulseProblem_) {
    const std::string problem = pulseProblem_();
    if (!problem.empty()) Put(18, 0, problem, Attributes(Colour::kRed));
  }
  Put(19, 0, "GNSS Unit Feature", model_.Control(kFeatureGroup).enabled ? navy : A_DIM);
  if (model_.Control(kLamp).visible)
    Put(20, 0, "  ", lamp_ == Colour::kGreen && has_colors() ? COLOR_PAIR(kPairLamp) : A_REVERSE);
  Put(20, 3, ToUtf8(model_.Control(kFeature).text),
      model_.Control(kFeature).enabled ? A_NORMAL : A_DIM, sx - 4);
  const std::string& feature = model_.Control(kFeature).text;
  // The feature text is matched verbatim, so a change to the engine's wording drops the port-group
  // hint.
  if (feature.find("It may be used by another software.") != std::string::npos)
    Put(21, 3, "On Linux: you need to be in the port's group: sudo usermod -aG dialout $USER",
        Attributes(Colour::kRed), sx - 4);
  if (!notice_.empty()) Put(LINES - 2, 0, notice_, A_BOLD);
  Put(LINES - 1, 0,
      "p port  r refresh  j journal  w time-service check  s start with system  a about  q quit",
      A_REVERSE);
  refresh();
}

// The default answer is no; a stop or a lost terminal also returns false. The question is split at
// each '\n', with one row per line from row 2. For example, "A\nB" puts A on row 2, B on row 3 and
// the prompt on row 5.
bool TerminalFrontEnd::AskYesNo(const std::string& question) {
  bool answer = false;
  for (;;) {
    erase();
    int row = 2;
    size_t start = 0;
    while (start <= question.size()) {
      const size_t end = question.find('\n', start);
      // With no '\n' left, npos as the length takes the rest of the text.
      Put(row++, 2, question.substr(start, end == std::string::npos ? end : end - start), A_BOLD);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Put(row + 1, 2, "[y] Yes   [n] No");
    refresh();
    if (end_.load() || TerminalGone()) break;
    // Tick keeps model_ current while the question waits.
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

// The first line is drawn bold as a title. A key, a stop or a lost terminal ends the wait, and
// Tick runs between key polls.
void TerminalFrontEnd::ShowMessage(const std::vector<std::string>& lines) {
  erase();
  int row = 2;
  for (const std::string& line : lines) {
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
      // Quitting needs a yes. It then sets end_ and calls stop_ when one is set.
      if (AskYesNo(kQuitConfirmationText)) {
        end_ = true;
        if (stop_) stop_();
      }
      break;
    case 'p':
    case 'P':
      if (ports_.size() > 1) {
        // The choice cycles to the next entry and wraps to entry 0. With 3 entries and entry 2
        // selected, the next one is entry 0.
        const size_t next = (selectedPort_ + 1) % ports_.size();
        ChangePort(ports_[next].portNumber);
      } else {
        notice_ = "No serial port found on this machine (see orlix --help for the port map).";
      }
      break;
    case 'r':
    case 'R':
      RefreshPortList();
      // When no port is in use outside the simulation, the GNSS display is reset.
      if (engine_.supervisor.currentPortNumber.load() == 0 && !simulated_)
        engine_.platform.statusWindow.ResetGnssDisplay();
      // Entry 0 is not a port, so it is left out of the count.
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
    case 'a':
    case 'A': {
      const std::string versions = std::string(version::kProductName) + " Version " +
                                   version::kFileVersion + " Product " + version::kProductVersion;
      ShowMessage({"About ORLIX for m410...", version::kVersionLine, versions});
      break;
    }
    // Nothing is done on a resize; the next Draw reads the new COLS and LINES.
    case KEY_RESIZE:
      break;
    default:
      break;
  }
}

void TerminalFrontEnd::RefreshPortList() {
  if (simulated_) {
    ports_ = {{0, "(no GNSS)", "", ""}, {3, "COM3", "simulated receiver", ""}};
  } else {
    ports_ = ListLinuxPorts(engine_.journal);
  }
  int current = engine_.supervisor.currentPortNumber.load();
  // A port number outside 0 to 256 is treated as 0.
  if (current < 0 || current > 256) current = 0;
  selectedPort_ = 0;
  // The search starts at 1 because entry 0 is the no-port entry.
  for (size_t i = 1; i < ports_.size(); ++i) {
    if (ports_[i].portNumber == current) {
      selectedPort_ = i;
      break;
    }
  }
  // When the stored port is not listed, the current port number is set back to 0.
  if (selectedPort_ == 0) engine_.supervisor.currentPortNumber = 0;
}

void TerminalFrontEnd::ChangePort(int newPort) {
  if (simulated_) {
    notice_ = "The simulated receiver stays on COM3.";
    return;
  }
  const int old = engine_.supervisor.currentPortNumber.load();
  // If several entries carry newPort, the last one is selected.
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].portNumber == newPort) selectedPort_ = i;
  if (newPort == old) return;
  // The port is applied even when the settings write fails; only the notice differs.
  if (!engine_.ChangePort(newPort))
    notice_ = "The settings file could not be written; the port applies until the program ends.";
  else
    notice_.clear();
}

void TerminalFrontEnd::ViewJournal() {
  const std::string path = engine_.journal.JournalPath();
  const char* pager = std::getenv("PAGER");
  // $PAGER is used when set and non-empty, else less.
  const std::string command = (pager != nullptr && pager[0] != '\0') ? pager : "less";
  def_prog_mode();
  endwin();
  const pid_t child = fork();
  if (child == 0) {
    // The path goes in as $0 and is quoted in the command, so spaces in it stay one argument to
    // the pager.
    execlp("sh", "sh", "-c", (command + " \"$0\"").c_str(), path.c_str(),
           static_cast<char*>(nullptr));
    // _exit(127) ends the child without running the parent's exit handlers or flushing its
    // buffers; 127 is the shell's not-found code.
    _exit(127);
  }
  // The view's model keeps up while the pager runs.
  int status = 0;
  // The front end waits without blocking: every 50 ms it checks the child and runs Tick. A failed
  // fork (child < 0) skips the wait.
  while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
    Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  reset_prog_mode();
  refresh();
  // A failed fork, a killed pager or a non-zero exit status all leave a notice.
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    notice_ = "Could not show " + path + " with " + command + " (set $PAGER).";
}

void TerminalFrontEnd::ToggleTimeServiceCheck() {
  const bool activate = engine_.settings.W32Time.load() != 1;
  // The new value is set in memory first, so it applies for this run even if the write fails.
  engine_.settings.W32Time = activate ? 1 : 0;
  const bool written = engine_.settingsStore.WriteSettings(engine_.newConfiguration.load());
  if (activate) {
    engine_.journal.Trace(2, written ? "W32Time service checking activated"
                                     : "Activate w32Time service checking: failed to update the "
                                       "registry (HKLM for ORLIX for m410)");
  } else {
    engine_.journal.Trace(2, written ? "W32Time Service checking DISACTIVATED on user request"
                                     : "Disactivating the w32Time service checking: failed to "
                                       "update the registry (HKLM for ORLIX for m410)");
  }
  // Setting internetTimeState to -1 and posting the show request make the time configuration be
  // shown again.
  engine_.hostConfiguration.internetTimeState = -1;
  engine_.platform.controlWindow.PostShowTimeConfiguration();
  notice_ = activate ? "Time-service check on: ORLIX stands aside while an NTP client keeps the "
                       "clock."
                     : "Time-service check off (not recommended): ORLIX sets the clock anyway.";
  if (!written) notice_ += " Settings file not writable: applies until the program ends.";
}

void TerminalFrontEnd::ToggleStartWithSystem() {
  if (simulated_) {
    notice_ = "Not in a simulation: start with the system is 'systemctl enable orlix.service'.";
    return;
  }
  // is-enabled --quiet exits 0 only for an enabled unit, which picks disable or enable.
  const bool enabled = std::system("systemctl is-enabled --quiet orlix.service") == 0;
  const std::string command =
      std::string("systemctl ") + (enabled ? "disable" : "enable") + " orlix.service";
  // systemctl runs with the terminal in normal mode, its output discarded, and the curses screen
  // restored after.
  def_prog_mode();
  endwin();
  const int result = std::system((command + " >/dev/null 2>&1").c_str());
  reset_prog_mode();
  refresh();
  engine_.journal.Trace(2, "%s: %s", command.c_str(), result == 0 ? "done" : "failed");
  // A failure notice suggests the same command with sudo.
  notice_ =
      result == 0 ? command + ": done." : command + " failed (needs root: sudo " + command + ").";
}

}  // namespace orlix
