/*
 * Checks the GNSS record helpers: the reset that clears receiver state, texts and satellite
 * tables, the satellite table clear, and the update notice to the status window. The reset test
 * logs, through a fake state changer, two hooks and a recording window, the order in which each
 * party is called and what the record holds at each step.
 */
#include "core/gnss/gnss_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gnss/nmea/nmea_rig.h"
#include "support/gnss_fakes.h"

namespace orlix {
namespace {

using test::FakeStateChanger;
using test::FakeStatusWindow;
using test::NmeaRig;

// A window that notes what the record looked like when it was asked to reset.
class RecordingWindow : public FakeStatusWindow {
 public:
  GnssData* gnss = nullptr;
  std::vector<std::string>* log = nullptr;
  // Both pointers must be set before a reset reaches this window; it records the record's UTC text
  // as it stands at that moment.
  void ResetGnssDisplay() override {
    FakeStatusWindow::ResetGnssDisplay();
    log->push_back("resetDisplay texts=" + gnss->Snapshot().utcText);
  }
};

TEST(ResetGnssData, ForgetsTheReceiverInOrder) {
  NmeaRig rig;
  std::vector<std::string> log;
  FakeStateChanger state;
  state.log = &log;
  RecordingWindow window;
  window.gnss = &rig.gnss;
  window.log = &log;
  rig.scanner.DecodeRmc("GPRMC,150119.000,A,5104.0859,N,11405.7387,W,0.09,194.17,090322,,,D");
  rig.scanner.DecodeGga("GPGGA,1,5104.0859,N,11405.7387,W,1,8,0.94,1102.4,M,-17.5,M,,");
  rig.scanner.DecodeVtg("GPVTG,,T,,M,5.5,N,10.2,K,A");
  rig.scanner.DecodeGsv("GPGSV,1,1,01,04,15,092,27,1", 'P');
  rig.gnss.receiverSilent = false;
  // Moves the clock on so the tick the reset stamps differs from the starting value.
  rig.clock.Advance(4'000'000);

  GnssResetHooks hooks;
  hooks.resetTsipStatus = [&] {
    log.push_back("tsip silent=" + std::to_string(rig.gnss.receiverSilent.load()) +
                  " valid=" + std::to_string(rig.gnss.timeValid.load()));
  };
  hooks.resetPulseFields = [&] {
    log.push_back("pulse tick=" + std::to_string(rig.gnss.lastGoodDataTick.load()));
  };
  ResetGnssData(rig.gnss, state, window, rig.clock, hooks);

  // Order: the state changes to 0, then the TSIP hook sees the receiver marked silent and time
  // invalid, then the pulse hook sees the last good data tick set to now, then the window resets
  // after the texts are already empty.
  EXPECT_EQ(log, (std::vector<std::string>{"state 0", "tsip silent=1 valid=0",
                                           "pulse tick=" + std::to_string(rig.clock.TickMs()),
                                           "resetDisplay texts="}));
  const GnssTexts texts = rig.Texts();
  for (const std::string* text : {&texts.utcText, &texts.localTimeText, &texts.latitudeText,
                                  &texts.longitudeText, &texts.altitudeText, &texts.speedText}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(texts.satLineCount, 0);
  // Without a window and without hooks the record is reset all the same.
  rig.gnss.receiverSilent = false;
  // A window that does not exist is not reset and empty hooks are skipped, but receiverSilent is
  // still set.
  FakeStatusWindow hidden;
  hidden.exists = false;
  ResetGnssData(rig.gnss, state, hidden, rig.clock, {});
  EXPECT_TRUE(rig.gnss.receiverSilent);
  EXPECT_EQ(hidden.resets, 0);
}

TEST(ClearSatellites, EmptiesTheTables) {
  NmeaRig rig;
  rig.scanner.DecodePolys("POLYS,2,12,U,1,2,45,3,07,T,1,2,38,3");
  // Builds the satellite lines first so the clear can be seen to drop the line count too.
  DisplaySat(rig.gnss, rig.journal);
  ASSERT_EQ(rig.Texts().satLineCount, 2);
  ClearSatellites(rig.gnss);
  EXPECT_TRUE(rig.gnss.satIds.empty());
  EXPECT_TRUE(rig.gnss.satLevels.empty());
  EXPECT_TRUE(rig.gnss.satTalkers.empty());
  EXPECT_TRUE(rig.gnss.usedSatIds.empty());
  EXPECT_TRUE(rig.gnss.usedSatTalkers.empty());
  EXPECT_EQ(rig.Texts().satLineCount, 0);
}

// A post goes out only when satLinesReady is true and the window exists.
TEST(NotifyGnssUpdate, PostsOnlyToAReadyWindow) {
  GnssData gnss;
  FakeStatusWindow window;
  NotifyGnssUpdate(gnss, window);
  EXPECT_EQ(window.posts, 1);
  // After a post, satLinesReady is true; setting it false or removing the window stops later
  // posts.
  EXPECT_TRUE(gnss.satLinesReady);
  gnss.satLinesReady = false;  // lines being rebuilt
  NotifyGnssUpdate(gnss, window);
  EXPECT_EQ(window.posts, 1);
  gnss.satLinesReady = true;
  window.exists = false;
  NotifyGnssUpdate(gnss, window);
  EXPECT_EQ(window.posts, 1);
}

}  // namespace
}  // namespace orlix
