// The status window's content as data: icons, enabling, colours, the
// satellite list's rebuild rule, the lamp, the time-configuration lines, the
// update queue and the confirmation's once-a-second reading.
#include "core/ui/status_model.h"
#include "core/app/engine_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/status_queue.h"
#include "platform/sim/simulation.h"

namespace orlix {
namespace {

using namespace control;

// Builds a context with a fixed bias of -60 and no daylight saving; the opening test reads these
// back as "UTC + 01:00 - Don't adjust clock for daylight saving changes", so -60 shows as one hour
// ahead of UTC.
StatusContext Context(int gnssState, int internetTimeState, bool fix3D = false) {
  StatusContext context;
  context.gnssState = gnssState;
  context.internetTimeState = internetTimeState;
  context.fix3D = fix3D;
  context.bias = -60;
  context.daylight = 0;
  return context;
}

// Builds texts with `satellites` lines that alternate: an even index gives a used satellite with a
// leading space and level 41.00, an odd one a bracketed name with "-.--". For 4 this gives "
// G10\t41.00", "(G11)\t-.--", " G12\t41.00", "(G13)\t-.--".
GnssTexts Texts(int satellites) {
  GnssTexts texts;
  texts.utcText = "2026/01/04 01:12:00";
  // The literal is split after the escape because a hex escape takes every hex digit that follows
  // it; written as one literal, the digits after it would become part of the escape.
  texts.latitudeText =
      "48\xB0"
      "51'24\" N";
  for (int i = 0; i < satellites; ++i)
    texts.satLines[static_cast<size_t>(i)] =
        (i % 2 ? "(G" : " G") + std::to_string(10 + i) + (i % 2 ? ")\t-.--" : "\t41.00");
  texts.satLineCount = satellites;
  return texts;
}

// Any non-zero Internet time state, 1 or -1, gives the Internet time icon whatever the GNSS state.
// With state 0, GNSS 0 is the no-receiver icon, 1 is synchronized, and 2, 3 and the unknown 7 all
// fall to waiting.
TEST(StatusModel, CurrentStatusIconFollowsInternetTimeThenTheState) {
  const struct {
    int gnss, internet, icon;
  } cases[] = {{0, 0, kIconNoGnss},        {1, 0, kIconSynchronized}, {2, 0, kIconWaiting},
               {3, 0, kIconWaiting},       {1, 1, kIconInternetTime}, {0, -1, kIconInternetTime},
               {3, -1, kIconInternetTime}, {7, 0, kIconWaiting}};
  for (const auto& c : cases)
    EXPECT_EQ(StatusWindowModel::CurrentStatusIcon(c.gnss, c.internet), c.icon)
        << c.gnss << " " << c.internet;
}

// The cases show two ways to enabled values: a fix, even with GNSS state 0 and Internet time 1, or
// a non-zero GNSS state while the Internet time state is 0. Without a fix, state 0 or any non-zero
// Internet time greys them.
TEST(StatusModel, ValuesEnabledNeedsAFixOrNobodyElseKeepingTheClock) {
  const struct {
    int gnss, internet;
    bool fix, enabled;
  } cases[] = {{0, 0, false, false}, {1, 0, false, true},   {3, 0, false, true},
               {1, 1, false, false}, {1, -1, false, false}, {0, 1, true, true}};
  for (const auto& c : cases)
    EXPECT_EQ(StatusWindowModel::ValuesEnabled(Context(c.gnss, c.internet, c.fix)), c.enabled);
}

TEST(StatusModel, OpeningWithoutReceiverShowsRedIconGreyedPartNoLamp) {
  StatusWindowModel model;
  // GNSS state 0, opened at 100 ms: the link text is passed, yet the checks below find the feature
  // line empty.
  model.Initialise(GnssTexts{}, Context(0, 0), 100, "Baud Rate: 57600 - Receiving NMEA messages");
  EXPECT_EQ(model.statusIcon(), kIconNoGnss);
  EXPECT_EQ(model.ColourOf(kStatusIcon), Colour::kRed);
  for (int id : {kGnssGroup, kSatelliteGroup, kDateTimeGroup, kFeatureGroup, kSatelliteList,
                 kLatitude, kUtc, kLastUpdate, kLastUpdateLabel})
    EXPECT_FALSE(model.Control(id).enabled) << id;
  EXPECT_FALSE(model.Control(kLamp).visible);
  EXPECT_FALSE(model.lampBlinking());
  EXPECT_EQ(model.Control(kLastUpdate).text, "");
  EXPECT_EQ(model.Control(kFeature).text, "");  // only an active link shows its speed
  EXPECT_FALSE(model.Control(kConfirmButton).visible);
  EXPECT_EQ(model.ColourOf(kDateTimeGroup), Colour::kGrey);
  EXPECT_EQ(model.Control(kTimeZone).text,
            "UTC + 01:00 - Don't adjust clock for daylight saving changes");
  EXPECT_EQ(model.Control(kInternetTime).text, "No synchronization with an Internet time server.");
}

TEST(StatusModel, SynchronizedOpeningEnablesValuesStartsTheLampAndBlinks) {
  StatusWindowModel model;
  GnssTexts texts = Texts(4);
  texts.softwareVersionText = "AXN_5.1.9";
  // State 1 with four satellites, opened at 10'000 ms; here the link text does show in the feature
  // line.
  model.Initialise(texts, Context(1, 0), 10'000, "Baud Rate: 38400 - Receiving NMEA messages");
  EXPECT_EQ(model.statusIcon(), kIconSynchronized);
  EXPECT_TRUE(model.Control(kUtc).enabled);
  EXPECT_TRUE(model.Control(kGnssGroup).enabled);
  EXPECT_EQ(model.Control(kUtc).text, "2026/01/04 01:12:00");
  EXPECT_EQ(model.Control(kFeature).text, "Baud Rate: 38400 - Receiving NMEA messages");
  EXPECT_EQ(model.ColourOf(kDateTimeGroup), Colour::kNavy);
  EXPECT_TRUE(model.Control(kLamp).visible);
  // BlinkLamp toggles between two colours: the first and second calls differ, and the third
  // returns to the first.
  const Colour first = model.BlinkLamp();
  const Colour second = model.BlinkLamp();
  EXPECT_NE(first, second);
  EXPECT_EQ(model.BlinkLamp(), first);
  // The list box keeps its lines sorted: used satellites (a space) first.
  ASSERT_EQ(model.satelliteList().size(), 4u);
  // Sorting puts " G10" and " G12" before "(G11)" and "(G13)", since a space sorts before an
  // opening bracket, so the fourth line is "(G13)".
  EXPECT_EQ(model.satelliteList()[0], " G10\t41.00");
  EXPECT_EQ(model.satelliteList()[3], "(G13)\t-.--");
  EXPECT_DOUBLE_EQ(SatelliteLevel(model.satelliteList()[0]), 41.0);
  EXPECT_EQ(SatelliteLevel(model.satelliteList()[3]), -1);
  EXPECT_EQ(SatelliteName(model.satelliteList()[3]), "(G13)");
}

// The text before the firmware version is the front end's (the Windows
// program reads it from its string table).
TEST(StatusModel, FirmwareLineUsesTheGivenPrefix) {
  for (const char* prefix : {"Firmware: ", "Micrologiciel : "}) {
    StatusWindowModel model;
    // "Firmware: " is never set explicitly, so its pass checks the model's default prefix; the
    // other pass sets its own.
    if (std::string(prefix) != "Firmware: ") model.SetFirmwarePrefix(prefix);
    GnssTexts texts = Texts(1);
    texts.softwareVersionText = "AXN_5.1.9";
    model.Initialise(texts, Context(1, 0), 10'000, "");
    // The firmware line appears once the display is enabled at 11'000 ms; Initialise was given an
    // empty link text.
    model.EnableGnssDisplay(true, texts, Context(1, 0), 11'000);
    EXPECT_EQ(model.Control(kFeature).text, std::string(prefix) + "AXN_5.1.9");
  }
}

TEST(StatusModel, SatelliteListIsRebuiltAtMostEveryFiveSeconds) {
  StatusWindowModel model;
  model.Initialise(GnssTexts{}, Context(1, 0), 6'000, "");
  // 20'000 ms is 14'000 ms after the opening at 6'000, and the count moves from 0 to 3, so the
  // list is rebuilt.
  model.OnGnssUpdate(Texts(3), Context(1, 0), 20'000);
  EXPECT_EQ(model.satelliteList().size(), 3u);
  // A second change within 5000 ms is not shown ...
  model.OnGnssUpdate(Texts(5), Context(1, 0), 24'000);
  // Only 4000 ms after the rebuild at 20'000, the five lines are not taken.
  EXPECT_EQ(model.satelliteList().size(), 3u);
  // ... nor later while the count stays the same ...
  model.OnGnssUpdate(Texts(5), Context(1, 0), 40'000);
  EXPECT_EQ(model.satelliteList().size(), 3u);
  // ... until the count changes again, or a rebuild is forced.
  model.ForceSatelliteListRebuild();
  // The forced rebuild takes effect at the next update, 1000 ms later, with the count still 5.
  model.OnGnssUpdate(Texts(5), Context(1, 0), 41'000);
  EXPECT_EQ(model.satelliteList().size(), 5u);
}

TEST(StatusModel, InternetTimeGreysTheValuesAndTurnsTheLineRed) {
  StatusWindowModel model;
  // Internet time state 1 from the opening: the icon, the greyed values and the red line all
  // follow from it, even with GNSS synchronized.
  model.Initialise(Texts(2), Context(1, 1), 10'000, "");
  EXPECT_EQ(model.statusIcon(), kIconInternetTime);
  EXPECT_FALSE(model.Control(kUtc).enabled);
  EXPECT_EQ(model.ColourOf(kInternetTime), Colour::kRed);
  EXPECT_EQ(model.Control(kInternetTime).text,
            "Automatic synchronization. ORLIX for m410 is disabled");
  StatusContext ignored = Context(1, 0);
  // w32Time 0 with Internet time 0 replaces the red warning with the ignore line in the default
  // colour.
  ignored.w32Time = 0;
  model.ShowTimeConfiguration(ignored);
  EXPECT_EQ(model.Control(kInternetTime).text,
            "User requires to ignore the W32Time service status");
  EXPECT_EQ(model.ColourOf(kInternetTime), Colour::kDefault);
  // The refresh moves the icon once the state allows.
  EXPECT_TRUE(model.RefreshStatusIcon(Texts(2), Context(1, 0), 11'000));
  EXPECT_EQ(model.statusIcon(), kIconSynchronized);
  EXPECT_FALSE(model.RefreshStatusIcon(Texts(2), Context(1, 0), 12'000));
}

TEST(StatusModel, ResetEmptiesTheReceiverPartAndStopsTheLamp) {
  StatusWindowModel model;
  model.Initialise(Texts(3), Context(1, 0, true), 10'000,
                   "Baud Rate: 9600 - Receiving NMEA messages");
  model.ShowLastClockUpdate("2026/01/04 01:12:15 (UTC)");
  model.ResetGnssDisplay(Context(0, 0), 11'000);
  EXPECT_EQ(model.Control(kUtc).text, "");
  EXPECT_EQ(model.Control(kLatitude).text, "");
  EXPECT_TRUE(model.satelliteList().empty());
  EXPECT_FALSE(model.Control(kGnssGroup).enabled);
  EXPECT_FALSE(model.Control(kLamp).visible);
  EXPECT_FALSE(model.lampBlinking());
  EXPECT_EQ(model.Control(kFeature).text, "");
  EXPECT_EQ(model.Control(kLastUpdate).text, "2026/01/04 01:12:15 (UTC)");
  model.ShowFeatureText("Baud Rate: 19200 (checking NMEA messages)", true);
  EXPECT_TRUE(model.Control(kFeature).enabled);
}

TEST(StatusQueue, CarriesSnapshotsOnlyWhileTheWindowIsOpen) {
  sim::SimulationConfig config;
  config.statusQueue = true;
  sim::Simulation simulation(config);
  StatusQueue& queue = EngineTestAccess::statusQueue(simulation.engine);
  int wakeUps = 0;
  queue.SetWakeUp([&] { ++wakeUps; });
  queue.statusWindow().PostGnssUpdate();
  EXPECT_EQ(queue.Pending(), 0u);
  EXPECT_FALSE(queue.statusWindow().Exists());

  queue.SetWindowOpen(true);
  EXPECT_TRUE(queue.statusWindow().Exists());
  {
    // The shared GNSS texts are written under their textLock; the snapshot carried by the next
    // post holds this UTC text, as the model check below shows.
    std::lock_guard<std::mutex> hold(EngineTestAccess::gnss(simulation.engine).textLock);
    EngineTestAccess::gnss(simulation.engine).texts.utcText = "2017/01/01 00:00:05";
  }
  queue.statusWindow().PostGnssUpdate();
  queue.statusWindow().PostGnssUpdate();  // the newest of two data updates stands
  queue.statusWindow().ShowLastClockUpdate("2017/01/01 00:00:06 (UTC)");
  queue.controlWindow().PostRefreshIcon();
  // The two data updates merged into one, plus the clock update line and the icon refresh, make
  // three entries.
  ASSERT_EQ(queue.Pending(), 3u);
  // One wake-up per batch: only the update that found the queue empty.
  EXPECT_EQ(wakeUps, 1);

  StatusWindowModel model;
  // A zero timeout drains what is queued without waiting; Take returns false once the queue is
  // empty.
  StatusUpdate update;
  while (queue.Take(update, std::chrono::milliseconds(0))) ApplyStatusUpdate(model, update);
  EXPECT_EQ(model.Control(kUtc).text, "2017/01/01 00:00:05");
  EXPECT_EQ(model.Control(kLastUpdate).text, "2017/01/01 00:00:06 (UTC)");
  // The queue was drained, so this post finds it empty and wakes the reader a second time.
  queue.statusWindow().PostGnssUpdate();
  EXPECT_EQ(wakeUps, 2);
  while (queue.Take(update, std::chrono::milliseconds(0))) ApplyStatusUpdate(model, update);

  // The window's reset empties the shared texts as well.
  std::vector<std::string> lines;
  // Trace level 3 is set before the reset, and with it the reset's journal line reaches the tap.
  EngineTestAccess::settings(simulation.engine).TraceLevel = 3;
  EngineTestAccess::journal(simulation.engine).SetTap([&](unsigned, std::string_view message) {
    lines.emplace_back(message);
  });
  queue.statusWindow().ResetGnssDisplay();
  EXPECT_EQ(EngineTestAccess::gnss(simulation.engine).Snapshot().utcText, "");
  EXPECT_EQ(lines, std::vector<std::string>{"--> Resetting GNSS parameters"});
  queue.SetWindowOpen(false);
  EXPECT_EQ(queue.Pending(), 0u);
}

// The offset line of a running engine reaches the window: the newest of
// several stands, and it is greyed with the receiver part.
TEST(StatusQueue, ClockOffsetLineFromTheRunningEngine) {
  sim::SimulationConfig config;
  config.statusQueue = true;
  sim::Simulation shown(config);
  StatusQueue& queue = EngineTestAccess::statusQueue(shown.engine);
  queue.SetWindowOpen(true);
  shown.RunFor(40 * 1000000);
  StatusWindowModel model;
  StatusUpdate update;
  int offsetUpdates = 0;
  // Every queued update is applied in order, so the offset line left in the model is the newest of
  // those counted.
  while (queue.Take(update, std::chrono::milliseconds(0))) {
    if (update.kind == StatusUpdate::Kind::kClockOffset) ++offsetUpdates;
    ApplyStatusUpdate(model, update);
  }
  EXPECT_GE(offsetUpdates, 1);
  // Set at its first setting, the simulated clock is then exact.
  EXPECT_EQ(model.Control(kClockOffset).text.rfind("+0.000 ms, mean ", 0), 0u)
      << model.Control(kClockOffset).text;
  // Only the fixed pieces of the offset line are checked, its start and " pulses), drift ", not
  // the numbers between them.
  EXPECT_NE(model.Control(kClockOffset).text.find(" pulses), drift "), std::string::npos);
  model.EnableGnssDisplay(false, GnssTexts{}, StatusContext{}, 0);
  EXPECT_FALSE(model.Control(kClockOffset).enabled);
  EXPECT_FALSE(model.Control(kClockOffsetLabel).enabled);
  queue.SetWindowOpen(false);
}

}  // namespace
}  // namespace orlix
