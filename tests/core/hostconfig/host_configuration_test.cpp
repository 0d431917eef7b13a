/*
 * Tests how the host's time configuration is read and judged: the offset, service-state and option
 * texts, reading the zone and the W32Time type from a registry, deciding the Internet-time state
 * from the service status or else the type, and the periodic check that compares the PC zone with
 * the confirmed reference. A check that sees a change journals it, notifies the observer, raises
 * the shared new-configuration flag and writes it through the settings store. Failures are
 * journalled once per streak and re-armed by a success. The fixture builds the check lazily over
 * either the simulated source or a registry-backed one, and wires store, check and observer around
 * one in-memory registry.
 */
#include "core/hostconfig/host_configuration.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/hostconfig/registry_time_config.h"
#include "core/settings/document_registry.h"
#include "platform/sim/sim_time_config_source.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/recording_host_config_observer.h"

namespace orlix {
namespace {

using Failure = TimeServiceStatus::Failure;
using Lines = std::vector<std::string>;
using Messages = std::vector<std::string>;

// Little-endian, the layout the registry code reads back as a DWORD.
std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// A terminating zero byte is appended, as string values in the registry carry one.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> data(s.begin(), s.end());
  data.push_back(0);
  return data;
}

// ---------------------------------------------------------------- texts

TEST(FormatUtcOffset, SignIsThatOfLocalTimeAgainstUtc) {
  // The bias is in minutes, UTC minus local time, so a negative bias prints as "+". The extremes
  // show the magnitude is taken without wrapping: 2147483647 = 35791394 * 60 + 7, and 2147483648 =
  // 35791394 * 60 + 8.
  const struct {
    int32_t bias;
    const char* text;
  } cases[] = {
      {0, "UTC - 00:00"},
      {-60, "UTC + 01:00"},
      {300, "UTC - 05:00"},
      {-330, "UTC + 05:30"},
      {330, "UTC - 05:30"},
      {-345, "UTC + 05:45"},
      {720, "UTC - 12:00"},
      {-840, "UTC + 14:00"},
      {1, "UTC - 00:01"},
      {-1, "UTC + 00:01"},
      {-120, "UTC + 02:00"},
      {6000, "UTC - 100:00"},
      {INT32_MAX, "UTC - 35791394:07"},
      {INT32_MIN, "UTC + 35791394:08"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtcOffset(c.bias), c.text) << "bias " << c.bias;
}

// Only 1 to 7 have names; 0, 8 and any other value give "Unknown".
TEST(ServiceStateName, NamesTheServiceManagerStates) {
  const struct {
    uint32_t state;
    const char* name;
  } cases[] = {
      {0, "Unknown"}, {1, "STOPPED"},           {2, "START_PENDING"}, {3, "STOP_PENDING"},
      {4, "RUNNING"}, {5, "CONTINUE_PENDING"},  {6, "PAUSE_PENDING"}, {7, "PAUSED"},
      {8, "Unknown"}, {0xFFFFFFFFu, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ServiceStateName(c.state), c.name) << c.state;
}

// Any nonzero option, -1 included, selects the automatic text.
TEST(HostConfigurationTexts, DaylightAndInternetTimeTexts) {
  EXPECT_STREQ(DaylightText(1), "Automatically adjust clock for daylight saving changes");
  EXPECT_STREQ(DaylightText(-1), "Automatically adjust clock for daylight saving changes");
  EXPECT_STREQ(DaylightText(0), "Don't adjust clock for daylight saving changes");
  EXPECT_STREQ(InternetTimeText(1), "Automatic synchronization. ORLIX for m410 is disabled");
  EXPECT_STREQ(InternetTimeText(-1), "Automatic synchronization. ORLIX for m410 is disabled");
  EXPECT_STREQ(InternetTimeText(0), "No synchronization with an Internet time server.");
  EXPECT_STREQ(kW32TimeIgnoredText, "User requires to ignore the W32Time service status");
}

// ---------------------------------------------------------------- fixture

// The engine's pieces around one check: settings in an in-memory registry,
// a journal whose lines are collected, and a time-configuration source that
// is either set by hand or reads the zone from the same registry, as Windows
// does.
class HostCheckTest : public ::testing::Test, protected test::JournalRig<> {
 protected:
  // Zone and type from the registry, the service from the simulated source.
  class RegistryBackedSource : public TimeConfigSource {
   public:
    // The zone and the type come from a RegistryTimeConfig over the same registry the test writes
    // into, while service status still comes from the simulation, so registry edits during a test
    // reach the check.
    RegistryBackedSource(Registry& registry, sim::SimTimeConfigSource& service)
        : registry_(registry), service_(service) {}
    bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) override {
      return registry_.ReadTimeZone(zone, error);
    }
    TimeServiceStatus QueryTimeService() override { return service_.QueryTimeService(); }
    bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) override {
      return registry_.ReadTimeServiceType(type, error);
    }

   private:
    RegistryTimeConfig registry_;
    sim::SimTimeConfigSource& service_;
  };

  // Trace level 5 lets the service-status lines through; the tap stores every journal line as
  // "level message" for exact comparison.
  HostCheckTest() {
    settings.TraceLevel = 5;
    storage.Open("ORLIX.txt");
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines_.push_back(std::to_string(level) + " " + std::string(message));
    });
  }

  // The check over the simulated source, or over the registry-backed one.
  HostConfigurationCheck& Check(bool windowsRegistry = false) {
    // Created on first use only, so the source chosen then stays for the whole test, whatever
    // later calls pass.
    if (!check_) {
      TimeConfigSource* source = &sim_;
      if (windowsRegistry) {
        registrySource_ = std::make_unique<RegistryBackedSource>(registry_, sim_);
        source = registrySource_.get();
      }
      // The check holds references to the source, journal, settings, store, flag, host and
      // observer, all fixture members that outlive it.
      check_ = std::make_unique<HostConfigurationCheck>(*source, journal, settings, store_,
                                                        newConfiguration_, host_, observer_);
    }
    return *check_;
  }

  // What the entry does at start: the PC is compared with the reference.
  void StartFromReference(int32_t bias, int32_t daylight, const std::string& zoneName) {
    TimeConfiguration reference;
    reference.bias = bias;
    reference.daylight = daylight;
    reference.SetZoneName(zoneName);
    reference_.Set(reference);
    host_.Set(reference);
  }

  // The key is created if it does not exist; an ASSERT failure here only returns from this helper,
  // ending the test through gtest's fatal-failure record.
  void PutSystemValue(std::string_view key, const std::string& name, uint32_t type,
                      const std::vector<uint8_t>& data) {
    std::unique_ptr<RegistryKey> handle;
    ASSERT_EQ(registry_.CreateKey(key, handle), regerr::kSuccess);
    ASSERT_EQ(handle->SetValue(name, type, data), regerr::kSuccess);
  }
  // The result of the deletion is not checked, so removing a value that is already absent is
  // harmless.
  void DeleteSystemValue(std::string_view key, const std::string& name) {
    std::unique_ptr<RegistryKey> handle;
    ASSERT_EQ(registry_.OpenKey(key, true, handle), regerr::kSuccess);
    handle->DeleteValue(name);
  }
  // Reads a value the settings store wrote under its own key, assembling little-endian bytes;
  // nullopt means the key or the value is absent, and shorter data leaves the high bytes zero.
  std::optional<uint32_t> StoredDword(const std::string& name) {
    std::unique_ptr<RegistryKey> key;
    if (registry_.OpenKey(kSettingsKey, false, key) != regerr::kSuccess) return std::nullopt;
    RegistryValue value;
    if (key->QueryValue(name, 4, value) != regerr::kSuccess) return std::nullopt;
    uint32_t number = 0;
    for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
      number |= uint32_t{value.data[i]} << (8 * i);
    return number;
  }

  // Swapping empties the collected lines, so each comparison sees only what was journalled since
  // the last take.
  Lines TakeLines() {
    Lines taken;
    taken.swap(lines_);
    return taken;
  }

  MemoryRegistry registry_;
  ReferenceConfiguration reference_;
  // One flag shared by the store and the check; the store reads and writes it with the settings.
  std::atomic<uint8_t> newConfiguration_{0};
  // Declared after the registry, reference and flag it refers to, since members are constructed in
  // declaration order.
  SettingsStore store_{registry_, journal, settings, reference_, newConfiguration_};
  HostConfiguration host_;
  sim::SimTimeConfigSource sim_;
  std::unique_ptr<RegistryBackedSource> registrySource_;
  test::RecordingHostConfigObserver observer_;
  // Declared last so it is destroyed first, before the sources, host and observer it refers to.
  std::unique_ptr<HostConfigurationCheck> check_;
  Lines lines_;
};

