/*
 * Pairs each setting a user may edit with its label, unit, hint, control and effect timing, and
 * converts between the values held in Settings and OptionValue lists. A window takes
 * CurrentOptions, shows each value with OptionText and OptionRange, and turns typed text back into
 * a value with ParseOption, which checks it against the setting table's row. SettingValues and
 * ChangedSettings compare two snapshots so that ChangedSettingsText can journal what changed.
 * Ranges, choices and forms all come from SettingOf; this file adds only what the windows show.
 */
#include "core/settings/setting_options.h"

#include <array>
#include <charconv>

#include "core/settings/settings.h"

namespace orlix {

namespace {

// clang-format off
constexpr std::array<OptionRow, 16> kOptionRows{{
    {SettingId::kPpsEdge, "Pulse &edge", "",
     "which change of CTS starts the second; auto learns it from the pulse's width",
     OptionControl::kChoice, OptionEffect::kPulsesRestart},
    {SettingId::kPpsAccuracy, "Pulse &accuracy", "us",
     "how far an edge may lie off the one-second grid and still count",
     OptionControl::kNumber, OptionEffect::kPulsesRestart},
    {SettingId::kPpsRebound, "Pulse &rebound", "us",
     "an edge this soon after a pulse is its echo, not a new pulse",
     OptionControl::kNumber, OptionEffect::kPulsesRestart},
    {SettingId::kPpsOffset, "Pulse &offset", "ns",
     "the delay of cable and adapter: positive when the PC sees the edge late",
     OptionControl::kNumber, OptionEffect::kAtOnce},
    {SettingId::kDiscipline, "&Steer the clock's rate", "",
     "after the first setting the rate follows the pulses; steps only when 128 ms off",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kPpsCapture, "Pulse captured by poll&ing", "",
     "read the line in a tight loop around the expected edge (a UART; not a USB adapter)",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kPowerLatency, "&Keep the CPU awake", "",
     "hold the CPU out of deep sleep while running: steadier stamps, more power",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kReceiverProtocol, "Receiver &protocol", "",
     "what probing tries: auto (NMEA, then TSIP), NMEA only or TSIP only",
     OptionControl::kChoice, OptionEffect::kNextPortOpening},
    {SettingId::kNmeaCompat, "Older &NMEA forms", "",
     "also take the sentences of older and other receivers (BD, QZ, GI talkers)",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kTraceLevel, "&Journal detail", "",
     "0 nothing, 1 clock settings, 2 problems (the default), 3 and more: everything",
     OptionControl::kNumber, OptionEffect::kAtOnce},
    {SettingId::kJournalMaxSize, "Journal si&ze", "KiB",
     "the journal is renamed to its .old file when it grows past this",
     OptionControl::kNumber, OptionEffect::kAtOnce},
    {SettingId::kBroadcast, "&Broadcast the time", "",
     "send each second's time to the local network (UDP port 8585)",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kChronySocket, "&chronyd socket", "",
     "the path of chronyd's SOCK reference clock; empty: off",
     OptionControl::kPath, OptionEffect::kAtOnce},
    {SettingId::kNtpShmUnit, "NTP shared &memory unit", "",
     "-1 off; 0 to 3: the unit ntpd or chronyd reads",
     OptionControl::kNumber, OptionEffect::kAtOnce},
    {SettingId::kFeedAndSet, "&Feed and set", "",
     "while a feed is on: also set the clock (off: the fed server keeps it)",
     OptionControl::kOnOff, OptionEffect::kAtOnce},
    {SettingId::kMetricsFile, "Me&trics file", "",
     "a Prometheus text file, written every 10 s for a textfile collector",
     OptionControl::kPath, OptionEffect::kAtOnce},
}};
// clang-format on

// A 0/1 setting's words, for a window that shows it as a choice.
constexpr std::array<SettingChoice, 2> kOnOffChoices{{{"off", 0}, {"on", 1}}};

// Rows whose setting lists its own choices (PPSEdge, ReceiverProtocol) use them; every other row,
// such as a check box over a 0/1 setting with no choices, gets off = 0 and on = 1.
std::span<const SettingChoice> ChoicesOf(const OptionRow& row) {
  const SettingRow& setting = SettingOf(row.id);
  if (!setting.choices.empty()) return setting.choices;
  return kOnOffChoices;
}

// ASCII letters compare without case once the lengths agree, so "Auto" matches "auto" but "autos"
// does not.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only spaces and tabs are stripped: "  250\t" becomes "250".
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// WithUnit(250, "ns") gives "250 ns"; an empty unit gives just "250".
std::string WithUnit(int64_t number, std::string_view unit) {
  std::string text = std::to_string(number);
  if (!unit.empty()) {
    text += ' ';
    text += unit;
  }
  return text;
}

}  // namespace

// The 16 rows in the table's order, as the windows show them.
std::span<const OptionRow> OptionRows() {
  return kOptionRows;
}

// A setting with no option row, such as COMPort, W32Time or Bias, gives nullptr.
const OptionRow* FindOption(SettingId id) {
  for (const OptionRow& row : kOptionRows)
    if (row.id == id) return &row;
  return nullptr;
}

// On Windows a row whose setting is in kLinuxOnlySettings is dropped; otherwise every row is kept.
// The pointers refer to the static table and stay valid.
std::vector<const OptionRow*> OptionRowsFor(bool windows) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& row : kOptionRows)
    if (!windows || !SettingIsLinuxOnly(row.id)) rows.push_back(&row);
  return rows;
}

