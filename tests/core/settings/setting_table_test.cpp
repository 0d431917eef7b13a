/*
 * Tests the table that turns stored registry values into the program's settings. StoreRig writes
 * one value into an in-memory registry under kSettingsKey, SettingsStore::ReadSettings reads it
 * into the settings, the shared time configuration and the newConfiguration flag, and the journal
 * tap collects every line as its level, a space and the message. Other tests walk kSettingTable
 * directly: name lookup in any case, ReadSetting's refusals against each row's refusal text and
 * default, and SettingLine's rendering of the stored number as unsigned or signed.
 */
#include "core/settings/setting_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/document_registry.h"
#include "core/settings/settings.h"
#include "support/journal_rig.h"

namespace orlix {
namespace {

// Builds the four little-endian bytes of a DWORD, low byte first: 0x01020304 becomes {0x04, 0x03,
// 0x02, 0x01}.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Stores a string as a string value is held, its bytes followed by one zero: "2" becomes {0x32,
// 0}.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> data(s.begin(), s.end());
  data.push_back(0);
  return data;
}

// Members are built in the order they are declared, so store is built after the registry,
// reference and flag it is given; journal and settings come from the JournalRig base, which is
// built before any member.
struct StoreRig : test::JournalRig<> {
  MemoryRegistry registry;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store{registry, journal, settings, reference, newConfiguration};
  std::vector<std::string> lines;

  StoreRig() {
    // Each journal line is kept as "level message", the form the cases' expected lines use, such
    // as "2 Registry TraceLevel 3".
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }

  // Opens or creates the settings key and writes one value; the ASSERTs end only this function on
  // failure, so callers go on running.
  void Put(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(registry.CreateKey(kSettingsKey, key), regerr::kSuccess);
    ASSERT_EQ(key->SetValue(name, type, data), regerr::kSuccess);
  }

