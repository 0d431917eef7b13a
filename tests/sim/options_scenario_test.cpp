// The options window's OK (Engine::ApplyOptions) and a re-reading of the
// settings (SIGHUP, the service's registry watch) over the whole engine in
// virtual time: the one journal line naming what changed, and each setting
// taking effect when the window says it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using test::Scenario;

constexpr int64_t kSecond = 1000000;

sim::SimulationConfig WithSettings(const std::string& values, uint32_t speed = 57600) {
  sim::SimulationConfig config;
  config.receiver.speed = speed;
  config.settings =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"COMPort\"=dword:00000003\n"
      "\"TraceLevel\"=dword:00000003\n" +
      values;
  return config;
}

OptionValues One(SettingId id, int64_t number) {
  return {OptionValue{id, number, {}}};
}

bool Synchronized(Engine& engine) {
  return EngineTestAccess::supervisor(engine).gnssState.load() == kStateSynchronized;
}

std::vector<std::string> LinesFrom(const Scenario& s, size_t from, const std::string& prefix) {
  std::vector<std::string> found;
  for (size_t i = from; i < s.lines.size(); ++i)
    if (s.lines[i].rfind(prefix, 0) == 0) found.push_back(s.lines[i]);
  return found;
}

void SetDword(sim::Simulation& sim, const char* name, uint32_t value) {
  std::unique_ptr<RegistryKey> key;
  ASSERT_EQ(sim.registry.OpenKey(kSettingsKey, true, key), regerr::kSuccess);
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  ASSERT_EQ(key->SetValue(name, regtype::kDword, bytes), regerr::kSuccess);
}

// The stored DWORD, or -1 when the value is not there.
int64_t StoredDword(sim::Simulation& sim, const char* name) {
  std::unique_ptr<RegistryKey> key;
  if (sim.registry.OpenKey(kSettingsKey, false, key) != regerr::kSuccess) return -1;
  RegistryValue value;
  if (key->QueryValue(name, 64, value) != regerr::kSuccess || value.data.size() < 4) return -1;
  return static_cast<int64_t>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                              static_cast<uint32_t>(value.data[3]) << 24);
}

// A re-reading names what changed in one level-2 line, right after the
// program's report of the reading, with each setting's stored name and the
// unit after its new value; a re-reading that changes nothing says nothing.
TEST(OptionsScenario, AReReadingNamesWhatChangedInOneLine) {
  Scenario s(WithSettings(""));
  sim::Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return Synchronized(sim.engine); }, 60 * kSecond));

  SetDword(sim, "PPSOffset", 250);
  SetDword(sim, "TraceLevel", 4);
  size_t before = s.lines.size();
  sim.engine.ReloadSettings([&] { s.lines.push_back("2 the program's report"); });
  sim.RunFor(1'500'000);
  const std::vector<std::string> expected{"2 the program's report",
                                          "2 Settings changed: TraceLevel 3 -> 4, PPSOffset 0 -> "
                                          "250 ns"};
  const auto report =
      std::find(s.lines.begin() + static_cast<long>(before), s.lines.end(), expected[0]);
  ASSERT_LE(report + 2, s.lines.end());
  EXPECT_EQ(std::vector<std::string>(report, report + 2), expected);
  EXPECT_EQ(LinesFrom(s, before, "2 Settings changed").size(), 1u);

  // Read again as it is: no line.
  before = s.lines.size();
  sim.engine.ReloadSettings();
  sim.RunFor(1'500'000);
  EXPECT_TRUE(LinesFrom(s, before, "2 Settings changed").empty());

  // A value the file no longer gives is back at its default, and named so;
  // a path shows in quotes (empty: the feed is off).
  {
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(sim.registry.OpenKey(kSettingsKey, true, key), regerr::kSuccess);
    key->DeleteValue("PPSOffset");
    const std::string path = "/run/chrony.sock";
    std::vector<uint8_t> text(path.begin(), path.end());
    text.push_back(0);
    ASSERT_EQ(key->SetValue("ChronySocket", regtype::kSz, text), regerr::kSuccess);
  }
  before = s.lines.size();
  sim.engine.ReloadSettings();
  sim.RunFor(1'500'000);
  EXPECT_EQ(
      LinesFrom(s, before, "2 Settings changed"),
      std::vector<std::string>{"2 Settings changed: PPSOffset 250 -> 0 ns, ChronySocket \"\" -> "
                               "\"/run/chrony.sock\""});
}

