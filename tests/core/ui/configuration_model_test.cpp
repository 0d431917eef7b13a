/*
 * Tests ConfigurationModel, which on each Tick asks HostConfigurationCheck for the zone and the
 * Internet-time state and turns them into dialog texts, colours and the state of OK. The fixture
 * builds a memory registry, a settings store, a simulated time-configuration source and a
 * recording observer, wires them into the check, and puts the model over the check. Members are
 * built in declaration order, each from those above it. The source starts at bias -60 with
 * daylight and a stopped service, and tests change or fail it between ticks and collect journal
 * lines with TakeLines.
 */
#include "core/ui/configuration_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

class ConfigurationModelTest : public ::testing::Test, protected test::JournalRig<> {
 protected:
  ConfigurationModelTest() {
    // The tap is installed before any test body runs, so lines from the first tick are caught.
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines_.push_back(std::to_string(level) + " " + std::string(message));
    });
    sim_.SetZone(-60, 1, "Romance Standard Time");
    sim_.SetServiceState(servicestate::kStopped);
  }

  Lines TakeLines() {
    // Swapping leaves lines_ empty, so each check sees only the lines journalled since the
    // previous take.
    Lines taken;
    taken.swap(lines_);
    return taken;
  }

  MemoryRegistry registry_;
  ReferenceConfiguration reference_;
  std::atomic<uint8_t> newConfiguration_{0};
  SettingsStore store_{registry_, journal, settings, reference_, newConfiguration_};
  HostConfiguration host_;
  sim::SimTimeConfigSource sim_;
  test::RecordingHostConfigObserver observer_;
  // The check keeps the source, journal, settings, store, flag, host configuration and observer,
  // all declared above it and so built first.
  HostConfigurationCheck check_{sim_,  journal,  settings, store_, newConfiguration_,
                                host_, observer_};
  ConfigurationModel model_{check_, settings, journal};
  Lines lines_;
};

TEST_F(ConfigurationModelTest, NothingIsKnownBeforeTheFirstTick) {
  // Before any tick OK is off and the value fields are red. zoneReads being 0 shows that building
  // the model reads nothing.
  EXPECT_FALSE(model_.OkEnabled());
  EXPECT_EQ(model_.ColourOf(configdlg::kZoneValue), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kDaylightValue), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeValue), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeWarning), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kTimeConfigurationGroup), kNavyText);
  EXPECT_EQ(model_.ColourOf(configdlg::kExplanation), std::nullopt);
  EXPECT_EQ(sim_.zoneReads(), 0);
}

TEST_F(ConfigurationModelTest, FirstTickFillsTheFieldsAndEnablesOk) {
  const auto update = model_.Tick();
  // The shown offset is the bias with its sign turned: -60 minutes gives UTC + 01:00, and the bias
  // of 300 below gives UTC - 05:00.
  EXPECT_EQ(update.zoneText, "UTC + 01:00");
  EXPECT_EQ(update.daylightText, "Automatically adjust clock for daylight saving changes");
  EXPECT_EQ(update.internetTimeText, "No synchronization with an Internet time server.");
  EXPECT_TRUE(update.okEnabled);
  EXPECT_EQ(TakeLines(), Lines{"2 No synchronization with an Internet time server."});
  EXPECT_EQ(model_.ColourOf(configdlg::kZoneValue), std::nullopt);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeValue), kNavyText);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeWarning), kNavyText);

  // Nothing changed: no text is rewritten, nothing is journalled.
  const auto quiet = model_.Tick();
  EXPECT_FALSE(quiet.zoneText || quiet.daylightText || quiet.internetTimeText);
  EXPECT_TRUE(quiet.okEnabled);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(ConfigurationModelTest, ZoneAndServiceChangesShowAtTheNextTick) {
  model_.Tick();
  TakeLines();
  sim_.SetZone(300, 0, "Eastern Standard Time");
  auto update = model_.Tick();
  EXPECT_EQ(update.zoneText, "UTC - 05:00");
  EXPECT_EQ(update.daylightText, "Don't adjust clock for daylight saving changes");
  EXPECT_FALSE(update.internetTimeText);
  EXPECT_TRUE(TakeLines().empty());  // a zone change is not journalled here

  sim_.SetServiceState(servicestate::kRunning);
  update = model_.Tick();
  EXPECT_EQ(update.internetTimeText, "Automatic synchronization. ORLIX for m410 is disabled");
  EXPECT_EQ(TakeLines(), Lines{"2 Automatic synchronization. ORLIX for m410 is disabled"});
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeValue), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeWarning), kRedText);
  EXPECT_TRUE(update.okEnabled);
}

