#include "platform/win32/win32_time_config_source.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "core/hostconfig/host_configuration.h"
#include "platform/sim/virtual_clock.h"
#include "platform/win32/win32_registry.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

class Win32TimeConfigTest : public ::testing::Test {
 protected:
  Win32TimeConfigTest() { storage_.Open("ORLIX.txt"); }

  Settings settings_;
  VirtualClock clock_;
  test::MemoryJournalStorage storage_;
  Journal journal_{storage_, clock_, settings_.TraceLevel, settings_.JournalMaxSize};
  Win32Registry registry_;
  SharedTimeConfiguration reference_;
  std::atomic<uint8_t> newConfiguration_{0};
  SettingsStore store_{registry_, journal_, settings_, reference_, newConfiguration_};
  Win32TimeConfigSource source_{store_};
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

// The whole check on the machine's own configuration: whatever the machine
// has, it ends with a state and says so once.
TEST_F(Win32TimeConfigTest, CheckRunsOnTheRealSystem) {
  HostConfiguration host;
  NoHostConfigObserver observer;
  HostConfigurationCheck check(source_, journal_, settings_, store_, newConfiguration_, host,
                               observer);
  // Start from what the PC has now, so that the check writes no settings.
  TimeZoneReading zone;
  if (check.ReadTimeZone(zone)) {
    host.Update([&zone](TimeConfiguration& value) {
      value.bias = zone.bias;
      value.daylight = zone.daylight;
    });
  }
  check.CheckHostConfiguration();
  check.CheckHostConfiguration();
  EXPECT_EQ(newConfiguration_, 0);
  const int state = host.internetTimeState;
  EXPECT_TRUE(state >= -1 && state <= 1);
  std::printf("journal:\n%s", storage_.files["ORLIX.txt"].c_str());
}

}  // namespace
}  // namespace orlix
