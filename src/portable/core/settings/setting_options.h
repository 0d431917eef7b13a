// The settings a user changes in the program's own options window (the
// Windows Options dialog, the Linux status view's settings form): every
// setting beyond the port and the confirmed reference configuration, each
// with the words a user reads, its unit, a one-line hint and when a change
// takes effect. The values themselves (ranges, choices, defaults) are the
// settings table's; both windows are built from this list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/setting_table.h"

namespace orlix {

struct Settings;

// When the engine puts a changed value in force (Engine::ApplyOptions and a
// re-reading of the settings alike).
enum class OptionEffect : uint8_t {
  // From the next use: the next journal line, sentence, pulse or feed
  // (journal detail and size, NMEA forms, broadcast, discipline, feeds). A
  // PPSOffset moved by more than 1 ms is stepped at the next setting
  // rather than steered out.
  kAtOnce,
  // At the next pulse: the count starts again from 0 without the carried
  // time, the edge's levels are learnt anew (PPSEdge, PPSaccuracy,
  // PPSrebound); the next setting waits for five pulses on a new grid.
  kPulsesRestart,
  // When the port is next opened: the profiles probing tries.
  kNextPortOpening,
};

// How the window offers the value.
enum class OptionControl : uint8_t {
  kNumber,  // a signed or unsigned number in the row's range
  kChoice,  // one of the row's choices (or, for a 0/1 setting, off and on)
  kOnOff,   // a check box: 0 or 1
  kPath,    // an absolute path or nothing
};

struct OptionRow {
  SettingId id;
  std::string_view label;  // as the user reads it, with '&' before the mnemonic
  std::string_view unit;   // "us", "ns", "KiB", or empty
  std::string_view hint;   // one line
  OptionControl control;
  OptionEffect effect;
};

// In the order the windows show them: the pulse, the clock, the receiver,
// the journal, the network.
std::span<const OptionRow> OptionRows();
const OptionRow* FindOption(SettingId id);
// The rows a program shows: settings that only the other system reads are
// left out (PortDevice on Windows).
std::vector<const OptionRow*> OptionRowsFor(bool windows);

// One setting's value as the windows edit it: the number, or the text of a
// path setting.
struct OptionValue {
  SettingId id{};
  int64_t number = 0;
  std::string text;
  friend bool operator==(const OptionValue&, const OptionValue&) = default;
};
using OptionValues = std::vector<OptionValue>;

// The values in force, one per row of OptionRows(), in its order.
OptionValues CurrentOptions(const Settings& settings);
const OptionValue* FindValue(const OptionValues& values, SettingId id);
// Every setting the program holds in Settings (the option rows, the port,
// W32Time; not the confirmed reference configuration), in the settings
// table's order: what a re-reading or the options window may change.
OptionValues SettingValues(const Settings& settings);
// The settings whose values differ between two such lists, in their order.
std::vector<SettingId> ChangedSettings(const OptionValues& before, const OptionValues& after);
// Those changes as the journal names them, each by its stored name with
// the unit after the new value: "PPSOffset 0 -> 250 ns, TraceLevel 2 -> 3";
// a path in quotes. Empty when nothing changed.
std::string ChangedSettingsText(const OptionValues& before, const OptionValues& after);

// The label without its mnemonic mark: "PPS accuracy".
std::string OptionName(const OptionRow& row);
// The rows' names as a window lists them: "Pulse edge, Pulse accuracy".
std::string OptionNames(const std::vector<SettingId>& ids);
// The text a window shows for a value: the number, the choice's word, or
// the path ("" for none).
std::string OptionText(const OptionRow& row, const OptionValue& value);
// What the user typed (or picked) as the setting's value. On refusal the
// message names the setting and its range or choices, e.g. "PPS accuracy:
// a whole number from 1 to 100000 us", and `out` is unchanged.
std::optional<std::string> ParseOption(const OptionRow& row, std::string_view text,
                                       OptionValue& out);
// The range or choices as a window shows them beside the value:
// "1 to 100000 us", "rising, falling, both or auto".
std::string OptionRange(const OptionRow& row);

}  // namespace orlix