namespace {

// One setting's value as the Settings hold it.
OptionValue ValueOf(const Settings& settings, SettingId id) {
  // Number settings are read with load() and path settings with Get(); `id` is set first so that
  // every result names its setting.
  OptionValue value;
  value.id = id;
  switch (id) {
    case SettingId::kComPort:
      value.number = settings.COMPort.load();
      break;
    case SettingId::kPortDevice:
      value.text = settings.PortDevice.Get();
      break;
    case SettingId::kPpsEdge:
      value.number = settings.PPSEdge.load();
      break;
    case SettingId::kPpsAccuracy:
      value.number = settings.PPSaccuracy.load();
      break;
    case SettingId::kPpsRebound:
      value.number = settings.PPSrebound.load();
      break;
    case SettingId::kPpsOffset:
      value.number = settings.PPSOffset.load();
      break;
    case SettingId::kDiscipline:
      value.number = settings.Discipline.load();
      break;
    case SettingId::kPpsCapture:
      value.number = settings.PPSCapture.load();
      break;
    case SettingId::kPowerLatency:
      value.number = settings.PowerLatency.load();
      break;
    case SettingId::kW32Time:
      value.number = settings.W32Time.load();
      break;
    case SettingId::kReceiverProtocol:
      value.number = settings.ReceiverProtocol.load();
      break;
    case SettingId::kNmeaCompat:
      value.number = settings.NmeaCompat.load();
      break;
    case SettingId::kTraceLevel:
      value.number = settings.TraceLevel.load();
      break;
    case SettingId::kJournalMaxSize:
      value.number = settings.JournalMaxSize.load();
      break;
    case SettingId::kBroadcast:
      value.number = settings.Broadcast.load();
      break;
    case SettingId::kChronySocket:
      value.text = settings.ChronySocket.Get();
      break;
    case SettingId::kNtpShmUnit:
      value.number = settings.NtpShmUnit.load();
      break;
    case SettingId::kFeedAndSet:
      value.number = settings.FeedAndSet.load();
      break;
    case SettingId::kMetricsFile:
      value.text = settings.MetricsFile.Get();
      break;
    // Bias, Daylight, ReferenceTZ and NewConfiguration have no case and come back with number 0
    // and empty text.
    default:
      break;
  }
  return value;
}

// Decided by the setting table's form, so the three path-like forms are compared and printed by
// their text, not their number.
bool IsText(SettingId id) {
  return SettingFormIsText(SettingOf(id).form);
}

}  // namespace

// Walks kOptionRows, so the i-th value belongs to the i-th row of OptionRows().
OptionValues CurrentOptions(const Settings& settings) {
  OptionValues values;
  for (const OptionRow& row : kOptionRows) values.push_back(ValueOf(settings, row.id));
  return values;
}

OptionValues SettingValues(const Settings& settings) {
  OptionValues values;
  // Walks the whole setting table rather than the option rows, so COMPort, PortDevice and W32Time
  // are included as well.
  for (const SettingRow& row : kSettingTable) {
    switch (row.id) {
      case SettingId::kBias:
      case SettingId::kDaylight:
      case SettingId::kReferenceTz:
      case SettingId::kNewConfiguration:
        continue;  // the confirmed reference, not held in Settings
      default:
        values.push_back(ValueOf(settings, row.id));
    }
  }
  return values;
}

// Follows the order of `after`. An id that is missing from `before` is not reported. Both number
// and text are compared through the defaulted ==.
std::vector<SettingId> ChangedSettings(const OptionValues& before, const OptionValues& after) {
  std::vector<SettingId> changed;
  for (const OptionValue& value : after) {
    const OptionValue* old = FindValue(before, value.id);
    if (old != nullptr && !(*old == value)) changed.push_back(value.id);
  }
  return changed;
}

std::string ChangedSettingsText(const OptionValues& before, const OptionValues& after) {
  std::string text;
  for (const SettingId id : ChangedSettings(before, after)) {
    // Neither lookup can be null: ChangedSettings lists only ids that it found in both lists.
    const OptionValue& old = *FindValue(before, id);
    const OptionValue& now = *FindValue(after, id);
    if (!text.empty()) text += ", ";
    text += SettingOf(id).name;
    text += ' ';
    if (IsText(id)) {
      // Quoted: an empty path (a feed switched off) must still show.
      text += '"' + old.text + "\" -> \"" + now.text + '"';
      continue;
    }
    // The unit comes from the option row and follows only the new value: "PPSOffset 0 -> 250 ns".
    // Settings without an option row, such as COMPort, print without a unit.
    const OptionRow* row = FindOption(id);
    text += std::to_string(old.number) + " -> " +
            WithUnit(now.number, row != nullptr ? row->unit : std::string_view());
  }
  return text;
}