// ---------------------------------------------------------------- zone from the registry

TEST_F(HostCheckTest, RegistryZoneFollowsTheDaylightOption) {
  // The cast stores the two's-complement bytes of -60, which the reader must turn back into a
  // signed bias.
  PutSystemValue(kTimeZoneKey, "ActiveTimeBias", regtype::kDword,
                 Dword(static_cast<uint32_t>(-60)));
  PutSystemValue(kTimeZoneKey, "StandardName", regtype::kSz, Text("Romance Standard Time"));
  PutSystemValue(kTimeZoneKey, "DaylightName", regtype::kSz, Text("Romance Daylight Time"));
  RegistryTimeConfig registry(registry_);

  // Absent, 0 or any value other than 1 means automatic adjustment.
  const struct {
    std::optional<uint32_t> disableAuto;
    int32_t daylight;
    const char* name;
  } cases[] = {
      {std::nullopt, 1, "Romance Daylight Time"},
      {0u, 1, "Romance Daylight Time"},
      {2u, 1, "Romance Daylight Time"},
      {1u, 0, "Romance Standard Time"},
  };
  // Each case writes or deletes the option, so nothing is left over from the previous case.
  for (const auto& c : cases) {
    if (c.disableAuto) {
      PutSystemValue(kTimeZoneKey, "DisableAutoDaylightTimeSet", regtype::kDword,
                     Dword(*c.disableAuto));
    } else {
      DeleteSystemValue(kTimeZoneKey, "DisableAutoDaylightTimeSet");
    }
    TimeZoneReading zone;
    // A sentinel, so the check shows a success resets the error to 0.
    uint32_t error = 99;
    ASSERT_TRUE(registry.ReadTimeZone(zone, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(zone.bias, -60);
    EXPECT_EQ(zone.daylight, c.daylight);
    EXPECT_STREQ(zone.zoneName, c.name);
  }
}

TEST_F(HostCheckTest, RegistryZoneNeedsOnlyTheBias) {
  // Without the bias the read fails with kFileNotFound, whether the key is missing or only the
  // bias is.
  RegistryTimeConfig registry(registry_);
  TimeZoneReading zone;
  uint32_t error = 0;
  // No key at all, then a key without the bias: the bias decides.
  EXPECT_FALSE(registry.ReadTimeZone(zone, error));
  EXPECT_EQ(error, static_cast<uint32_t>(regerr::kFileNotFound));
  PutSystemValue(kTimeZoneKey, "StandardName", regtype::kSz, Text("GMT Standard Time"));
  error = 0;
  EXPECT_FALSE(registry.ReadTimeZone(zone, error));
  EXPECT_EQ(error, static_cast<uint32_t>(regerr::kFileNotFound));

  // Bias alone: automatic adjustment, and no daylight name to show.
  PutSystemValue(kTimeZoneKey, "ActiveTimeBias", regtype::kDword, Dword(0));
  ASSERT_TRUE(registry.ReadTimeZone(zone, error));
  EXPECT_EQ(zone.bias, 0);
  EXPECT_EQ(zone.daylight, 1);
  EXPECT_STREQ(zone.zoneName, "");

  // A name longer than 128 bytes is not read; one of 127 characters is.
  PutSystemValue(kTimeZoneKey, "DaylightName", regtype::kSz, Text(std::string(200, 'x')));
  ASSERT_TRUE(registry.ReadTimeZone(zone, error));
  EXPECT_STREQ(zone.zoneName, "");
  PutSystemValue(kTimeZoneKey, "DaylightName", regtype::kSz, Text(std::string(127, 'y')));
  ASSERT_TRUE(registry.ReadTimeZone(zone, error));
  EXPECT_EQ(std::string(zone.zoneName), std::string(127, 'y'));
}

TEST_F(HostCheckTest, RegistryTypeIsTheW32TimeParameter) {
  RegistryTimeConfig registry(registry_);
  // A stale text shows a failed read empties the buffer.
  char type[TimeConfigSource::kTypeSize] = "stale";
  uint32_t error = 0;
  EXPECT_FALSE(registry.ReadTimeServiceType(type, error));
  EXPECT_EQ(error, static_cast<uint32_t>(regerr::kFileNotFound));
  EXPECT_STREQ(type, "");
  PutSystemValue(kW32TimeParametersKey, "Type", regtype::kSz, Text("NT5DS"));
  ASSERT_TRUE(registry.ReadTimeServiceType(type, error));
  EXPECT_EQ(error, 0u);
  EXPECT_STREQ(type, "NT5DS");
}

// ---------------------------------------------------------------- Internet-time state

TEST_F(HostCheckTest, OnlyAStoppedOrStoppingServiceLeavesTheClockToUs) {
  // Only STOPPED and STOP_PENDING give state 0; every other state, an unknown one included, gives
  // 1.
  const struct {
    uint32_t serviceState;
    uint8_t state;
    const char* text;
  } cases[] = {
      {1, 0, "STOPPED"}, {2, 1, "START_PENDING"},    {3, 0, "STOP_PENDING"},
      {4, 1, "RUNNING"}, {5, 1, "CONTINUE_PENDING"}, {6, 1, "PAUSE_PENDING"},
      {7, 1, "PAUSED"},  {42, 1, "Unknown"},
  };
  for (const auto& c : cases) {
    sim_.SetServiceState(c.serviceState);
    // Sentinels, so each output is shown to be written.
    uint8_t state = 9;
    std::string text;
    uint32_t error = 7;
    ASSERT_TRUE(Check().ReadInternetTimeState(state, text, error)) << c.text;
    EXPECT_EQ(state, c.state) << c.text;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(TakeLines(), Lines{std::string("5 W32Time status is ") + c.text});
  }
  // A service that answers settles the state, so the type is never read.
  EXPECT_EQ(sim_.typeReads(), 0);
}

TEST_F(HostCheckTest, UnreachableServiceLeavesTheDecisionToTheType) {
  // With the service unreachable the type decides, matched case-insensitively: NT5DS and NTP give
  // 1, NoSync gives 0, and anything else, including a trailing space, leaves the state
  // undetermined.
  sim_.FailService(Failure::kOpenService, 1060);
  const struct {
    const char* type;
    bool determined;
    uint8_t state;
  } cases[] = {
      {"NT5DS", true, 1},  {"NTP", true, 1},    {"ntp", true, 1},    {"nt5ds", true, 1},
      {"NoSync", true, 0}, {"nosync", true, 0}, {"NOSYNC", true, 0}, {"AllSync", false, 0},
      {"", false, 0},      {"NTP ", false, 0},
  };
  for (const auto& c : cases) {
    sim_.SetServiceType(c.type);
    uint8_t state = 9;
    std::string text;
    uint32_t error = 0;
    EXPECT_EQ(Check().ReadInternetTimeState(state, text, error), c.determined) << c.type;
    if (c.determined) {
      EXPECT_EQ(state, c.state) << c.type;
      EXPECT_EQ(text, c.type);
    } else {
      // The last system error met on the way is the service's.
      EXPECT_EQ(error, 1060u);
    }
  }
  // When the type cannot be read at all, its own error (2) is reported instead of the service's.
  sim_.SetServiceType(std::nullopt, 2);
  uint8_t state = 0;
  std::string text;
  uint32_t error = 0;
  EXPECT_FALSE(Check().ReadInternetTimeState(state, text, error));
  EXPECT_EQ(error, 2u);
}

TEST_F(HostCheckTest, ServiceFailuresAreJournalledOncePerStreak) {
  sim_.SetServiceType("NTP");
  uint8_t state = 0;
  std::string text;
  // Every read here returns true because the type NTP still settles the state after the service
  // fails.
  auto read = [&] { return Check().ReadInternetTimeState(state, text); };

  // Open-manager failure with error 5, journalled at level 2 only on the first of two reads.
  sim_.FailService(Failure::kOpenManager, 5);
  EXPECT_TRUE(read());
  EXPECT_TRUE(read());
  EXPECT_EQ(TakeLines(), Lines{"2 Can't open Service Manager cause '5'"});

  // Another step failing is another kind of failure.
  sim_.FailService(Failure::kOpenService, 1060);
  EXPECT_TRUE(read());
  EXPECT_TRUE(read());
  sim_.FailService(Failure::kQueryStatus, 6);
  EXPECT_TRUE(read());
  EXPECT_EQ(TakeLines(), (Lines{"2 Can't get Service status of w32time cause '1060'",
                                "2 Can't get Service status cause '6'"}));

  // An answer re-arms them.
  sim_.SetServiceState(servicestate::kRunning);
  EXPECT_TRUE(read());
  // The same failure as before the answer is journalled again, because the answer ended the
  // streak.
  sim_.FailService(Failure::kQueryStatus, 6);
  EXPECT_TRUE(read());
  EXPECT_EQ(TakeLines(),
            (Lines{"5 W32Time status is RUNNING", "2 Can't get Service status cause '6'"}));

  // An unknown type, likewise, until the state is determined again.
  sim_.SetServiceType("AllSync");
  EXPECT_FALSE(read());
  EXPECT_FALSE(read());
  EXPECT_EQ(TakeLines(), Lines{"2 Unknown NTP Type 'AllSync'"});
  sim_.SetServiceType("NoSync");
  EXPECT_TRUE(read());
  EXPECT_EQ(state, 0);
  sim_.SetServiceType("AllSync");
  EXPECT_FALSE(read());
  EXPECT_EQ(TakeLines(), Lines{"2 Unknown NTP Type 'AllSync'"});
}

TEST_F(HostCheckTest, W32TimeCheckOffLooksAtNothing) {
  // With the W32Time check off, the state is 0 and the text empty, and neither the service nor the
  // type is touched.
  settings.W32Time = 0;
  sim_.SetServiceState(servicestate::kRunning);
  sim_.SetServiceType("NTP");
  uint8_t state = 9;
  std::string text = "stale";
  ASSERT_TRUE(Check().ReadInternetTimeState(state, text));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(sim_.serviceQueries(), 0);
  EXPECT_EQ(sim_.typeReads(), 0);
  EXPECT_TRUE(TakeLines().empty());
}

// ---------------------------------------------------------------- the check

TEST_F(HostCheckTest, FirstCheckOnAnUnchangedPcReportsOnlyTheInternetTimeState) {
  // Zone unchanged, and the simulated service reports STOPPED without being set, so the first
  // check journals the status at level 5 and the Internet-time text at level 2, and writes nothing
  // to the settings.
  StartFromReference(-60, 0, "W. Europe Standard Time");
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), (Lines{"5 W32Time status is STOPPED",
                                "2 No synchronization with an Internet time server."}));
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});
  EXPECT_EQ(host_.internetTimeState, 0);
  EXPECT_EQ(newConfiguration_, 0);
  EXPECT_FALSE(StoredDword("NewConfiguration"));  // nothing written

  // Nothing changes, nothing is said but the service's state at level 5.
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), Lines{"5 W32Time status is STOPPED"});
  EXPECT_TRUE(observer_.Take().empty());
}

