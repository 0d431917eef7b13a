#include "platform/win32/time_config_source_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/hostconfig/host_configuration.h"
#include "platform/sim/virtual_clock.h"
#include "platform/win32/registry_win32.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

class Win32TimeConfigTest : public ::testing::Test, protected test::JournalRig<> {
 protected:
  Win32TimeConfigTest() { storage.Open("ORLIX.txt"); }

  Win32Registry registry_;
  SharedTimeConfiguration reference_;
  std::atomic<uint8_t> newConfiguration_{0};
  SettingsStore store_{registry_, journal, settings, reference_, newConfiguration_};
  Win32TimeConfigSource source_{registry_};
};

// The machine's own zone, as the system's time functions report it: the
// registry's active bias is the same number.
TEST_F(Win32TimeConfigTest, ZoneMatchesTheSystemsTimeZoneInformation) {
  TimeZoneReading zone;
  uint32_t error = 0;
  if (!source_.ReadTimeZone(zone, error)) {
    // Without the right to open the key with full access it counts as
    // unreadable, with the registry's own error.
    EXPECT_NE(error, 0u);
    GTEST_SKIP() << "time-zone key unreadable, error " << error;
  }
  TIME_ZONE_INFORMATION info{};
  const DWORD kind = GetTimeZoneInformation(&info);
  ASSERT_NE(kind, TIME_ZONE_ID_INVALID);
  LONG active = info.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) active += info.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) active += info.StandardBias;
  EXPECT_EQ(zone.bias, active);
  EXPECT_TRUE(zone.daylight == 0 || zone.daylight == 1);
  std::printf("zone: %s %s (%s)\n", FormatUtcOffset(zone.bias).c_str(), zone.zoneName,
              DaylightText(zone.daylight));
}

// Whether or not the machine has a w32Time service, the query answers or
// names the step that failed with the system's error.
TEST_F(Win32TimeConfigTest, ServiceQueryAnswersOrNamesTheFailedStep) {
  const TimeServiceStatus status = source_.QueryTimeService();
  if (status.failure == TimeServiceStatus::Failure::kNone) {
    EXPECT_GE(status.state, servicestate::kStopped);
    EXPECT_LE(status.state, servicestate::kPaused);
    std::printf("w32Time: %s\n", ServiceStateName(status.state));
  } else {
    EXPECT_NE(status.error, 0u);
    if (status.failure == TimeServiceStatus::Failure::kOpenService) {
      EXPECT_EQ(status.error, static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
    }
    std::printf("w32Time: step %d failed, error %u\n", static_cast<int>(status.failure),
                static_cast<unsigned>(status.error));
  }
}

// One value under HKEY_LOCAL_MACHINE set for a test and put back as it was
// afterwards (removed, with its key when the key was new). The test
// programs run in a private Wine prefix, but others share it after them.
class ScopedMachineValue {
 public:
  ScopedMachineValue(const char* keyPath, const char* name, DWORD type, const void* data,
                     DWORD size)
      : keyPath_(keyPath), name_(name) {
    DWORD disposition = 0;
    created_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &key_, &disposition) == ERROR_SUCCESS;
    if (!created_) return;
    newKey_ = disposition == REG_CREATED_NEW_KEY;
    DWORD oldSize = sizeof old_;
    hadValue_ = RegQueryValueExA(key_, name, nullptr, &oldType_, old_, &oldSize) == ERROR_SUCCESS;
    oldSize_ = oldSize;
    written_ =
        RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  }
  static ScopedMachineValue Dword(const char* keyPath, const char* name, DWORD value) {
    return ScopedMachineValue(keyPath, name, REG_DWORD, &value, sizeof value);
  }
  static ScopedMachineValue Text(const char* keyPath, const char* name, const char* value) {
    return ScopedMachineValue(keyPath, name, REG_SZ, value,
                              static_cast<DWORD>(std::strlen(value) + 1));
  }
  ScopedMachineValue(const ScopedMachineValue&) = delete;
  ScopedMachineValue& operator=(const ScopedMachineValue&) = delete;
  ~ScopedMachineValue() {
    if (!created_) return;
    if (hadValue_) {
      RegSetValueExA(key_, name_, 0, oldType_, old_, oldSize_);
    } else {
      RegDeleteValueA(key_, name_);
    }
    RegCloseKey(key_);
    if (newKey_) RegDeleteTreeA(HKEY_LOCAL_MACHINE, keyPath_);
  }
  bool written() const { return written_; }

 private:
  const char* keyPath_;
  const char* name_;
  HKEY key_ = nullptr;
  bool created_ = false;
  bool newKey_ = false;
  bool written_ = false;
  bool hadValue_ = false;
  DWORD oldType_ = 0;
  BYTE old_[512] = {};
  DWORD oldSize_ = 0;
};

