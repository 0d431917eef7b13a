// The status view: what the model says, and the port choice.
#include <algorithm>
#include <cstdio>

#include "platform/linux/terminal/front_end.h"
#include "platform/linux/terminal/screen.h"

namespace orlix {

// The screen is redrawn from the model on every call. The fixed rows are 0 to 22, the notice sits
// at LINES-2 and the key line at LINES-1. The satellite column starts at column 55, beside the
// GNSS and date rows.
void TerminalFrontEnd::Draw() {
  using namespace control;
  erase();
  const int navy = Attributes(Colour::kNavy);
  Put(0, 0, "ORLIX for m410", A_BOLD);
  if (simulated_) Put(0, 16, "[simulated receiver and system clock]", Attributes(Colour::kAmber));

  // An out-of-range selection falls back to entry 0, so ports_ must hold at least one entry here.
  const PortEntry& port = ports_[selectedPort_ < ports_.size() ? selectedPort_ : 0];
  Put(1, 0, "Port for the GNSS Unit:", navy);
  // The by-id name is shown when there is one, else the by-path name.
  const std::string name = !port.byId.empty() ? port.byId : port.byPath;
  // The open port's kind once it is told, else the listed port's driver.
  const std::string& kind = model_.Control(kPortKind).text;
  const std::string what = !kind.empty() ? kind : port.driver;
  // The whole port line is cut to the columns left after column 25.
  Put(1, 25,
      port.label + (port.device.empty() ? "" : " (" + port.device + ")") +
          (ports_.size() > 1 ? "   [p] change  [r] refresh" : "   [r] refresh") +
          (name.empty() ? "" : "   " + name) + (what.empty() ? "" : "  " + what),
      A_NORMAL, COLS - 25);
  Put(2, 0, "Current Time Zone:");
  Put(2, 25, model_.Control(kTimeZone).text, A_BOLD);
  Put(3, 0, "Internet Time Server:");
  const Colour internet = model_.ColourOf(kInternetTime);
  Put(3, 25, model_.Control(kInternetTime).text,
      internet == Colour::kDefault ? A_BOLD : Attributes(internet));
  Put(4, 0, "Last Windows Clock Update:", ValueAttributes(model_.Control(kLastUpdateLabel)));
  Put(4, 27, model_.Control(kLastUpdate).text, ValueAttributes(model_.Control(kLastUpdate)));

  Put(5, 0, "PC Clock Offset:", ValueAttributes(model_.Control(kClockOffsetLabel)));
  Put(5, 27, model_.Control(kClockOffset).text, ValueAttributes(model_.Control(kClockOffset)),
      COLS - 27);

  Put(6, 0, "Status Legend", navy);
  // Four legend lines are drawn. The one matching the model's status icon gets a red '>' and its
  // colour word in reverse video; the others are dimmed.
  for (int i = 0; i < 4; ++i) {
    const LegendLine& line = kLegend[i];
    const bool current = line.icon == model_.statusIcon();
    const int row = 7 + i;
    Put(row, 1, current ? ">" : " ", Attributes(Colour::kRed));
    Put(row, 3, "(@)", Attributes(IconColour(line.icon)));
    std::string word = std::string("[") + ColourWord(line.icon) + "]";
    Put(row, 7, word, current ? Attributes(IconColour(line.icon)) | A_REVERSE : A_DIM, 7);
    Put(row, 15, line.text, current ? A_BOLD : A_NORMAL, COLS - 15);
  }

  // The same enabled state greys both the GNSS group title and the satellite title.
  const int groups = model_.Control(kGnssGroup).enabled ? navy : A_DIM;
  Put(11, 0, "Information provided by the GNSS Unit", groups);
  Put(12, 0, "Latitude", model_.Control(kLatitudeHeading).enabled ? navy : A_DIM);
  Put(12, 16, "Longitude", model_.Control(kLongitudeHeading).enabled ? navy : A_DIM);
  Put(12, 32, "Altitude", model_.Control(kAltitudeHeading).enabled ? navy : A_DIM);
  Put(12, 42, "Speed", model_.Control(kSpeedHeading).enabled ? navy : A_DIM);
  Put(13, 0, ToUtf8(model_.Control(kLatitude).text), ValueAttributes(model_.Control(kLatitude)),
      15);
  Put(13, 16, ToUtf8(model_.Control(kLongitude).text), ValueAttributes(model_.Control(kLongitude)),
      15);
  Put(13, 32, model_.Control(kAltitude).text, ValueAttributes(model_.Control(kAltitude)), 9);
  Put(13, 42, model_.Control(kSpeed).text, ValueAttributes(model_.Control(kSpeed)), 8);
  Put(14, 0, "(Sexagesimal unit)", ValueAttributes(model_.Control(kSexagesimalUnit)));
  Put(14, 32, "(meters)", ValueAttributes(model_.Control(kMetersUnit)));
  Put(14, 42, "(Km/h)", ValueAttributes(model_.Control(kSpeedUnit)));

  const Colour dateColour = model_.ColourOf(kDateTimeGroup);
  Put(16, 0, "Date and Time",
      model_.Control(kDateTimeGroup).enabled ? Attributes(dateColour) : A_DIM);
  Put(17, 0,
      "UTC (Universal Time Coordinated):", model_.Control(kUtcHeading).enabled ? A_NORMAL : A_DIM);
  Put(17, 34, model_.Control(kUtc).text, ValueAttributes(model_.Control(kUtc)), 19);
  Put(18, 0,
      "PC Clock with the Time Zone:", model_.Control(kLocalHeading).enabled ? A_NORMAL : A_DIM);
  Put(18, 34, model_.Control(kLocalTime).text, ValueAttributes(model_.Control(kLocalTime)), 19);

  // Satellites on the right, with their level as a bar.
  const int sx = 55;
  Put(11, sx, "Satellite Information", groups);
  Put(12, sx, "Satellite", model_.Control(kSatelliteHeading).enabled ? navy : A_DIM);
  Put(12, sx + 8, "Level C/No (dB:1Hz)", model_.Control(kLevelHeading).enabled ? navy : A_DIM);
  const auto& list = model_.satelliteList();
  const bool listEnabled = model_.Control(kSatelliteList).enabled;
  // The satellite rows start at 13 and leave the last three lines free. On a 24-line terminal that
  // gives 8 rows, 13 to 20.
  const int rows = LINES - 3 - 13;
  for (int i = 0; i < static_cast<int>(list.size()) && i < rows; ++i) {
    const std::string& line = list[static_cast<size_t>(i)];
    const double level = SatelliteLevel(line);
    char number[16];
    // A negative level means none is known, and "-.-" stands in its column.
    if (level >= 0)
      std::snprintf(number, sizeof number, "%5.1f", level);
    else
      std::snprintf(number, sizeof number, "  -.-");
    const int attributes = listEnabled ? A_NORMAL : A_DIM;
    Put(13 + i, sx, SatelliteName(line), attributes, 7);
    Put(13 + i, sx + 8, number, attributes, 6);
    // The bar is the level divided by 5, rounded and capped at 10 characters. A level of 42.3
    // gives 8.46 + 0.5, which is 8 hashes in green (35 and up). A level of 27 gives 5 in amber (25
    // to 35). Anything below 25 is red.
    const int bar = level > 0 ? std::min(10, static_cast<int>(level / 5 + 0.5)) : 0;
    Put(13 + i, sx + 15, std::string(static_cast<size_t>(bar), '#'),
        listEnabled ? Attributes(level >= 35   ? Colour::kGreen
                                 : level >= 25 ? Colour::kAmber
                                               : Colour::kRed)
                    : A_DIM,
        10);
  }
  // The max with 0 stops a negative row count from turning into a huge size_t. With 12 satellites
  // and 8 rows, it shows "(4 more)".
  if (list.size() > static_cast<size_t>(std::max(rows, 0)))
    Put(LINES - 4, sx, "(" + std::to_string(list.size() - static_cast<size_t>(rows)) + " more)",
        A_DIM);

  // pulseProblem_ is optional; a line is drawn only when it is set and returns a non-empty text.
  if (pulseProblem_) {
    const std::string problem = pulseProblem_();
    if (!problem.empty()) Put(19, 0, problem, Attributes(Colour::kRed));
  }
  Put(20, 0, "GNSS Unit Feature", model_.Control(kFeatureGroup).enabled ? navy : A_DIM);
  // The lamp is two blank cells. It is black on green when lamp_ is green and colours exist,
  // otherwise reverse video, so the blink still shows on a monochrome terminal.
  if (model_.Control(kLamp).visible)
    Put(21, 0, "  ", lamp_ == Colour::kGreen && has_colors() ? COLOR_PAIR(kPairLamp) : A_REVERSE);
  Put(21, 3, ToUtf8(model_.Control(kFeature).text),
      model_.Control(kFeature).enabled ? A_NORMAL : A_DIM, sx - 4);
  const std::string& feature = model_.Control(kFeature).text;
  // When the feature text reports a port held elsewhere, a hint about the port's group is added
  // below it.
  if (feature.find("It may be used by another software.") != std::string::npos)
    Put(22, 3, "On Linux: you need to be in the port's group: sudo usermod -aG dialout $USER",
        Attributes(Colour::kRed), sx - 4);
  // The notice stays on screen until an action replaces or clears it.
  if (!notice_.empty()) Put(LINES - 2, 0, notice_, A_BOLD);
  Put(LINES - 1, 0,
      // Within the 80 columns the view needs, "q quit" included.
      "p port  r refresh  j journal  o options  w time service  s boot  a about  q quit",
      A_REVERSE);
  // Nothing reaches the terminal until this refresh, which avoids flicker from the erase above.
  refresh();
}

// ListPorts rebuilds ports_ and hands its port numbers to ShowPortInUse, which picks the index to
// show as selected.
void TerminalFrontEnd::RefreshPortList() {
  selectedPort_ = ShowPortInUse(engine_, ListPorts());
}

// The returned numbers follow ports_ order, so an index into one is an index into the other.
std::vector<int> TerminalFrontEnd::ListPorts() {
  if (simulated_) {
    // The simulation lists a placeholder entry 0 (port 0, "(no GNSS)") and one simulated COM3.
    ports_ = {PortEntry{0, "(no GNSS)", "", "", "", "", ""},
              PortEntry{3, "COM3", "simulated receiver", "", "", "", ""}};
  } else {
    ports_ = ListLinuxPorts(engine_.journal());
    // The port in use is placed only when the serial link reports an open device path. Its
    // resolved device is passed only when CheckPortDevice finds it usable; otherwise an empty
    // string is passed.
    const std::string path = serial_ != nullptr ? serial_->PortDevice() : std::string();
    if (!path.empty()) {
      const PortDeviceCheck check = CheckPortDevice(path);
      PlacePortInUse(ports_, engine_.PortInUse(), path, check.ok ? check.device : std::string());
    }
  }
  std::vector<int> listed;
  for (const PortEntry& port : ports_) listed.push_back(port.portNumber);
  return listed;
}

// The matching entry is selected even when the port does not change. If several entries match, the
// last one wins; if none matches, stable stays empty.
void TerminalFrontEnd::ChangePort(int newPort) {
  if (simulated_) {
    notice_ = "The simulated receiver stays on COM3.";
    return;
  }
  const int old = engine_.PortInUse();
  std::string stable;
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (ports_[i].portNumber != newPort) continue;
    selectedPort_ = i;
    stable = ports_[i].stable;
  }
  // Choosing the current port again writes nothing and leaves the notice as it was.
  if (newPort == old) return;
  // Stored by the name that survives the order of plugging; the device
  // opens by it from the next opening on.
  if (serial_ != nullptr) serial_->ChoosePortDevice(stable);
  // With a serial link, the engine also stores the stable name. A failed write keeps the port for
  // this run only, and success clears any old notice.
  if (!(serial_ != nullptr ? engine_.ChangePort(newPort, stable) : engine_.ChangePort(newPort)))
    notice_ = "The settings file could not be written; the port applies until the program ends.";
  else
    notice_.clear();
}

}  // namespace orlix