TEST_F(HostCheckTest, ChangedZoneIsRecordedAsANewConfiguration) {
  // Level 3 hides the level-5 status line, leaving the configuration line and the Internet-time
  // text.
  settings.TraceLevel = 3;
  StartFromReference(-60, 1, "Romance Daylight Time");
  sim_.SetZone(300, 0, "Eastern Standard Time");
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), (Lines{"3 The Host Configuration is UTC - 05:00 (Eastern Standard Time) "
                                "Don't adjust clock for daylight saving changes",
                                "2 No synchronization with an Internet time server."}));
  EXPECT_EQ(observer_.Take(), (Messages{"0x1405", "0x1404", "0x1405"}));
  EXPECT_EQ(newConfiguration_, 1);
  EXPECT_EQ(StoredDword("NewConfiguration"), 1u);
  // The reference is what the user confirmed; it is written back unchanged.
  EXPECT_EQ(StoredDword("Bias"), static_cast<uint32_t>(-60));
  EXPECT_EQ(StoredDword("Daylight"), 1u);
  // The host takes bias and daylight; the name is the dialog's business.
  const TimeConfiguration host = host_.Get();
  EXPECT_EQ(host.bias, 300);
  EXPECT_EQ(host.daylight, 0);
  // The host keeps the reference's zone name while taking the new bias and daylight option.
  EXPECT_STREQ(host.zoneName, "Romance Daylight Time");

  // A name alone is no change of configuration.
  sim_.SetZone(300, 0, "US Eastern Standard Time");
  Check().CheckHostConfiguration();
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_TRUE(observer_.Take().empty());

  // Neither is the daylight option alone missed.
  sim_.SetZone(300, 1, "Eastern Daylight Time");
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), Lines{"3 The Host Configuration is UTC - 05:00 (Eastern Daylight Time) "
                               "Automatically adjust clock for daylight saving changes"});
  EXPECT_EQ(observer_.Take(), (Messages{"0x1405", "0x1404"}));
}