constexpr const char* kZoneKeyPath = "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation";
constexpr const char* kTimeServiceKeyPath = "SYSTEM\\CurrentControlSet\\Services\\W32Time";
constexpr const char* kTimeParametersKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters";

// The whole check on the prefix's registry, with the zone and the time
// service's type preset: what it reads is what was written there. Wine has
// no w32Time service, so the type decides the Internet-time state.
TEST_F(Win32TimeConfigTest, CheckRunsOnTheRealSystem) {
  const TimeServiceStatus service = source_.QueryTimeService();
  ASSERT_EQ(service.failure, TimeServiceStatus::Failure::kOpenService)
      << "a w32Time service in the Wine prefix: the type would not be read";
  ASSERT_EQ(service.error, static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
  // The time service's own key is new in Wine's prefix, and goes again.
  const bool hadTimeServiceKey = [] {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTimeServiceKeyPath, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }();

  settings.TraceLevel = 3;
  std::vector<std::string> lines;
  journal.SetTap([&lines](unsigned level, std::string_view message) {
    lines.push_back(std::to_string(level) + " " + std::string(message));
  });
  const struct {
    DWORD disableAutoDaylight;
    const char* type;
    int32_t daylight;
    const char* zoneName;
    int state;
    std::vector<std::string> lines;
  } cases[] = {
      {1,
       "NTP",
       0,
       "Arabian Standard Time",
       1,
       {"2 Can't get Service status of w32time cause '1060'",
        "2 Automatic synchronization. ORLIX for m410 is disabled"}},
      {0,
       "NoSync",
       1,
       "Arabian Daylight Time",
       0,
       {"2 Can't get Service status of w32time cause '1060'",
        "2 No synchronization with an Internet time server."}},
      {1,
       "nt5ds",
       0,
       "Arabian Standard Time",
       1,
       {"2 Can't get Service status of w32time cause '1060'",
        "2 Automatic synchronization. ORLIX for m410 is disabled"}},
      {1,
       "AllSync",
       0,
       "Arabian Standard Time",
       -1,
       {"2 Can't get Service status of w32time cause '1060'", "2 Unknown NTP Type 'AllSync'",
        "2 Internet Time Server configuration can't be retrieved from the Windows registry "
        "(errno 1060)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    {
      const ScopedMachineValue bias =
          ScopedMachineValue::Dword(kZoneKeyPath, "ActiveTimeBias", static_cast<DWORD>(-240));
      const ScopedMachineValue disable = ScopedMachineValue::Dword(
          kZoneKeyPath, "DisableAutoDaylightTimeSet", c.disableAutoDaylight);
      const ScopedMachineValue standard =
          ScopedMachineValue::Text(kZoneKeyPath, "StandardName", "Arabian Standard Time");
      const ScopedMachineValue daylight =
          ScopedMachineValue::Text(kZoneKeyPath, "DaylightName", "Arabian Daylight Time");
      const ScopedMachineValue type =
          ScopedMachineValue::Text(kTimeParametersKeyPath, "Type", c.type);
      ASSERT_TRUE(bias.written() && disable.written() && standard.written() && daylight.written() &&
                  type.written());

      HostConfiguration host;
      NoHostConfigObserver observer;
      HostConfigurationCheck check(source_, journal, settings, store_, newConfiguration_, host,
                                   observer);
      TimeZoneReading zone;
      ASSERT_TRUE(check.ReadTimeZone(zone));
      EXPECT_EQ(zone.bias, -240);
      EXPECT_EQ(zone.daylight, c.daylight);
      EXPECT_STREQ(zone.zoneName, c.zoneName);
      // Start from that zone, so that the check writes no settings.
      host.Update([&zone](TimeConfiguration& value) {
        value.bias = zone.bias;
        value.daylight = zone.daylight;
      });
      lines.clear();
      check.CheckHostConfiguration();
      check.CheckHostConfiguration();
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(host.internetTimeState, c.state);
      EXPECT_EQ(newConfiguration_, 0);
    }
    if (!hadTimeServiceKey) RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTimeServiceKeyPath);
  }
  std::printf("journal:\n%s", storage.files["ORLIX.txt"].c_str());
}

}  // namespace
}  // namespace orlix