const OptionValue* FindValue(const OptionValues& values, SettingId id) {
  for (const OptionValue& value : values)
    if (value.id == id) return &value;
  return nullptr;
}

// A '&' followed by another character is dropped, so "Pulse &edge" becomes "Pulse edge". In "a&&b"
// the first '&' is kept and the second dropped, giving "a&b". A trailing '&' is kept.
std::string OptionName(const OptionRow& row) {
  std::string name;
  for (size_t i = 0; i < row.label.size(); ++i) {
    if (row.label[i] == '&' && i + 1 < row.label.size() && row.label[i + 1] != '&') continue;
    name += row.label[i];
  }
  return name;
}

// Ids without an option row are skipped before the separator is added, so no stray ", " appears.
std::string OptionNames(const std::vector<SettingId>& ids) {
  std::string text;
  for (const SettingId id : ids) {
    const OptionRow* row = FindOption(id);
    if (row == nullptr) continue;
    if (!text.empty()) text += ", ";
    text += OptionName(*row);
  }
  return text;
}

// A choice or on/off value without a matching word shows its number; PPSEdge 3 shows "auto".
std::string OptionText(const OptionRow& row, const OptionValue& value) {
  switch (row.control) {
    case OptionControl::kPath:
      return value.text;
    case OptionControl::kChoice:
    case OptionControl::kOnOff:
      for (const SettingChoice& choice : ChoicesOf(row))
        if (choice.number == value.number) return std::string(choice.word);
      return std::to_string(value.number);
    case OptionControl::kNumber:
      break;
  }
  return std::to_string(value.number);
}

// Choices are joined with ", " and " or " before the last: "rising, falling, both or auto", or
// "off or on" for two.
std::string OptionRange(const OptionRow& row) {
  const SettingRow& setting = SettingOf(row.id);
  switch (row.control) {
    case OptionControl::kPath:
      return "an absolute path of at most " + std::to_string(setting.max) + " bytes, or nothing";
    case OptionControl::kChoice:
    case OptionControl::kOnOff: {
      const std::span<const SettingChoice> choices = ChoicesOf(row);
      std::string text;
      for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i].word;
      }
      return text;
    }
    case OptionControl::kNumber:
      break;
  }
  // A number row reads "1 to 100000 us" for PPSaccuracy; only the upper bound carries the unit.
  return std::to_string(setting.min) + " to " + WithUnit(setting.max, row.unit);
}

// Steps: trim, then check a path or match a choice word, then fall back to a whole number checked
// by SettingTakes. `out` is assigned only on success.
std::optional<std::string> ParseOption(const OptionRow& row, std::string_view text,
                                       OptionValue& out) {
  const SettingRow& setting = SettingOf(row.id);
  const std::string_view typed = Trimmed(text);
  // Builds "<name>: <what> <range>", for example "Pulse accuracy: a whole number from 1 to 100000
  // us".
  auto refusal = [&](std::string_view what) {
    return std::optional<std::string>(OptionName(row) + ": " + std::string(what) + " " +
                                      OptionRange(row));
  };
  switch (row.control) {
    case OptionControl::kPath: {
      // An empty path is always accepted and switches the setting off. A kFilePath row takes
      // either system's absolute form; the other path rows need a leading '/'. A longer text or an
      // embedded NUL is refused, because stored text is read only up to its first zero.
      if (!typed.empty() &&
          (!(setting.form == SettingForm::kFilePath ? IsAbsolutePathOfEitherSystem(typed)
                                                    : typed.front() == '/') ||
           typed.size() > static_cast<size_t>(setting.max) ||
           typed.find('\0') != std::string_view::npos))
        return refusal("takes");
      out = OptionValue{row.id, 0, std::string(typed)};
      return std::nullopt;
    }
    case OptionControl::kChoice:
    case OptionControl::kOnOff:
      for (const SettingChoice& choice : ChoicesOf(row))
        if (SameWord(choice.word, typed)) {
          out = OptionValue{row.id, choice.number, {}};
          return std::nullopt;
        }
      break;  // or its number, as the settings file takes it
    case OptionControl::kNumber:
      break;
  }
  int64_t number = 0;
  const char* first = typed.data();
  const char* last = typed.data() + typed.size();
  // from_chars takes a '-' but not a '+', so a leading '+' is skipped: "+250" reads as 250.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, number);
  // Empty text, a lone "+", trailing characters ("250us") or an out-of-range int64 all fail here.
  const bool whole = first != last && error == std::errc() && end == last;
  // Choice rows accept their number too when it lies in the row's min to max range: PPSEdge "2" is
  // taken as both, "7" is refused with "one of rising, falling, both or auto".
  if (!whole || !SettingTakes(setting, number)) {
    return refusal(row.control == OptionControl::kNumber ? "a whole number from" : "one of");
  }
  out = OptionValue{row.id, number, {}};
  return std::nullopt;
}

}  // namespace orlix