TEST_F(HostCheckTest, ZoneChangingWhileRunningOnTheWindowsRegistry) {
  // Paris confirmed in winter; the PC then crosses into summer time.
  PutSystemValue(kTimeZoneKey, "ActiveTimeBias", regtype::kDword,
                 Dword(static_cast<uint32_t>(-60)));
  PutSystemValue(kTimeZoneKey, "StandardName", regtype::kSz, Text("Romance Standard Time"));
  PutSystemValue(kTimeZoneKey, "DaylightName", regtype::kSz, Text("Romance Daylight Time"));
  StartFromReference(-60, 1, "Romance Daylight Time");
  // The COM port is written beforehand so the later flag write can be shown to keep other
  // settings.
  settings.COMPort = 4;
  store_.WriteSettings(0);
  sim_.SetServiceState(servicestate::kStopped);

  // Three checks with the registry matching the reference change nothing, yet store the flag as 0.
  for (int second = 0; second < 3; ++second) Check(true).CheckHostConfiguration();
  EXPECT_EQ(newConfiguration_, 0);
  EXPECT_EQ(StoredDword("NewConfiguration"), 0u);
  TakeLines();
  observer_.Take();

  // Bias -120 against the reference -60 is a change; it is journalled with the daylight name since
  // automatic adjustment is on.
  PutSystemValue(kTimeZoneKey, "ActiveTimeBias", regtype::kDword,
                 Dword(static_cast<uint32_t>(-120)));
  Check(true).CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), (Lines{"3 The Host Configuration is UTC + 02:00 (Romance Daylight Time) "
                                "Automatically adjust clock for daylight saving changes",
                                "5 W32Time status is STOPPED"}));
  EXPECT_EQ(observer_.Take(), (Messages{"0x1405", "0x1404"}));
  EXPECT_EQ(newConfiguration_, 1);
  EXPECT_EQ(StoredDword("NewConfiguration"), 1u);
  EXPECT_EQ(StoredDword("COMPort"), 4u);
  EXPECT_EQ(StoredDword("Bias"), static_cast<uint32_t>(-60));
  EXPECT_EQ(host_.Get().bias, -120);
  // The clock keeps being set: the Internet-time state did not move.
  EXPECT_EQ(host_.internetTimeState, 0);

  // The flag survives a restart through the settings.
  Settings restarted;
  ReferenceConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store(registry_, journal, restarted, reference, newConfiguration);
  store.ReadSettings();
  EXPECT_EQ(newConfiguration, 1);
  EXPECT_EQ(reference.Get().bias, -60);

  // Further seconds at the new bias say nothing more.
  Check(true).CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), Lines{"5 W32Time status is STOPPED"});
  EXPECT_TRUE(observer_.Take().empty());
}