TEST_F(ConfigurationModelTest, FailedReadsDisableOkUntilALaterTickSucceeds) {
  model_.Tick();
  TakeLines();
  // After a successful tick, a failing zone read turns OK off and blanks the daylight text.
  sim_.FailZone(2);
  auto update = model_.Tick();
  EXPECT_EQ(update.zoneText, "Read TimeZone configuration failed");
  EXPECT_EQ(update.daylightText, "");
  // The zone failure also forgets the Internet-time state, so its line
  // comes again.
  EXPECT_EQ(update.internetTimeText, "No synchronization with an Internet time server.");
  EXPECT_FALSE(update.okEnabled);
  EXPECT_EQ(model_.ColourOf(configdlg::kZoneValue), kRedText);
  TakeLines();

  sim_.FailZone(0);
  sim_.FailService(Failure::kOpenService, 1060);  // no type to fall back on
  // Each failing tick journals the failure again, while an unchanged success is journalled only
  // once.
  for (int tick = 0; tick < 2; ++tick) {
    update = model_.Tick();
    EXPECT_EQ(update.internetTimeText, "Read Internet Time Server configuration failed.");
    EXPECT_FALSE(update.okEnabled);
  }
  const Lines lines = TakeLines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "2 Read Internet Time Server configuration failed."),
      2);  // every tick
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeValue), kRedText);

  sim_.SetServiceState(servicestate::kStopped);
  update = model_.Tick();
  EXPECT_TRUE(update.okEnabled);
}

TEST_F(ConfigurationModelTest, IgnoredServiceCountsAsKnownSoOkCanBePressed) {
  // With W32Time 0 the service is never queried and the model's state stays 0. The notice is still
  // journalled on every tick, and OK stays enabled.
  settings.W32Time = 0;
  sim_.SetServiceState(servicestate::kRunning);
  for (int tick = 0; tick < 3; ++tick) {
    const auto update = model_.Tick();
    EXPECT_EQ(update.internetTimeText, "User requires to ignore the W32Time service status");
    EXPECT_TRUE(update.okEnabled);
  }
  EXPECT_EQ(TakeLines(), Lines(3, "2 User requires to ignore the W32Time service status"));
  EXPECT_EQ(sim_.serviceQueries(), 0);
  EXPECT_EQ(model_.dialogInternetTimeState, 0);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeValue), kRedText);
  EXPECT_EQ(model_.ColourOf(configdlg::kInternetTimeWarning), kNavyText);
}

TEST_F(ConfigurationModelTest, OkStoresWhatTheLastSuccessfulTickShowed) {
  TimeConfiguration before;
  before.bias = 0;
  before.daylight = 0;
  before.SetZoneName(std::string("GMT Standard Time"));
  host_.Set(before);
  host_.internetTimeState = 1;

  // StoreInto copies the zone from the last tick, not the source's current zone, and leaves
  // host_'s internetTimeState as it was.
  model_.Tick();
  sim_.SetZone(-120, 0, "E. Europe Standard Time");  // changed after the tick
  model_.StoreInto(host_);
  const TimeConfiguration stored = host_.Get();
  EXPECT_EQ(stored.bias, -60);
  EXPECT_EQ(stored.daylight, 1);
  EXPECT_STREQ(stored.zoneName, "Romance Standard Time");
  EXPECT_EQ(host_.internetTimeState.load(), 1);  // not copied
}

}  // namespace
}  // namespace orlix
