/*
 * Tests the rows offered in the settings window: which rows each system's window shows and with
 * which mnemonics, how typed text is checked against a row's range or choices, that each default's
 * shown text parses back to the same value, how changes are named for the journal, and when each
 * row's change takes effect. Every test reaches a row through FindOption or OptionRowsFor and then
 * calls ParseOption, OptionText or the change functions on it. ParseOption returns no text when it
 * takes the input, or the refusal message otherwise, and writes into the OptionValue only when it
 * takes it.
 */
#include "core/settings/setting_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "core/settings/settings.h"

namespace orlix {
namespace {

TEST(SettingOptions, EachWindowShowsItsSystemsSettingsOnceWithADistinctMnemonic) {
  // Each pass starts with empty sets, so a setting or a mnemonic may appear in both windows but
  // never twice within one window.
  for (const bool windows : {true, false}) {
    std::set<SettingId> seen;
    std::set<char> mnemonics;
    for (const OptionRow* row : OptionRowsFor(windows)) {
      EXPECT_TRUE(seen.insert(row->id).second) << row->label;
      if (windows) {
        EXPECT_FALSE(SettingIsLinuxOnly(row->id)) << row->label;
      }
      // The mnemonic is the character right after the first '&'; it is lowercased so that "&C" and
      // "&c" count as the same key.
      const size_t mark = row->label.find('&');
      ASSERT_NE(mark, std::string_view::npos) << row->label << " has no mnemonic";
      const char key = static_cast<char>(std::tolower(row->label[mark + 1]));
      EXPECT_TRUE(mnemonics.insert(key).second) << row->label << " repeats the mnemonic " << key;
      EXPECT_FALSE(row->hint.empty()) << row->label;
    }
  }
  // The settings that the port list and the confirmation dialog own are not
  // offered a second time.
  for (const SettingId owned : {SettingId::kComPort, SettingId::kBias, SettingId::kDaylight,
                                SettingId::kReferenceTz, SettingId::kNewConfiguration})
    EXPECT_EQ(FindOption(owned), nullptr);
}

// A case's number is checked only when the text is taken, and its message only when it is refused.
struct ParseCase {
  SettingId id;
  const char* typed;
  bool taken;
  int64_t number;       // when taken
  const char* message;  // when refused
};

TEST(SettingOptions, TypedValuesAreTakenInRangeAndRefusedWithTheRange) {
  const ParseCase cases[] = {
      {SettingId::kPpsAccuracy, "1", true, 1, ""},
      {SettingId::kPpsAccuracy, " 100000 ", true, 100000, ""},
      {SettingId::kPpsAccuracy, "0", false, 0,
       "Pulse accuracy: a whole number from 1 to 100000 us"},
      {SettingId::kPpsAccuracy, "100001", false, 0,
       "Pulse accuracy: a whole number from 1 to 100000 us"},
      {SettingId::kPpsAccuracy, "1e3", false, 0,
       "Pulse accuracy: a whole number from 1 to 100000 us"},
      {SettingId::kPpsAccuracy, "", false, 0, "Pulse accuracy: a whole number from 1 to 100000 us"},
      {SettingId::kPpsOffset, "-100000000", true, -100000000, ""},
      {SettingId::kPpsOffset, "+250", true, 250, ""},
      {SettingId::kPpsOffset, "100000001", false, 0,
       "Pulse offset: a whole number from -100000000 to 100000000 ns"},
      {SettingId::kPpsOffset, "99999999999999999999", false, 0,
       "Pulse offset: a whole number from -100000000 to 100000000 ns"},
      {SettingId::kPpsEdge, "Falling", true, 1, ""},
      {SettingId::kPpsEdge, "3", true, 3, ""},
      {SettingId::kPpsEdge, "4", false, 0, "Pulse edge: one of rising, falling, both or auto"},
      {SettingId::kPpsEdge, "up", false, 0, "Pulse edge: one of rising, falling, both or auto"},
      {SettingId::kReceiverProtocol, "tsip", true, 2, ""},
      {SettingId::kDiscipline, "on", true, 1, ""},
      {SettingId::kDiscipline, "2", false, 0, "Steer the clock's rate: one of off or on"},
      {SettingId::kNtpShmUnit, "-1", true, -1, ""},
      {SettingId::kNtpShmUnit, "4", false, 0,
       "NTP shared memory unit: a whole number from -1 to 3"},
      {SettingId::kTraceLevel, "-1", false, 0,
       "Journal detail: a whole number from 0 to 4294967295"},
  };
  for (const ParseCase& c : cases) {
    const OptionRow* row = FindOption(c.id);
    ASSERT_NE(row, nullptr);
    // The value starts at 77, which no case expects, so a refusal that still wrote the number
    // would show.
    OptionValue value{c.id, 77, {}};
    const std::optional<std::string> refusal = ParseOption(*row, c.typed, value);
    if (c.taken) {
      EXPECT_FALSE(refusal.has_value()) << c.typed << ": " << refusal.value_or("");
      EXPECT_EQ(value.number, c.number) << c.typed;
    } else {
      // value_or gives "(taken)" when the text was accepted, so such a case fails with a readable
      // mismatch instead of throwing.
      EXPECT_EQ(refusal.value_or("(taken)"), c.message) << c.typed;
      EXPECT_EQ(value.number, 77) << "a refused value changes nothing";
    }
  }
}

TEST(SettingOptions, PathsMustBeAbsoluteAndShortEnoughForASocket) {
  const OptionRow* row = FindOption(SettingId::kChronySocket);
  ASSERT_NE(row, nullptr);
  // One value is reused across the calls; the check after the second call shows the accepted path
  // lands in value.text.
  OptionValue value;
  EXPECT_FALSE(ParseOption(*row, "", value).has_value()) << "empty: off";
  EXPECT_FALSE(ParseOption(*row, "/run/chrony.orlix.sock", value).has_value());
  EXPECT_EQ(value.text, "/run/chrony.orlix.sock");
  // One slash plus 106 letters is taken; one more letter crosses the limit and gets the range
  // message, and a relative path is refused whatever its length.
  const std::string longest = "/" + std::string(106, 'a');  // 107 bytes, a sun_path's limit
  EXPECT_FALSE(ParseOption(*row, longest, value).has_value());
  EXPECT_EQ(ParseOption(*row, longest + "a", value).value_or(""),
            "chronyd socket: takes an absolute path of at most 107 bytes, or nothing");
  EXPECT_TRUE(ParseOption(*row, "run/chrony.sock", value).has_value());
}

TEST(SettingOptions, TheShownTextOfEveryDefaultIsTakenBackAsTheSameValue) {
  const Settings defaults;
  // Each current option of a default Settings must hold its table default, and its shown text must
  // parse back into a value that starts as -12345 and "x", so both the number and the text have to
  // be overwritten to compare equal.
  for (const OptionValue& value : CurrentOptions(defaults)) {
    const OptionRow* row = FindOption(value.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(value.number, SettingOf(value.id).defaultNumber) << row->label;
    OptionValue back{value.id, -12345, "x"};
    ASSERT_FALSE(ParseOption(*row, OptionText(*row, value), back).has_value()) << row->label;
    EXPECT_EQ(back, value) << row->label;
  }
}

// What the journal names after a re-reading or the window's OK: each
// changed setting by its stored name, old and new value, the unit after the
// new one, in the settings table's order.
TEST(SettingOptions, ChangedSettingsAreNamedWithTheirUnits) {
  // The "table order" case gives PPSOffset before TraceLevel yet expects TraceLevel named first;
  // COMPort and the choice PPSEdge get no unit, while sizes, times and offsets do.
  struct Case {
    const char* what;
    std::vector<OptionValue> changes;
    std::string text;
  };
  const std::vector<Case> cases{
      {"nothing", {}, ""},
      {"the offset", {{SettingId::kPpsOffset, 250, {}}}, "PPSOffset 0 -> 250 ns"},
      {"table order",
       {{SettingId::kPpsOffset, -1500, {}}, {SettingId::kTraceLevel, 3, {}}},
       "TraceLevel 2 -> 3, PPSOffset 0 -> -1500 ns"},
      {"sizes and choices",
       {{SettingId::kJournalMaxSize, 64, {}},
        {SettingId::kPpsEdge, 1, {}},
        {SettingId::kPpsRebound, 0, {}}},
       "JournalMaxSize 10240 -> 64 KiB, PPSrebound 10000 -> 0 us, PPSEdge 3 -> 1"},
      {"paths and the port",
       {{SettingId::kChronySocket, 0, "/run/chrony.sock"},
        {SettingId::kComPort, 5, {}},
        {SettingId::kPortDevice, 0, "/dev/ttyUSB0"}},
       "COMPort 0 -> 5, PortDevice \"\" -> \"/dev/ttyUSB0\", ChronySocket \"\" -> "
       "\"/run/chrony.sock\""},
  };
  const Settings defaults;
  const OptionValues before = SettingValues(defaults);
  for (const Case& c : cases) {
    // The after set starts as a copy of the defaults and only entries with a matching id are
    // replaced by the change.
    OptionValues after = before;
    for (const OptionValue& change : c.changes)
      for (OptionValue& value : after)
        if (value.id == change.id) value = change;
    EXPECT_EQ(ChangedSettingsText(before, after), c.text) << c.what;
    // Every change here differs from its default, so one changed setting is expected per change
    // given.
    EXPECT_EQ(ChangedSettings(before, after).size(), c.changes.size()) << c.what;
  }
}

// When each row says its change takes effect; the scenario tests
// (tests/sim/options_scenario_test.cpp) show the engine doing it.
TEST(SettingOptions, OnlyThePulseSettingsRestartAndOnlyTheProtocolWaitsForThePort) {
  // The three pulse rows restart the pulses, ReceiverProtocol waits for the next port opening, and
  // every other row applies at once.
  for (const OptionRow& row : OptionRows()) {
    const bool pulse = row.id == SettingId::kPpsEdge || row.id == SettingId::kPpsAccuracy ||
                       row.id == SettingId::kPpsRebound;
    const OptionEffect expected = pulse ? OptionEffect::kPulsesRestart
                                  : row.id == SettingId::kReceiverProtocol
                                      ? OptionEffect::kNextPortOpening
                                      : OptionEffect::kAtOnce;
    EXPECT_EQ(row.effect, expected) << row.label;
  }
}

}  // namespace
}  // namespace orlix