TEST_F(HostCheckTest, FailedSettingsWriteStillRecordsTheChange) {
  StartFromReference(0, 0, "UTC");
  sim_.SetZone(-60, 0, "W. Europe Standard Time");
  // Writes to the registry fail, yet the flag in memory and the host configuration still take the
  // change.
  registry_.FailStores(true);
  Check().CheckHostConfiguration();
  EXPECT_EQ(newConfiguration_, 1);
  EXPECT_EQ(host_.Get().bias, -60);
  EXPECT_EQ(observer_.Take(), (Messages{"0x1405", "0x1404", "0x1405"}));
}

TEST_F(HostCheckTest, ZoneReadFailuresAreReportedOncePerStreak) {
  StartFromReference(-60, 0, "W. Europe Standard Time");
  sim_.SetServiceState(servicestate::kStopped);
  Check().CheckHostConfiguration();
  TakeLines();
  observer_.Take();
  settings.TraceLevel = 3;

  // A zone read failing with 5 is journalled once for two checks and leaves the host's bias as it
  // was.
  sim_.FailZone(5);
  Check().CheckHostConfiguration();
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(),
            Lines{"2 TimeZone configuration can't be retrieved from the PC registry (errno 5)."});
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});
  EXPECT_EQ(host_.Get().bias, -60);  // unchanged
  EXPECT_EQ(newConfiguration_, 0);

  // A success in between re-arms the report; the same zone says nothing.
  sim_.FailZone(0);
  Check().CheckHostConfiguration();
  EXPECT_TRUE(TakeLines().empty());
  sim_.FailZone(2);
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(),
            Lines{"2 TimeZone configuration can't be retrieved from the PC registry (errno 2)."});
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});
  EXPECT_EQ(host_.internetTimeState, 0);  // the other half goes on
}