  // What the program holds for a setting, looked up by its name.
  std::string Held(const std::string& name) {
    // The reference is read once; Bias, Daylight and ReferenceTZ come from it. Text settings are
    // wrapped in quotes so that an empty one shows as ''.
    const TimeConfiguration ref = reference.Get();
    if (name == "COMPort") return std::to_string(settings.COMPort.load());
    if (name == "PortDevice") return "'" + settings.PortDevice.Get() + "'";
    if (name == "TraceLevel") return std::to_string(settings.TraceLevel.load());
    if (name == "JournalMaxSize") return std::to_string(settings.JournalMaxSize.load());
    if (name == "PPSaccuracy") return std::to_string(settings.PPSaccuracy.load());
    if (name == "PPSrebound") return std::to_string(settings.PPSrebound.load());
    if (name == "PPSEdge") return std::to_string(settings.PPSEdge.load());
    if (name == "PPSOffset") return std::to_string(settings.PPSOffset.load());
    if (name == "Discipline") return std::to_string(settings.Discipline.load());
    if (name == "PPSCapture") return std::to_string(settings.PPSCapture.load());
    if (name == "PowerLatency") return std::to_string(settings.PowerLatency.load());
    if (name == "Broadcast") return std::to_string(settings.Broadcast.load());
    if (name == "W32Time") return std::to_string(settings.W32Time.load());
    if (name == "NmeaCompat") return std::to_string(settings.NmeaCompat.load());
    if (name == "ReceiverProtocol") return std::to_string(settings.ReceiverProtocol.load());
    if (name == "ChronySocket") return "'" + settings.ChronySocket.Get() + "'";
    if (name == "NtpShmUnit") return std::to_string(settings.NtpShmUnit.load());
    if (name == "FeedAndSet") return std::to_string(settings.FeedAndSet.load());
    if (name == "MetricsFile") return "'" + settings.MetricsFile.Get() + "'";
    if (name == "Bias") return std::to_string(ref.bias);
    if (name == "Daylight") return std::to_string(ref.daylight);
    if (name == "ReferenceTZ") return "'" + std::string(ref.zoneName) + "'";
    if (name == "NewConfiguration") return std::to_string(newConfiguration.load());
    // A name without a branch fails the test instead of quietly returning an empty text that could
    // match.
    ADD_FAILURE() << "no field for " << name;
    return "";
  }
};

// Each setting's refusal line word for word, with the value then used; and
// values taken without a line. The numbers in the lines are the stored
// DWORD's, as the user wrote it.
TEST(SettingTable, EachStoredValueGivesItsValueAndJournalLine) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    const char* used;
    const char* line;  // the level-2 line, or "" for none
  };
  const uint32_t kDw = regtype::kDword;
  const uint32_t kSz = regtype::kSz;
  // One slash plus 107 letters is 108 bytes, one over the 107 bytes ChronySocket takes.
  const std::string longPath = "/" + std::string(107, 'p');
  // One slash plus 254 letters is 255 bytes, 256 with its terminating zero.
  const std::string longestDevice = "/" + std::string(254, 'd');
  // Kept as a named string because each Case holds only a pointer to its text, which must stay
  // valid through the loop.
  const std::string longestDeviceHeld = "'" + longestDevice + "'";
  // A DWORD reaches a line through its row's format: PowerLatency's 0xFFFFFFFF shows as 4294967295
  // while FeedAndSet's same bits show as -1, and TraceLevel 3 is taken yet still gives a notice
  // line.
  const Case cases[] = {
      {"PPSaccuracy", kDw, Dword(1), "1", ""},
      {"PPSaccuracy", kDw, Dword(100000), "100000", ""},
      {"PPSaccuracy", kDw, Dword(0), "1000",
       "2 Registry PPSaccuracy 0 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSaccuracy", kDw, Dword(100001), "1000",
       "2 Registry PPSaccuracy 100001 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSrebound", kDw, Dword(0), "0", ""},
      {"PPSrebound", kDw, Dword(400001), "10000",
       "2 Registry PPSrebound 400001 us: outside 0 to 400000 us, 10000 is used"},
      {"PPSEdge", kSz, Text("Falling"), "1", ""},
      {"PPSEdge", kDw, Dword(2), "2", ""},
      {"PPSEdge", kSz, Text("2"), "3",
       "2 Registry PPSEdge: unknown value, the automatic choice is used"},
      {"PPSEdge", kDw, Dword(4), "3",
       "2 Registry PPSEdge: unknown value, the automatic choice is used"},
      {"PPSOffset", kDw, Dword(static_cast<uint32_t>(-100000000)), "-100000000", ""},
      {"PPSOffset", kDw, Dword(static_cast<uint32_t>(-100000001)), "0",
       "2 Registry PPSOffset -100000001 ns: outside +-100000000 ns, 0 is used"},
      {"Discipline", kDw, Dword(1), "1", ""},
      {"Discipline", kDw, Dword(7), "0",
       "2 Registry Discipline 7: unknown value, 0 (stepping) is used"},
      {"PPSCapture", kDw, Dword(1), "1", ""},
      {"PPSCapture", kDw, Dword(2), "0",
       "2 Registry PPSCapture 2: unknown value, 0 (the line's change is waited for) is used"},
      {"PowerLatency", kDw, Dword(1), "1", ""},
      {"PowerLatency", kDw, Dword(0xFFFFFFFFu), "0",
       "2 Registry PowerLatency 4294967295: unknown value, 0 (the system's power management) "
       "is used"},
      {"MetricsFile", kSz, Text("/var/lib/orlix/metrics/orlix.prom"),
       "'/var/lib/orlix/metrics/orlix.prom'", ""},
      {"MetricsFile", kSz, Text("C:\\ProgramData\\ORLIX\\orlix.prom"),
       "'C:\\ProgramData\\ORLIX\\orlix.prom'", ""},
      {"MetricsFile", kSz, Text("\\\\server\\share\\orlix.prom"), "'\\\\server\\share\\orlix.prom'",
       ""},
      {"MetricsFile", kSz, Text("orlix.prom"), "''",
       "2 Registry MetricsFile: not an absolute path of at most 255 bytes, no metrics are written"},
      {"MetricsFile", kSz, Text("C:orlix.prom"), "''",
       "2 Registry MetricsFile: not an absolute path of at most 255 bytes, no metrics are written"},
      {"MetricsFile", kSz, Text("\\\\\\x"), "''",
       "2 Registry MetricsFile: not an absolute path of at most 255 bytes, no metrics are written"},
      {"MetricsFile", kDw, Dword(0x2f), "''",
       "2 Registry MetricsFile: not an absolute path of at most 255 bytes, no metrics are written"},
      {"ReceiverProtocol", kSz, Text("tsip"), "2", ""},
      {"ReceiverProtocol", kDw, Dword(1), "1", ""},
      {"ReceiverProtocol", kDw, Dword(3), "0",
       "2 Registry ReceiverProtocol: unknown value, NMEA then TSIP is probed"},
      {"ChronySocket", kSz, Text("/run/chrony.orlix.sock"), "'/run/chrony.orlix.sock'", ""},
      {"ChronySocket", kSz, Text("run/chrony.sock"), "''",
       "2 Registry ChronySocket: not an absolute path of at most 107 bytes, chronyd is not fed"},
      {"ChronySocket", kSz, Text(longPath), "''",
       "2 Registry ChronySocket: not an absolute path of at most 107 bytes, chronyd is not fed"},
      {"NtpShmUnit", kDw, Dword(3), "3", ""},
      {"NtpShmUnit", kDw, Dword(4), "-1",
       "2 Registry NtpShmUnit 4: not -1 (off) nor a unit 0 to 3, no unit is fed"},
      {"NtpShmUnit", kDw, Dword(static_cast<uint32_t>(-2)), "-1",
       "2 Registry NtpShmUnit -2: not -1 (off) nor a unit 0 to 3, no unit is fed"},
      // A string is no unit; the line shows its first bytes as a number
      // ('2' and its zero: 0x32).
      {"NtpShmUnit", kSz, Text("2"), "-1",
       "2 Registry NtpShmUnit 50: not -1 (off) nor a unit 0 to 3, no unit is fed"},
      // Binary data that holds a unit is still no DWORD.
      {"NtpShmUnit", regtype::kBinary, Dword(2), "-1",
       "2 Registry NtpShmUnit 2: not -1 (off) nor a unit 0 to 3, no unit is fed"},
      {"FeedAndSet", kDw, Dword(1), "1", ""},
      {"FeedAndSet", regtype::kBinary, Dword(1), "0",
       "2 Registry FeedAndSet 1: not 0 or 1, the fed server keeps the clock"},
      {"FeedAndSet", kDw, Dword(0xFFFFFFFFu), "0",
       "2 Registry FeedAndSet -1: not 0 or 1, the fed server keeps the clock"},
      {"TraceLevel", kDw, Dword(3), "3", "2 Registry TraceLevel 3"},
      // Settings that take whatever is stored, each in its own reading.
      {"COMPort", kDw, Dword(0xFFFFFFFFu), "-1", ""},
      {"JournalMaxSize", kDw, Dword(0), "0", ""},
      {"Broadcast", kSz, Text("TRUE"), "1", ""},
      {"Broadcast", kDw, Dword(2), "0", ""},
      {"W32Time", kDw, Dword(256), "0", ""},
      {"NmeaCompat", kDw, Dword(256), "1", ""},
      {"Bias", kDw, Dword(static_cast<uint32_t>(-60)), "-60", ""},
      {"Daylight", kDw, Dword(1), "1", ""},
      {"ReferenceTZ", kSz, Text("W. Europe Standard Time"), "'W. Europe Standard Time'", ""},
      {"NewConfiguration", kDw, Dword(0x101), "1", ""},
      {"PortDevice", kSz, Text("/dev/serial/by-id/usb-x"), "'/dev/serial/by-id/usb-x'", ""},
      // The longest path the reader's 256-byte value buffer holds.
      {"PortDevice", kSz, Text(longestDevice), longestDeviceHeld.c_str(), ""},
      {"PortDevice", kSz, Text("ttyUSB0"), "''",
       "2 Registry PortDevice: not an absolute path of at most 255 bytes, COMPort chooses the "
       "port"},
  };
  // Each case gets a fresh rig, so exactly one value is stored and the journal holds only what
  // reading that value wrote.
  for (const Case& c : cases) {
    StoreRig rig;
    rig.Put(c.name, c.type, c.data);
    rig.store.ReadSettings();
    SCOPED_TRACE(std::string(c.name) + " -> " + c.used);
    EXPECT_EQ(rig.Held(c.name), c.used);
    // An empty line text means the value must be read without any journal line at all.
    const std::vector<std::string> expected =
        *c.line != 0 ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    EXPECT_EQ(rig.lines, expected);
  }
}