// The window's OK writes the changed values, says when each takes effect,
// and journals the same line a re-reading does.
TEST(OptionsScenario, TheWindowsOkWritesTheChangesAndSaysWhenEachTakesEffect) {
  Scenario s(WithSettings(""));
  sim::Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return Synchronized(sim.engine); }, 60 * kSecond));
  const OptionValues values{{SettingId::kTraceLevel, 3, {}},  // unchanged
                            {SettingId::kPpsAccuracy, 500, {}},
                            {SettingId::kBroadcast, 1, {}},
                            {SettingId::kReceiverProtocol, 1, {}},
                            {SettingId::kJournalMaxSize, 64, {}}};
  size_t before = s.lines.size();
  const Engine::OptionsOutcome outcome = sim.engine.ApplyOptions(values);
  EXPECT_TRUE(outcome.written);
  EXPECT_EQ(outcome.atOnce,
            (std::vector<SettingId>{SettingId::kJournalMaxSize, SettingId::kBroadcast}));
  EXPECT_EQ(outcome.pulsesRestart, std::vector<SettingId>{SettingId::kPpsAccuracy});
  EXPECT_EQ(outcome.nextPortOpening, std::vector<SettingId>{SettingId::kReceiverProtocol});
  EXPECT_EQ(LinesFrom(s, before, "2 Settings changed"),
            std::vector<std::string>{"2 Settings changed: JournalMaxSize 10240 -> 64 KiB, "
                                     "PPSaccuracy 1000 -> 500 us, Broadcast 0 -> 1, "
                                     "ReceiverProtocol 0 -> 1"});
  EXPECT_EQ(StoredDword(sim, "PPSaccuracy"), 500);
  EXPECT_EQ(StoredDword(sim, "Broadcast"), 1);
  EXPECT_EQ(StoredDword(sim, "ReceiverProtocol"), 1);
  EXPECT_EQ(StoredDword(sim, "JournalMaxSize"), 64);
  EXPECT_EQ(StoredDword(sim, "TraceLevel"), 3) << "the file's own value, not rewritten";

  // The same values again: nothing to write, nothing to say.
  before = s.lines.size();
  const Engine::OptionsOutcome again = sim.engine.ApplyOptions(values);
  EXPECT_FALSE(again.Changed());
  EXPECT_TRUE(LinesFrom(s, before, "2 Settings changed").empty());
}

// PPSEdge, PPSaccuracy and PPSrebound restart the pulse count without the
// carried time: changed a second and a half before a setting was due, the
// next setting waits for a new grid of five pulses and a confirmed time.
TEST(OptionsScenario, PulseSettingsRestartTheCountAndTheNextSettingWaitsForANewGrid) {
  struct Case {
    SettingId id;
    int64_t value;
    const char* stored;
  };
  for (const Case& c :
       {Case{SettingId::kPpsEdge, 0, "PPSEdge"}, Case{SettingId::kPpsAccuracy, 2000, "PPSaccuracy"},
        Case{SettingId::kPpsRebound, 20000, "PPSrebound"}}) {
    SCOPED_TRACE(c.stored);
    Scenario s(WithSettings(""));
    sim::Simulation& sim = s.simulation;
    ASSERT_TRUE(sim.RunUntil([&] { return sim.clock.SettingTimes().size() >= 2; }, 80 * kSecond));
    const int64_t lastSetting = sim.clock.SettingTimes().back();
    // Settings come every 15 s: the next one would be due in 1.5 s.
    sim.RunFor(lastSetting + 13'500'000 - sim.NowUs());
    ASSERT_EQ(EngineTestAccess::pulse(sim.engine).ppsCount.load(), 5);
    const int64_t changedAt = sim.NowUs();
    const size_t before = s.lines.size();
    const Engine::OptionsOutcome outcome = sim.engine.ApplyOptions(One(c.id, c.value));
    EXPECT_EQ(outcome.pulsesRestart, std::vector<SettingId>{c.id});
    EXPECT_EQ(EngineTestAccess::pulse(sim.engine).ppsCount.load(), 0) << "at once";
    sim.RunFor(kSecond);
    EXPECT_LE(EngineTestAccess::pulse(sim.engine).ppsCount.load(), 1) << "counted afresh";
    EXPECT_EQ(s.Count("3 Thread[CRF]: pulse settings changed: the pulses are counted afresh"), 1);
    ASSERT_TRUE(sim.RunUntil([&] { return sim.clock.SettingTimes().size() >= 3; }, 30 * kSecond));
    const int64_t waited = sim.clock.SettingTimes().back() - changedAt;
    EXPECT_GE(waited, 5 * kSecond) << "the next setting did not wait for a new grid";
    EXPECT_LE(waited, 12 * kSecond);
    EXPECT_LE(std::abs(s.ClockErrorUs()), 1000) << "and it sets the right second";
    EXPECT_GE(LinesFrom(s, before, "3 Thread[CRF]: GPS_SYNCHRO #1").size(), 4u);
  }
}