TEST_F(HostCheckTest, InternetTimeFailuresStopTheClockAndAreReportedOncePerStreak) {
  StartFromReference(-60, 0, "W. Europe Standard Time");
  settings.TraceLevel = 3;
  sim_.SetServiceState(servicestate::kStopped);
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, 0);
  TakeLines();
  observer_.Take();

  // The service vanishes and W32Time keeps no usable type.
  sim_.FailService(Failure::kOpenService, 1060);
  sim_.SetServiceType(std::nullopt, 2);
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, -1);
  Check().CheckHostConfiguration();
  EXPECT_EQ(TakeLines(), (Lines{"2 Can't get Service status of w32time cause '1060'",
                                "2 Internet Time Server configuration can't be retrieved from the "
                                "Windows registry (errno 2)."}));
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});

  // Every failing call holds the state at -1, even after someone reset it.
  host_.internetTimeState = 0;
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, -1);
  EXPECT_TRUE(TakeLines().empty());

  // The type now says NTP: determined again, Windows synchronises.
  sim_.SetServiceType("NTP");
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, 1);
  EXPECT_EQ(TakeLines(), Lines{"2 Automatic synchronization. ORLIX for m410 is disabled"});
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});

  // An unknown type is a failure again, with its own line and a new report.
  sim_.SetServiceType("AllSync");
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, -1);
  EXPECT_EQ(TakeLines(), (Lines{"2 Unknown NTP Type 'AllSync'",
                                "2 Internet Time Server configuration can't be retrieved from the "
                                "Windows registry (errno 1060)."}));
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});
}