// Every row is read by its name in any case, and nothing else is.
TEST(SettingTable, NamesAreFoundInAnyCaseAndAreUnique) {
  // Only ASCII letters are raised; FindSetting must return the very same row for the name as
  // written and for its upper case.
  for (const SettingRow& row : kSettingTable) {
    std::string upper(row.name);
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    EXPECT_EQ(FindSetting(row.name), &row) << row.name;
    EXPECT_EQ(FindSetting(upper), &row) << row.name;
    // Comparing every pair with SameKeyName shows no two names collide when case is ignored, so a
    // case-blind lookup has only one possible answer.
    for (const SettingRow& other : kSettingTable) {
      if (&other != &row) {
        EXPECT_FALSE(SameKeyName(row.name, other.name)) << row.name;
      }
    }
  }
  // A name that merely extends a known one, and the empty name, match no row.
  EXPECT_EQ(FindSetting("COMPort2"), nullptr);
  EXPECT_EQ(FindSetting(""), nullptr);
}

// A row has a refusal line exactly when some stored value is refused, its
// default is a value it takes, and a refusal line names the default.
TEST(SettingTable, RefusalLinesDefaultsAndRangesAgree) {
  // Stored values of every kind: the edges of the 32-bit numbers, small
  // numbers, words and paths, as a string and as a DWORD.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> samples;
  // The numbers include each range edge and the value just past it, both ends of the signed and
  // unsigned 32-bit range, and -100000001 just below the offset's limit.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 100000u, 100001u, 400001u, 0x7FFFFFFFu,
                     0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu, static_cast<uint32_t>(-100000001)})
    samples.push_back({regtype::kDword, Dword(n)});
  for (const char* s : {"", "x", "true", "auto", "/p", "p", "2"})
    samples.push_back({regtype::kSz, Text(s)});
  // String bytes stored under the DWORD type, three bytes long instead of four.
  samples.push_back({regtype::kDword, Text("/p")});

  for (const SettingRow& row : kSettingTable) {
    SCOPED_TRACE(std::string(row.name));
    bool anyRefused = false;
    for (const auto& [type, data] : samples) {
      // A refused reading must carry the row's default and no text, whatever was stored.
      const SettingReading reading = ReadSetting(row, type, data);
      anyRefused = anyRefused || reading.refused;
      if (reading.refused) {
        EXPECT_EQ(reading.number, row.defaultNumber);
        EXPECT_TRUE(reading.text.empty());
      }
    }
    // A row has a refusal text exactly when at least one of these samples is refused by it.
    EXPECT_EQ(anyRefused, !row.refusal.empty());

    // The default is a value the row takes.
    if (row.form == SettingForm::kChoice) {
      bool listed = false;
      for (const SettingChoice& choice : row.choices)
        listed = listed || choice.number == row.defaultNumber;
      EXPECT_TRUE(listed);
      EXPECT_EQ(row.min, 0);
      EXPECT_EQ(row.max, static_cast<int64_t>(row.choices.size()) - 1);
    } else if (row.form != SettingForm::kText && row.form != SettingForm::kAbsolutePath) {
      EXPECT_TRUE(SettingTakes(row, row.defaultNumber));
    }
    // A numeric refusal says which value is used instead.
    const bool numeric = row.form == SettingForm::kNumber ||
                         row.form == SettingForm::kSignedNumber ||
                         row.form == SettingForm::kDwordOnly;
    // Filling the refusal with 0 must leave the default's digits in the line, so the line names
    // the value used instead.
    if (numeric && !row.refusal.empty()) {
      const std::string line = SettingLine(row.refusal, 0);
      EXPECT_NE(line.find(std::to_string(row.defaultNumber)), std::string::npos) << line;
    }
    // Each line has at most one number of the stored value, in a known form.
    for (std::string_view format : {row.refusal, row.notice}) {
      // A line may hold at most one number of the stored value, and only as %u or %d.
      const size_t at = format.find('%');
      if (at == std::string_view::npos) continue;
      EXPECT_TRUE(format.substr(at, 2) == "%u" || format.substr(at, 2) == "%d") << format;
      EXPECT_EQ(format.find('%', at + 1), std::string_view::npos) << format;
    }
  }
}

// The settings start at the table's defaults, before anything is read.
TEST(SettingTable, AStoreWithoutValuesHoldsTheDefaults) {
  // With nothing stored, every text setting is empty and every other setting holds its table
  // default.
  StoreRig rig;
  rig.store.ReadSettings();
  for (const SettingRow& row : kSettingTable) {
    const std::string held = rig.Held(std::string(row.name));
    if (SettingFormIsText(row.form)) {
      EXPECT_EQ(held, "''") << row.name;
    } else {
      EXPECT_EQ(held, std::to_string(row.defaultNumber)) << row.name;
    }
  }
}

TEST(SettingTable, LinesPutTheStoredNumberInTheirForm) {
  // The same bits 0xFFFFFFFF read as 4294967295 through %u and as -1 through %d, and a format
  // without a number stays as it is.
  EXPECT_EQ(SettingLine("a %u b", 0xFFFFFFFFu), "a 4294967295 b");
  EXPECT_EQ(SettingLine("a %d b", 0xFFFFFFFFu), "a -1 b");
  EXPECT_EQ(SettingLine("no number", 7), "no number");
}

}  // namespace
}  // namespace orlix