// Discipline 1, locked on the pulses: a PPSOffset change of more than 1 ms
// moves the clock by a step at the next setting, with no rate adjustment
// before it (the loop does not integrate the jump), and the loop then
// steers on the new offset; a change of 1 ms or less is steered out.
TEST(OptionsScenario, AnOffsetChangeOfMoreThanAMillisecondIsSteppedNotSteered) {
  struct Case {
    int64_t offsetNs;
    bool stepped;
  };
  for (const Case& c : {Case{2'000'000, true}, Case{-2'000'000, true}, Case{500'000, false},
                        Case{-1'000'000, false}}) {
    SCOPED_TRACE(c.offsetNs);
    Scenario s(WithSettings("\"Discipline\"=dword:00000001\n"));
    sim::Simulation& sim = s.simulation;
    sim.clock.SetFrequencyError(20.0);
    sim.serial.SetStampLatency(2, 5);
    const auto trueOffsetUs = [&] {
      const int64_t base = ToUnixSeconds(sim::SimReceiverConfig{}.firstSecondUtc);
      const int64_t trueNs =
          base * 1000000000 + (sim.NowUs() - sim::SimReceiverConfig{}.firstSecondUs) * 1000;
      return static_cast<double>(sim.clock.RealTimeNs() - trueNs) / 1000.0;
    };
    ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60 * kSecond));
    sim.RunFor(120 * kSecond);
    ASSERT_EQ(sim.clock.Settings().size(), 1u);
    ASSERT_LT(std::fabs(trueOffsetUs()), 20.0);
    const size_t rates = sim.clock.RateAdjustments().size();

    sim.engine.ApplyOptions(One(SettingId::kPpsOffset, c.offsetNs));
    // The edge is seen offsetNs late: the second starts that much before
    // it, so the clock belongs offsetNs ahead of the pulse.
    const double wantedUs = static_cast<double>(c.offsetNs) / 1000.0;
    if (c.stepped) {
      const double beforeUs = trueOffsetUs();
      ASSERT_TRUE(sim.RunUntil([&] { return sim.clock.Settings().size() == 2; }, 16 * kSecond));
      EXPECT_EQ(sim.clock.RateAdjustments().size(), rates) << "steered before the step";
      EXPECT_NEAR(trueOffsetUs() - beforeUs, wantedUs, 50.0) << "the step";
    } else {
      sim.RunFor(16 * kSecond);
      EXPECT_EQ(sim.clock.Settings().size(), 1u) << "stepped";
      EXPECT_GT(sim.clock.RateAdjustments().size(), rates);
    }
    // The change moved the reference, not the clock: the drift the offsets
    // show around it is still the clock's own.
    const ClockKeeping& keeping = EngineTestAccess::pulses(sim.engine).keeping();
    sim.RunFor(5 * kSecond);
    ASSERT_TRUE(keeping.offset().DriftPpm().has_value());
    EXPECT_NEAR(*keeping.offset().DriftPpm(), 20.0, 1.0);
    sim.RunFor(200 * kSecond);
    EXPECT_NEAR(trueOffsetUs(), wantedUs, 20.0);
    EXPECT_EQ(sim.clock.Settings().size(), c.stepped ? 2u : 1u);
  }
}

// The journal's detail, the broadcast and the receiver's protocol, each when
// the window says.
TEST(OptionsScenario, TraceLevelAndBroadcastAtOnceTheProtocolAtTheNextOpening) {
  Scenario s(WithSettings(""));
  sim::Simulation& sim = s.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return Synchronized(sim.engine); }, 60 * kSecond));

  sim.engine.ApplyOptions(One(SettingId::kTraceLevel, 2));
  size_t before = s.lines.size();
  sim.RunFor(3 * kSecond);
  EXPECT_TRUE(LinesFrom(s, before, "3 ").empty());
  sim.engine.ApplyOptions(One(SettingId::kTraceLevel, 3));
  before = s.lines.size();
  sim.RunFor(1'100'000);
  EXPECT_FALSE(LinesFrom(s, before, "3 ").empty()) << "level 3 again within the second";

  const size_t sent = sim.datagrams.Sent().size();
  sim.engine.ApplyOptions(One(SettingId::kBroadcast, 1));
  sim.RunFor(1'100'000);
  EXPECT_EQ(sim.datagrams.Sent().size(), sent + 1) << "the next second is broadcast";

  // TSIP only: the NMEA link in use stays; its next opening probes TSIP.
  const Engine::OptionsOutcome outcome =
      sim.engine.ApplyOptions(One(SettingId::kReceiverProtocol, 2));
  EXPECT_EQ(outcome.nextPortOpening, std::vector<SettingId>{SettingId::kReceiverProtocol});
  before = s.lines.size();
  sim.RunFor(5 * kSecond);
  EXPECT_TRUE(LinesFrom(s, before, "2 COM3 (speed").empty()) << "reopened at once";
  EXPECT_TRUE(Synchronized(sim.engine));
  EngineTestAccess::link(sim.engine).status.linkResetRequest = true;
  sim.RunFor(3 * kSecond);
  const std::vector<std::string> opened = LinesFrom(s, before, "2 COM3 (speed");
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.front(), "2 COM3 (speed 9600 Pilote Trimble): open completed successfully");
}

}  // namespace
}  // namespace orlix