TEST_F(HostCheckTest, SwitchingTheW32TimeCheck) {
  StartFromReference(-60, 0, "W. Europe Standard Time");
  sim_.SetServiceState(servicestate::kRunning);
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, 1);
  EXPECT_EQ(TakeLines(), (Lines{"5 W32Time status is RUNNING",
                                "2 Automatic synchronization. ORLIX for m410 is disabled"}));

  // The command switches it off and makes the state undetermined.
  settings.W32Time = 0;
  host_.internetTimeState = -1;
  const int queries = sim_.serviceQueries();
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, 0);
  EXPECT_EQ(sim_.serviceQueries(), queries);
  EXPECT_EQ(TakeLines(), Lines{"2 No synchronization with an Internet time server."});

  // Switched back on, the service is queried again and the state goes from -1 to 1, journalled and
  // notified.
  settings.W32Time = 1;
  host_.internetTimeState = -1;
  observer_.Take();
  Check().CheckHostConfiguration();
  EXPECT_EQ(host_.internetTimeState, 1);
  EXPECT_EQ(TakeLines(), (Lines{"5 W32Time status is RUNNING",
                                "2 Automatic synchronization. ORLIX for m410 is disabled"}));
  EXPECT_EQ(observer_.Take(), Messages{"0x1405"});
}

TEST_F(HostCheckTest, ReadersOnOtherThreadsSeeWholeValues) {
  StartFromReference(-60, 0, "W. Europe Standard Time");
  std::atomic<bool> stop{false};
  // A reader on another thread must see each host snapshot as one of the two pairs the loop
  // alternates, never bias from one and daylight from the other, and a state within -1 to 1.
  std::thread reader([&] {
    while (!stop) {
      const TimeConfiguration seen = host_.Get();
      ASSERT_TRUE((seen.bias == -60 && seen.daylight == 0) ||
                  (seen.bias == -120 && seen.daylight == 1));
      const int state = host_.internetTimeState;
      ASSERT_TRUE(state >= -1 && state <= 1);
    }
  });
  // Odd seconds move to -120 with daylight and a running service, even ones to -60 without
  // daylight and a failing service manager, so both the configuration and the state change on
  // every check.
  for (int second = 0; second < 200; ++second) {
    if (second % 2) {
      sim_.SetZone(-120, 1, "Romance Daylight Time");
      sim_.SetServiceState(servicestate::kRunning);
    } else {
      sim_.SetZone(-60, 0, "W. Europe Standard Time");
      sim_.FailService(Failure::kOpenManager, 5);
    }
    Check().CheckHostConfiguration();
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace orlix
