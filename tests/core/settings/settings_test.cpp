/*
 * Tests how SettingsStore reads the settings key into a Settings object, a shared reference time
 * configuration and a new-configuration flag, and how it writes them back. A parameterised fixture
 * builds either an in-memory registry or the host backend. It attaches a journal tap and then
 * builds the store last, over the fixture's own objects. Each test seeds values through Put, calls
 * ReadSettings, WriteSettings or WriteOptions, and then checks the fields along with the journal
 * text in storage.debugOutput or the captured lines. Tests outside the fixture build their own
 * registry to check a failing write, how often the whole document is loaded, and what enumeration
 * sees after a deletion.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/settings/document_registry.h"
#include "platform/sim/virtual_clock.h"
#include "support/host_support.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

// The lines that start with `prefix`.
std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
  // Collects matches in their original order. rfind with start position 0 can only match at index
  // 0, so a line that holds the prefix further in is skipped, and an empty prefix keeps every
  // line.
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// Encodes v as the four little-endian bytes of a DWORD value, so 0x00000102 gives {2, 1, 0, 0}.
// Negative numbers cast to uint32_t give their two's-complement bytes: -60 becomes C4 FF FF FF.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Builds a string value's bytes with the terminating zero, so Text("auto") is five bytes.
// WriteSettings is expected to store strings in this same form, which is why its results are
// compared against Text(...).
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> data(s.begin(), s.end());
  data.push_back(0);
  return data;
}

// Runs every test on the in-memory registry and on the host's own backend
// (the settings file on Linux, the registry under Wine).
class SettingsTest : public ::testing::TestWithParam<const char*>, protected test::JournalRig<> {
 protected:
  // Any parameter other than "memory" takes the host backend, with its files kept in the temporary
  // directory dir_.
  void SetUp() override {
    if (std::string(GetParam()) == "memory") {
      registry_ = std::make_unique<MemoryRegistry>();
    } else {
      registry_ = test::MakeHostRegistry(dir_);
    }
    storage.Open("ORLIX.txt");
    // The tap is installed before the store exists, so every message journalled while reading or
    // writing settings is captured as well.
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
    // The store keeps the registry, journal, settings, reference and flag it is given. It must
    // therefore be created after all of them, and registry_ must not be replaced while store_ is
    // alive.
    store_ = std::make_unique<SettingsStore>(*registry_, journal, settings, reference_,
                                             newConfiguration_);
  }

  // The key is created if it is missing, and an existing value of the same name is overwritten. An
  // ASSERT failing inside this void helper returns only from the helper, and the calling test then
  // goes on.
  void Put(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(registry_->CreateKey(kSettingsKey, key), regerr::kSuccess);
    ASSERT_EQ(key->SetValue(name, type, data), regerr::kSuccess);
  }

  // Reads one value back with a 1024-byte limit. It yields nullopt when the key cannot be opened
  // or the value cannot be read, and the PortDevice test relies on this to see that a value was
  // never added or was removed.
  std::optional<RegistryValue> Get(const std::string& name) {
    std::unique_ptr<RegistryKey> key;
    if (registry_->OpenKey(kSettingsKey, false, key) != regerr::kSuccess) return std::nullopt;
    RegistryValue value;
    if (key->QueryValue(name, 1024, value) != regerr::kSuccess) return std::nullopt;
    return value;
  }

  void Read() { store_->ReadSettings(); }

  // Every journal line as "<level> <message>".
  std::vector<std::string> lines;
  // Declared before registry_, so the directory exists when the host registry is made and outlives
  // it on destruction.
  test::TempDir dir_;
  std::unique_ptr<Registry> registry_;
  SharedTimeConfiguration reference_;
  // Receives NewConfiguration on reading. Only the low byte of the stored DWORD survives, as
  // OnlyTheFirstByteCountsForFlags checks.
  std::atomic<uint8_t> newConfiguration_{0};
  std::unique_ptr<SettingsStore> store_;
};

TEST_P(SettingsTest, MissingOrEmptyKeyGivesTheDefaults) {
  // The key is created only on the second pass. The first read therefore meets no key and the
  // second an existing key with no values, and both must give the same defaults, including the
  // reference's -1 bias and daylight and its empty zone name.
  for (bool createKey : {false, true}) {
    if (createKey) {
      std::unique_ptr<RegistryKey> key;
      ASSERT_EQ(registry_->CreateKey(kSettingsKey, key), regerr::kSuccess);
    }
    Read();
    EXPECT_EQ(settings.COMPort, 0);
    EXPECT_EQ(settings.TraceLevel, 2u);
    EXPECT_EQ(settings.JournalMaxSize, 10240u);
    EXPECT_EQ(settings.W32Time, 1);
    EXPECT_EQ(settings.Broadcast, 0);
    EXPECT_EQ(settings.PPSaccuracy, 1000u);
    EXPECT_EQ(settings.PPSrebound, 10000u);
    EXPECT_EQ(settings.PPSEdge, 3u) << "a missing PPSEdge means the automatic choice";
    const TimeConfiguration reference = reference_.Get();
    EXPECT_EQ(reference.bias, -1);
    EXPECT_EQ(reference.daylight, -1);
    EXPECT_STREQ(reference.zoneName, "");
    EXPECT_EQ(newConfiguration_, 0);
  }
}

// The names are written in mixed case next to an unrelated value, so the store must match names
// regardless of case and pass over values it does not know. Bias -60 is stored as 0xFFFFFFC4 and
// must come back signed.
TEST_P(SettingsTest, ReadsEveryValueWithCaseBlindNames) {
  Put("comport", regtype::kDword, Dword(3));
  Put("JOURNALMAXSIZE", regtype::kDword, Dword(64));
  Put("PPSAccuracy", regtype::kDword, Dword(500));
  Put("ppsrebound", regtype::kDword, Dword(20000));
  Put("Bias", regtype::kDword, Dword(static_cast<uint32_t>(-60)));
  Put("Daylight", regtype::kDword, Dword(1));
  Put("ReferenceTZ", regtype::kSz, Text("W. Europe Standard Time"));
  Put("NewConfiguration", regtype::kDword, Dword(1));
  Put("Unrelated", regtype::kDword, Dword(7));
  Read();
  EXPECT_EQ(settings.COMPort, 3);
  EXPECT_EQ(settings.JournalMaxSize, 64u);
  EXPECT_EQ(settings.PPSaccuracy, 500u);
  EXPECT_EQ(settings.PPSrebound, 20000u);
  const TimeConfiguration reference = reference_.Get();
  EXPECT_EQ(reference.bias, -60);
  EXPECT_EQ(reference.daylight, 1);
  EXPECT_STREQ(reference.zoneName, "W. Europe Standard Time");
  EXPECT_EQ(newConfiguration_, 1);
}

TEST_P(SettingsTest, BroadcastTextAndNumberForms) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    uint8_t on;
  };
  // Broadcast is on only for the text true in any letter case or for the DWORD 1. The DWORD 2, the
  // text "1", false, 0 and "true " with a trailing space all leave it 0.
  const Case cases[] = {
      {regtype::kSz, Text("true"), 1},  {regtype::kSz, Text("TRUE"), 1},
      {regtype::kSz, Text("tRuE"), 1},  {regtype::kDword, Dword(1), 1},
      {regtype::kSz, Text("1"), 0},     {regtype::kDword, Dword(2), 0},
      {regtype::kSz, Text("false"), 0}, {regtype::kSz, Text("true "), 0},
      {regtype::kDword, Dword(0), 0},
  };
  for (const Case& c : cases) {
    // The field is reset to 0 so that each case expecting 1 has to be set by this read and not by
    // the case before it.
    settings.Broadcast = 0;
    Put("Broadcast", c.type, c.data);
    Read();
    EXPECT_EQ(settings.Broadcast, c.on) << "case " << (&c - cases);
  }
}

TEST_P(SettingsTest, ReceiverProtocolWordsAndNumbers) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t probed;
    bool journalled;  // an unknown value is said, and both protocols probed
  };
  // The words TSIP, NMEA and auto, in any case, map to 2, 1 and 0, and the DWORDs 0 to 2 are taken
  // as they are. A DWORD 3, the text "2", a trailing space or an unknown word gives 0 and journals
  // the probing notice.
  const Case cases[] = {
      {regtype::kSz, Text("TSIP"), 2, false},   {regtype::kSz, Text("tsip"), 2, false},
      {regtype::kSz, Text("NMEA"), 1, false},   {regtype::kSz, Text("auto"), 0, false},
      {regtype::kDword, Dword(2), 2, false},    {regtype::kDword, Dword(1), 1, false},
      {regtype::kDword, Dword(0), 0, false},    {regtype::kDword, Dword(3), 0, true},
      {regtype::kSz, Text("2"), 0, true},       {regtype::kSz, Text("TSIP "), 0, true},
      {regtype::kSz, Text("Trimble"), 0, true},
  };
  for (const Case& c : cases) {
    // The seed 5 matches no expected result, so each case proves the read wrote the field.
    settings.ReceiverProtocol = 5;
    // Cleared so the notice search below sees only this read's output.
    storage.debugOutput.clear();
    Put("ReceiverProtocol", c.type, c.data);
    Read();
    EXPECT_EQ(settings.ReceiverProtocol, c.probed) << "case " << (&c - cases);
    EXPECT_EQ(storage.debugOutput.find(
                  "Registry ReceiverProtocol: unknown value, NMEA then TSIP is probed") !=
                  std::string::npos,
              c.journalled)
        << "case " << (&c - cases);
  }
}

TEST_P(SettingsTest, OnlyTheFirstByteCountsForFlags) {
  struct Case {
    uint32_t stored;
    uint8_t w32time;
  };
  // Flags keep only the lowest byte of their DWORD: 256 gives 0 and 257 gives 1. The same cut
  // applies to W32Time and to the NewConfiguration flag.
  for (const Case c : {Case{256, 0}, Case{1, 1}, Case{0, 0}, Case{257, 1}}) {
    Put("W32Time", regtype::kDword, Dword(c.stored));
    Put("NewConfiguration", regtype::kDword, Dword(c.stored));
    Read();
    EXPECT_EQ(settings.W32Time, c.w32time) << c.stored;
    EXPECT_EQ(newConfiguration_, static_cast<uint8_t>(c.stored)) << c.stored;
  }
}

TEST_P(SettingsTest, NtpFeedValuesAreTakenInRangeAndRefusedOutsideIt) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    int32_t unit;        // NtpShmUnit after reading
    uint8_t feedAndSet;  // FeedAndSet after reading
    std::string socket;  // ChronySocket after reading
    const char* line;    // the journal line, or null
  };
  // longest is an absolute path of exactly kSocketPathMax bytes, the most accepted, and appending
  // one more 's' gives the refused case.
  const std::string longest = "/" + std::string(Settings::kSocketPathMax - 1, 's');
  // 0xffffffff reads as -1, which means off, while 4 and -2 are refused and journalled with their
  // signed value. The text "2" is taken by its bytes, '2' (0x32) then zero, so it reads as 50 and
  // is refused as well.
  const Case cases[] = {
      {"NtpShmUnit", regtype::kDword, Dword(2), 2, 0, "", nullptr},
      {"ntpshmunit", regtype::kDword, Dword(0), 0, 0, "", nullptr},
      {"NtpShmUnit", regtype::kDword, Dword(3), 3, 0, "", nullptr},
      {"NtpShmUnit", regtype::kDword, Dword(0xffffffff), -1, 0, "", nullptr},
      {"NtpShmUnit", regtype::kDword, Dword(4), -1, 0, "",
       "Registry NtpShmUnit 4: not -1 (off) nor a unit 0 to 3, no unit is fed\n"},
      {"NtpShmUnit", regtype::kDword, Dword(static_cast<uint32_t>(-2)), -1, 0, "",
       "Registry NtpShmUnit -2: not -1 (off) nor a unit 0 to 3, no unit is fed\n"},
      {"NtpShmUnit", regtype::kSz, Text("2"), -1, 0, "",
       "Registry NtpShmUnit 50: not -1 (off) nor a unit 0 to 3, no unit is fed\n"},
      {"FeedAndSet", regtype::kDword, Dword(1), -1, 1, "", nullptr},
      {"FeedAndSet", regtype::kDword, Dword(2), -1, 0, "",
       "Registry FeedAndSet 2: not 0 or 1, the fed server keeps the clock\n"},
      {"ChronySocket", regtype::kSz, Text("/run/chrony.orlix.sock"), -1, 0,
       "/run/chrony.orlix.sock", nullptr},
      {"ChronySocket", regtype::kSz, Text(longest), -1, 0, longest, nullptr},
      {"ChronySocket", regtype::kSz, Text(""), -1, 0, "", nullptr},
      {"ChronySocket", regtype::kSz, Text(longest + "s"), -1, 0, "",
       "Registry ChronySocket: not an absolute path of at most 107 bytes, chronyd is not fed\n"},
      {"ChronySocket", regtype::kSz, Text("chrony.sock"), -1, 0, "",
       "Registry ChronySocket: not an absolute path of at most 107 bytes, chronyd is not fed\n"},
  };
  for (const Case& c : cases) {
    // The other two at their defaults.
    Put("NtpShmUnit", regtype::kDword, Dword(0xffffffff));
    Put("FeedAndSet", regtype::kDword, Dword(0));
    Put("ChronySocket", regtype::kSz, Text(""));
    // The fields are reset as well as the stored values, so a value left in memory from the
    // previous case cannot satisfy this one.
    settings.NtpShmUnit = Settings::kShmUnitOff;
    settings.FeedAndSet = 0;
    settings.ChronySocket.Set("");
    storage.debugOutput.clear();
    Put(c.name, c.type, c.data);
    Read();
    // The name alone does not tell cases apart, so the data size is added to the trace.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.data.size()));
    EXPECT_EQ(settings.NtpShmUnit.load(), c.unit);
    EXPECT_EQ(settings.FeedAndSet.load(), c.feedAndSet);
    EXPECT_EQ(settings.ChronySocket.Get(), c.socket);
    if (c.line != nullptr) {
      EXPECT_NE(storage.debugOutput.find(c.line), std::string::npos) << storage.debugOutput;
    } else {
      // When no refusal is expected, no line containing Registry may appear at all.
      EXPECT_EQ(storage.debugOutput.find("Registry"), std::string::npos) << storage.debugOutput;
    }
  }
}

TEST_P(SettingsTest, TraceLevelIsAnnouncedUnderTheOldLevel) {
  // The new level is announced through the journal at the level in force before the read. Going
  // from the default 2 down to 0 is still shown, but going from 0 up to 5 is filtered by the old
  // level 0.
  Put("TraceLevel", regtype::kDword, Dword(0));
  Read();
  EXPECT_EQ(settings.TraceLevel, 0u);
  EXPECT_NE(storage.debugOutput.find("Registry TraceLevel 0\n"), std::string::npos);

  // Now at 0, the announcement of the next level is filtered out.
  storage.debugOutput.clear();
  Put("TraceLevel", regtype::kDword, Dword(5));
  Read();
  EXPECT_EQ(settings.TraceLevel, 5u);
  EXPECT_EQ(storage.debugOutput.find("Registry TraceLevel"), std::string::npos);
}

// PPSOffset is a signed number of nanoseconds within ±100 ms; Discipline
// is 0 or 1. Anything else is journalled and the default is used.
TEST_P(SettingsTest, PpsOffsetAndDisciplineWithinTheirRanges) {
  struct Case {
    uint32_t offset;
    int32_t offsetUsed;
    uint32_t discipline;
    uint8_t disciplineUsed;
    const char* notice;  // a part of the journal line, or ""
  };
  // The limits +100000000 and -100000000 themselves are accepted and one past is refused with 0
  // used. The -2000000000 case checks only the start of its line, and a Discipline of 2 falls back
  // to 0.
  const Case cases[] = {
      {500000, 500000, 1, 1, ""},
      {static_cast<uint32_t>(-250000), -250000, 0, 0, ""},
      {100000000, 100000000, 1, 1, ""},
      {static_cast<uint32_t>(-100000000), -100000000, 1, 1, ""},
      {100000001, 0, 1, 1, "Registry PPSOffset 100000001 ns: outside +-100000000 ns, 0 is used"},
      {static_cast<uint32_t>(-2000000000), 0, 0, 0, "Registry PPSOffset -2000000000 ns"},
      {0, 0, 2, 0, "Registry Discipline 2: unknown value, 0 (stepping) is used"},
  };
  for (const Case& c : cases) {
    storage.debugOutput.clear();
    // Seeded away from every expected result, so each read must write both fields.
    settings.PPSOffset = 12345;
    settings.Discipline = 1;
    Put("PPSOffset", regtype::kDword, Dword(c.offset));
    Put("Discipline", regtype::kDword, Dword(c.discipline));
    Read();
    EXPECT_EQ(settings.PPSOffset.load(), c.offsetUsed) << c.offset;
    EXPECT_EQ(settings.Discipline.load(), c.disciplineUsed) << c.discipline;
    // A non-empty notice must be found. With an empty one, neither value may journal anything.
    if (*c.notice != 0) {
      EXPECT_NE(storage.debugOutput.find(c.notice), std::string::npos) << storage.debugOutput;
    } else {
      EXPECT_EQ(storage.debugOutput.find("Registry PPSOffset"), std::string::npos);
      EXPECT_EQ(storage.debugOutput.find("Registry Discipline"), std::string::npos);
    }
  }
}

// PPSaccuracy is 1 to 100000 us, PPSrebound 0 to 400000 us: the pulse code
// takes them as signed 32 bits and needs an interval to stay within half a
// second. Anything else is journalled and the default is used.
TEST_P(SettingsTest, PpsAccuracyAndReboundWithinTheirRanges) {
  struct Case {
    const char* name;
    uint32_t stored;
    uint32_t used;
    const char* line;  // the journal line (level 2), or null
  };
  // 0x80000000 is journalled as 2147483648, so the value is printed unsigned and cannot slip
  // through as a negative number. Both ends of each range are accepted, and any value outside
  // falls back to the default of 1000 or 10000.
  const Case cases[] = {
      {"PPSaccuracy", 500, 500, nullptr},
      {"PPSaccuracy", 1, 1, nullptr},
      {"PPSaccuracy", 100000, 100000, nullptr},
      {"PPSaccuracy", 0, 1000, "Registry PPSaccuracy 0 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSaccuracy", 100001, 1000,
       "Registry PPSaccuracy 100001 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSaccuracy", 600000, 1000,
       "Registry PPSaccuracy 600000 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSaccuracy", 0x80000000u, 1000,
       "Registry PPSaccuracy 2147483648 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSaccuracy", 0xFFFFFFFFu, 1000,
       "Registry PPSaccuracy 4294967295 us: outside 1 to 100000 us, 1000 is used"},
      {"PPSrebound", 20000, 20000, nullptr},
      {"PPSrebound", 0, 0, nullptr},
      {"PPSrebound", 400000, 400000, nullptr},
      {"PPSrebound", 400001, 10000,
       "Registry PPSrebound 400001 us: outside 0 to 400000 us, 10000 is used"},
      {"PPSrebound", 0x80000000u, 10000,
       "Registry PPSrebound 2147483648 us: outside 0 to 400000 us, 10000 is used"},
      {"PPSrebound", 0xFFFFFFFFu, 10000,
       "Registry PPSrebound 4294967295 us: outside 0 to 400000 us, 10000 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    // The other one in range, and both away from their defaults before.
    Put("PPSaccuracy", regtype::kDword, Dword(700));
    Put("PPSrebound", regtype::kDword, Dword(30000));
    Put(c.name, regtype::kDword, Dword(c.stored));
    // 12345 is neither a default nor a stored value, so a read that skipped either field would
    // show here.
    settings.PPSaccuracy = 12345;
    settings.PPSrebound = 12345;
    // Cleared so the comparison below holds only this read's lines.
    lines.clear();
    Read();
    const bool accuracy = std::string(c.name) == "PPSaccuracy";
    EXPECT_EQ(settings.PPSaccuracy.load(), accuracy ? c.used : 700u);
    EXPECT_EQ(settings.PPSrebound.load(), accuracy ? 30000u : c.used);
    // A refused case must journal exactly one level-2 PPS line, and an accepted case none. The
    // other value, stored at 700 or 30000 and in range, must add nothing.
    const std::vector<std::string> said = Starting(lines, "2 Registry PPS");
    EXPECT_EQ(said, c.line != nullptr ? std::vector<std::string>{std::string("2 ") + c.line}
                                      : std::vector<std::string>{});
  }
}

// PPSEdge: a DWORD 0 to 3 or a word, case-blind; missing or unknown means 3,
// the automatic choice.
TEST_P(SettingsTest, PpsEdgeWordsAndNumbers) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t edge;
    bool journalled;  // an unknown value is said, and the automatic choice used
  };
  // Words are matched case-blind and whole: "auto " with a space, "automatic" and the text "0" are
  // unknown. They give 3 and journal one line, and so does the DWORD 4.
  const Case cases[] = {
      {regtype::kSz, Text("rising"), 0, false}, {regtype::kSz, Text("Falling"), 1, false},
      {regtype::kSz, Text("BOTH"), 2, false},   {regtype::kSz, Text("auto"), 3, false},
      {regtype::kSz, Text("AuTo"), 3, false},   {regtype::kDword, Dword(0), 0, false},
      {regtype::kDword, Dword(1), 1, false},    {regtype::kDword, Dword(2), 2, false},
      {regtype::kDword, Dword(3), 3, false},    {regtype::kDword, Dword(4), 3, true},
      {regtype::kSz, Text("0"), 3, true},       {regtype::kSz, Text("automatic"), 3, true},
      {regtype::kSz, Text("auto "), 3, true},
  };
  for (const Case& c : cases) {
    // 7 lies outside 0 to 3, so every case must be written by the read.
    settings.PPSEdge = 7;
    lines.clear();
    Put("PPSEdge", c.type, c.data);
    Read();
    EXPECT_EQ(settings.PPSEdge.load(), c.edge) << "case " << (&c - cases);
    EXPECT_EQ(Starting(lines, "2 Registry PPSEdge"),
              c.journalled ? std::vector<std::string>{"2 Registry PPSEdge: unknown value, the "
                                                      "automatic choice is used"}
                           : std::vector<std::string>{})
        << "case " << (&c - cases);
  }
}

TEST_P(SettingsTest, OverlongValuesAreCutOrPassedOver) {
  // The 200-character zone is cut to 127 characters in the reference. COMPort, stored as 300
  // binary bytes, does not fit the 256-byte buffer and is passed over, keeping 0. PPSaccuracy,
  // stored as one binary byte, is still read as 7.
  const std::string longZone(200, 'Z');
  Put("ReferenceTZ", regtype::kSz, Text(longZone));
  Put("COMPort", regtype::kBinary, std::vector<uint8_t>(300, 9));  // over the 256-byte buffer
  Put("PPSaccuracy", regtype::kBinary, {7});                       // shorter than a number
  Read();
  EXPECT_EQ(std::string(reference_.Get().zoneName), std::string(127, 'Z'));
  EXPECT_EQ(settings.COMPort, 0);
  EXPECT_EQ(settings.PPSaccuracy, 7u);

  char zone[SettingsStore::kStringValueSize];
  // The buffer is filled with '#' so that a string left without its terminator would fail
  // EXPECT_STREQ.
  std::memset(zone, '#', sizeof zone);
  Put("Short", regtype::kSz, Text("Romance Standard Time"));
  EXPECT_TRUE(store_->ReadRegistryString(kSettingsKey, "Short", zone));
  EXPECT_STREQ(zone, "Romance Standard Time");
  // Unlike ReadSettings, ReadRegistryString refuses the overlong zone outright and does not cut
  // it.
  EXPECT_FALSE(store_->ReadRegistryString(kSettingsKey, "ReferenceTZ", zone));
  uint32_t number = 0;
  EXPECT_TRUE(store_->ReadRegistryDword(kSettingsKey, "PPSaccuracy", number));
  EXPECT_EQ(number, 7u);
  EXPECT_FALSE(store_->ReadRegistryDword(kSettingsKey, "Absent", number));
  // A missing value and a missing key both make ReadRegistryDword return false.
  EXPECT_FALSE(store_->ReadRegistryDword("SOFTWARE\\Velmor\\Nothing", "x", number));
}

TEST_P(SettingsTest, WriteCreatesTheKeyAndWritesTheArgumentAsNewConfiguration) {
  settings.COMPort = 4;
  settings.W32Time = 0;
  TimeConfiguration reference;
  reference.bias = -120;
  reference.daylight = 0;
  reference.SetZoneName(std::string("E. Europe Standard Time"));
  reference_.Set(reference);
  newConfiguration_ = 1;

  // The argument, 0, becomes the stored NewConfiguration, while the in-memory flag of 1 is left
  // alone. The zone is stored as a string value, and the numbers and W32Time as DWORDs.
  EXPECT_TRUE(store_->WriteSettings(0));
  EXPECT_EQ(Get("COMPort")->data, Dword(4));
  EXPECT_EQ(Get("Bias")->data, Dword(static_cast<uint32_t>(-120)));
  EXPECT_EQ(Get("NewConfiguration")->data, Dword(0));
  EXPECT_EQ(Get("Daylight")->data, Dword(0));
  EXPECT_EQ(Get("ReferenceTZ")->data, Text("E. Europe Standard Time"));
  EXPECT_EQ(Get("ReferenceTZ")->type, regtype::kSz);
  EXPECT_EQ(Get("W32Time")->data, Dword(0));
  EXPECT_EQ(Get("W32Time")->type, regtype::kDword);
  EXPECT_EQ(newConfiguration_, 1) << "the flag in memory is not the caller's argument";
}

TEST_P(SettingsTest, ValuesTheProgramDoesNotWriteSurviveWriteSettings) {
  // Values the store only reads, and a value it does not know, must stay as stored. TraceLevel,
  // changed to 1 in memory after the read, still reads 4 after the write, and the argument 1
  // becomes NewConfiguration.
  Put("TraceLevel", regtype::kDword, Dword(4));
  Put("JournalMaxSize", regtype::kDword, Dword(99));
  Put("PPSaccuracy", regtype::kDword, Dword(250));
  Put("PPSrebound", regtype::kDword, Dword(5000));
  Put("Broadcast", regtype::kSz, Text("True"));
  Put("Installer", regtype::kSz, Text("keep me"));
  Read();
  settings.TraceLevel = 1;  // changed in memory only
  EXPECT_TRUE(store_->WriteSettings(1));
  EXPECT_EQ(Get("TraceLevel")->data, Dword(4));
  EXPECT_EQ(Get("JournalMaxSize")->data, Dword(99));
  EXPECT_EQ(Get("PPSaccuracy")->data, Dword(250));
  EXPECT_EQ(Get("PPSrebound")->data, Dword(5000));
  EXPECT_EQ(Get("Broadcast")->data, Text("True"));
  EXPECT_EQ(Get("Installer")->data, Text("keep me"));
  EXPECT_EQ(Get("NewConfiguration")->data, Dword(1));
}

// PortDevice: read as a path (a refused one leaves COMPort to choose);
// written back only when it names a port or the store holds it, so that a
// program that never uses it never adds it; cleared, it is removed.
TEST_P(SettingsTest, PortDeviceIsReadWrittenAndRemovedOnlyWhereUsed) {
  // With PortDevice empty in memory, a write on a fresh store must not create the value.
  EXPECT_TRUE(store_->WriteSettings(0));
  EXPECT_FALSE(Get("PortDevice").has_value()) << "never added while empty";

  // A relative name is refused: the field stays empty and one level-2 line says COMPort chooses
  // the port.
  Put("PortDevice", regtype::kSz, Text("ttyUSB0"));
  Read();
  EXPECT_EQ(settings.PortDevice.Get(), "");
  EXPECT_EQ(Starting(lines, "2 Registry PortDevice"),
            std::vector<std::string>{"2 Registry PortDevice: not an absolute path of at most "
                                     "255 bytes, COMPort chooses the port"});
  const std::string byId = "/dev/serial/by-id/usb-u-blox_AG_GNSS_receiver-if00";
  Put("PortDevice", regtype::kSz, Text(byId));
  Read();
  EXPECT_EQ(settings.PortDevice.Get(), byId);

  // Set only in memory, the device is then written as a string value.
  settings.PortDevice.Set("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
  EXPECT_TRUE(store_->WriteSettings(0));
  EXPECT_EQ(Get("PortDevice")->data,
            Text("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
  EXPECT_EQ(Get("PortDevice")->type, regtype::kSz);
  // Clearing the field and writing again deletes the value instead of storing an empty string.
  settings.PortDevice.Set("");
  EXPECT_TRUE(store_->WriteSettings(0));
  EXPECT_FALSE(Get("PortDevice").has_value()) << "a stored name would still win over COMPort";
}

// The options window's OK: every value it writes is read back as written by
// a fresh start, and values it does not name stay as they were stored.
TEST_P(SettingsTest, OptionsWrittenAreReadBackByTheNextStart) {
  Put("COMPort", regtype::kDword, Dword(4));
  Put("Broadcast", regtype::kSz, Text("true"));
  Read();
  // Values away from every default, chosen by hand from the documented ranges.
  const OptionValues wanted{
      {SettingId::kPpsEdge, 1, {}},
      {SettingId::kPpsAccuracy, 250, {}},
      {SettingId::kPpsRebound, 0, {}},
      {SettingId::kPpsOffset, -1500000, {}},
      {SettingId::kDiscipline, 1, {}},
      {SettingId::kReceiverProtocol, 2, {}},
      {SettingId::kNmeaCompat, 1, {}},
      {SettingId::kTraceLevel, 3, {}},
      {SettingId::kJournalMaxSize, 64, {}},
      {SettingId::kBroadcast, 0, {}},
      {SettingId::kChronySocket, 0, "/run/chrony.orlix.sock"},
      {SettingId::kNtpShmUnit, 2, {}},
      {SettingId::kFeedAndSet, 1, {}},
  };
  // WriteOptions both stores these values and applies them to settings straight away.
  ASSERT_TRUE(store_->WriteOptions(wanted));
  EXPECT_EQ(settings.PPSOffset, -1500000) << "written values are in force at once";

  Settings again;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  // A second store over the same registry, with new Settings, reference and flag, reads what a
  // later start would find.
  SettingsStore fresh(*registry_, journal, again, reference, newConfiguration);
  fresh.ReadSettings();
  // Each written option is looked up by id in the options made from the freshly read settings, and
  // it must compare equal to what was written.
  OptionValues read = CurrentOptions(again);
  for (const OptionValue& value : wanted) {
    const OptionValue* got = FindValue(read, value.id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, value) << SettingOf(value.id).name;
  }
  EXPECT_EQ(again.COMPort, 4) << "a value the window does not show is kept";
  // The only level-2 Registry line allowed is the TraceLevel announcement, so any refusal of a
  // written value fails here.
  for (const std::string& line : Starting(lines, "2 Registry"))
    EXPECT_EQ(line, "2 Registry TraceLevel 3") << "nothing written is refused on reading";
}

// Every TEST_P runs once per backend, and each instance is named after its parameter, memory or
// host.
INSTANTIATE_TEST_SUITE_P(Backends, SettingsTest, ::testing::Values("memory", "host"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SettingsWriteFailure, ReportsFalseWhenTheStoreFails) {
  MemoryRegistry registry;
  Settings settings;
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  sim::VirtualClock clock;
  test::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  // No fixture is used here: the store sits over a plain memory registry, so FailStores can make
  // its storing fail after a first successful write.
  SettingsStore store(registry, journal, settings, reference, newConfiguration);
  EXPECT_TRUE(store.WriteSettings(0));
  registry.FailStores(true);
  EXPECT_FALSE(store.WriteSettings(0));
}

// A registry that counts how often the whole document is read.
class CountingRegistry : public MemoryRegistry {
 public:
  using MemoryRegistry::MemoryRegistry;
  // Bumped by Load each time the whole document is read.
  int loads = 0;

 protected:
  // Counts the call and then loads exactly as the base class does.
  long Load(RegDocument& doc) override {
    ++loads;
    return MemoryRegistry::Load(doc);
  }
};

// Reading the settings must cost one pass over the file whatever the number
// of values in it: re-reading the document for every value made a file of a
// few thousand values take minutes to start.
TEST(SettingsReadCost, TheDocumentIsReadAFixedNumberOfTimesWhateverItsSize) {
  for (int foreign : {0, 10, 2000}) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n";
    // The document holds 0, 10 or 2000 unrelated values, then COMPort and a line that deletes
    // another value. At every size the store must still find COMPort 7 and load the document at
    // most three times.
    for (int i = 0; i < foreign; ++i) text += "\"Other" + std::to_string(i) + "\"=dword:00000001\n";
    text += "\"COMPort\"=dword:00000007\n\"other5\"=-\n";
    CountingRegistry registry(text);
    Settings settings;
    SharedTimeConfiguration reference;
    std::atomic<uint8_t> newConfiguration{0};
    sim::VirtualClock clock;
    test::MemoryJournalStorage storage;
    Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
    SettingsStore store(registry, journal, settings, reference, newConfiguration);
    store.ReadSettings();
    EXPECT_EQ(settings.COMPort, 7) << foreign;
    EXPECT_LE(registry.loads, 3) << foreign << " values";
  }
}

// An enumeration that changes the key as it goes sees the change.
TEST(SettingsReadCost, ChangingTheKeyRenewsTheEnumeratedPicture) {
  MemoryRegistry registry(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n\"A\"=dword:1\n\"B\"=dword:2\n");
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(registry.OpenKey(kSettingsKey, true, key), regerr::kSuccess);
  RegistryValue value;
  // Index 0 gives A. Once A is deleted through the same key, index 1 is past the end and index 0
  // now gives B, so enumeration follows the deletion and does not keep an older list.
  ASSERT_EQ(key->EnumValue(0, 255, 255, value), regerr::kSuccess);
  EXPECT_EQ(value.name, "A");
  ASSERT_EQ(key->DeleteValue("A"), regerr::kSuccess);
  EXPECT_EQ(key->EnumValue(1, 255, 255, value), regerr::kNoMoreItems);
  ASSERT_EQ(key->EnumValue(0, 255, 255, value), regerr::kSuccess);
  EXPECT_EQ(value.name, "B");
}

}  // namespace
}  // namespace orlix
