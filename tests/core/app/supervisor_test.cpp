/*
 * Tests how the supervisor derives its state from the age of good GNSS data, the pulse count, the
 * 3D fix and receiver silence. They also cover the journal lines and window posts of each state
 * change, and the cycle that opens the serial port by walking a list of port profiles.
 * SupervisorRig wires a scripted serial device, a SerialLink driven by hand, the pulse counter and
 * probe windows into one Supervisor, with a journal tap. Each test builds a fresh rig, sets fields
 * or device failures directly, calls one method and checks the lines, counts or chosen profile.
 */
#include "core/app/supervisor.h"

#include <gtest/gtest.h>

#include "support/quiet_receive_handlers.h"

#include "platform/sim/manual_link_threads.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/scripted_serial_device.h"

namespace orlix {
namespace {

using QuietHandlers = test::QuietReceiveHandlers;

class CountingControlWindow : public ControlWindowLink {
 public:
  int refreshes = 0;
  void PostRefreshIcon() override { ++refreshes; }
  void PostShowTimeConfiguration() override {}
  void PostTimeConfigurationChanged() override {}
};

// The test decides whether the status window exists; resets and receiving texts are recorded.
class StatusWindowProbe : public StatusWindowLink {
 public:
  bool exists = false;
  int resets = 0;
  std::vector<std::string> receiving;
  bool Exists() override { return exists; }
  void PostGnssUpdate() override {}
  void ResetGnssDisplay() override { ++resets; }
  void ShowFeatureText(const std::string&) override {}
  void ShowLastClockUpdate(const std::string&) override {}
  void ShowReceivingText(const std::string& text) override { receiving.push_back(text); }
};

// Members are built in declaration order, so the device, link, counter and control window all
// exist before the supervisor that takes them; the journal, clock and settings come from the base
// rig.
struct SupervisorRig : test::JournalRig<> {
  GnssData gnss;
  test::ScriptedSerialDevice device{&clock};
  QuietHandlers handlers;
  StatusWindowProbe window;
  sim::ManualLinkThreads threads;
  SerialLink link{device, journal, clock, settings, window, handlers, threads};
  std::atomic<int> ppsCount{0};
  CountingControlWindow control;
  Supervisor supervisor{journal, clock, gnss, link, ppsCount, window, control};
  std::vector<std::string> lines;

  SupervisorRig() {
    settings.TraceLevel = 3;
    // Moves the clock forward so that subtracting any case's age stays clear of tick 0, which the
    // cases use for no data at all.
    clock.Advance(int64_t{100000} * 1000);  // well past tick 0
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST(DeriveState, FollowsFreshnessPulsesFixAndSilence) {
  struct Case {
    int ageMs;  // -1: never any data
    int ppsCount;
    bool fix3D;
    bool silent;
    int current;
    int expected;
  };
  // The 5000 ms edge: 4999 ms with pulses and a 3D fix gives 1, but 5000 ms does not. For stale or
  // missing data the result also depends on the current state, as the rows with current 2 and 3
  // show.
  const Case cases[] = {
      {0, 1, true, false, 0, 1},    {4999, 1, true, false, 0, 1},  {5000, 1, true, false, 1, 3},
      {100, 3, false, false, 0, 2}, {100, 0, true, false, 1, 2},   {100, 0, false, true, 0, 2},
      {6000, 0, true, true, 0, 3},  {6000, 0, false, false, 2, 3}, {6000, 0, false, false, 3, 0},
      {6000, 0, false, true, 2, 0}, {-1, 5, false, false, 2, 3},   {-1, 5, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SupervisorRig rig;
    rig.gnss.lastGoodDataTick =
        c.ageMs < 0 ? 0 : rig.clock.TickMs() - static_cast<uint32_t>(c.ageMs);
    rig.ppsCount = c.ppsCount;
    rig.gnss.fix3D = c.fix3D;
    rig.gnss.receiverSilent = c.silent;
    rig.supervisor.SetStateDirectly(c.current);
    EXPECT_EQ(rig.supervisor.DeriveState(), c.expected) << "case " << (&c - cases);
  }
}

TEST(DeriveState, FreshnessSurvivesTheTickWrap) {
  SupervisorRig rig;
  sim::VirtualClock& clock = rig.clock;
  clock.Advance((int64_t{1} << 32) * 1000 - int64_t{100000} * 1000 +
                1000);                            // tick 1000 after the wrap
  // The stored tick is larger than the current one as a number, so the age must come from unsigned
  // subtraction that wraps.
  rig.gnss.lastGoodDataTick = 0xFFFFFFFFu - 999;  // 2000 ms before, across the wrap
  rig.ppsCount = 2;
  rig.gnss.fix3D = true;
  EXPECT_EQ(rig.supervisor.DeriveState(), kStateSynchronized);
}

TEST(ChangeState, LogsPostsAndTellsTheWindowOnlyOnAChange) {
  SupervisorRig rig;
  // Changing to the state already held writes no line and posts no refresh.
  rig.supervisor.ChangeState(0);
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_EQ(rig.control.refreshes, 0);

  rig.window.exists = true;
  PortProfile profile;
  profile.speed = 115200;
  rig.supervisor.currentPortProfile = &profile;
  // With the window present, each change refreshes the icon once; the changes to 2 and 1 show the
  // receiving text with the profile's speed, and the change to 0 resets the GNSS display.
  rig.supervisor.ChangeState(2);
  rig.supervisor.ChangeState(1);
  rig.supervisor.ChangeState(0);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"3 +++ Change State FROM 0 TO 2",
                                                 "3 +++ Change State FROM 2 TO 1",
                                                 "3 +++ Change State FROM 1 TO 0"}));
  EXPECT_EQ(rig.window.receiving,
            (std::vector<std::string>(2, "Baud Rate: 115200 - Receiving NMEA messages")));
  EXPECT_EQ(rig.window.resets, 1);
  EXPECT_EQ(rig.control.refreshes, 3);
  EXPECT_STREQ(Supervisor::StateName(3), "Got Location (no synchro)");
  EXPECT_STREQ(Supervisor::StateName(7), "Unknown");
}

TEST(SupervisorCycle, APortThatNeverOpensWalksTheProfilesForever) {
  SupervisorRig rig;
  rig.supervisor.currentPortNumber = 4;
  // Every open fails with error 2, so each cycle moves on to the next profile.
  rig.device.openError = 2;
  for (int cycle = 0; cycle < 9; ++cycle) rig.supervisor.Cycle();
  // Nine failed opens: five NMEA speeds, two TSIP profiles, then NMEA 57600 and 9600 again, which
  // gives 7 NMEA lines, 2 TSIP lines and one announcement of the search.
  EXPECT_EQ(rig.Count("2 Looking for another GNSS device"), 1);
  EXPECT_EQ(rig.Count("3 InitSerie failed 2 (NMEA m400)"), 7);
  EXPECT_EQ(rig.Count("3 InitSerie failed 2 (TSIP Trimble)"), 2);
  EXPECT_EQ(rig.device.opens, 9);
  EXPECT_EQ(rig.supervisor.currentPortProfile.load()->speed, 9600)
      << "57600 ... 115200, TSIP 9600 and 115200, 57600, 9600";
  EXPECT_FALSE(rig.supervisor.currentPortProfile.load()->tsip);
  EXPECT_TRUE(rig.link.status.linkResetRequest);
}

// The order of the openings, with each value of the ReceiverProtocol setting.
TEST(SupervisorCycle, TheProtocolSettingChoosesTheProfilesTried) {
  struct Case {
    uint32_t probed;
    const char* walk;
  };
  // Each walk is ten cycles of failing opens; the TSIP profiles alternate 9600 with parity 1 and
  // 115200 with parity 0, and the value 7 walks like NMEA then TSIP.
  const Case cases[] = {
      {kProbeNmeaThenTsip,
       "N57600 N9600 N19200 N38400 N115200 T9600-1 T115200-0 N57600 N9600 N19200"},
      {kProbeNmeaOnly, "N57600 N9600 N19200 N38400 N115200 N57600 N9600 N19200 N38400 N115200"},
      {kProbeTsipOnly,
       "T9600-1 T115200-0 T9600-1 T115200-0 T9600-1 T115200-0 T9600-1 "
       "T115200-0 T9600-1 T115200-0"},
      {7, "N57600 N9600 N19200 N38400 N115200 T9600-1 T115200-0 N57600 N9600 N19200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probed);
    SupervisorRig rig;
    std::atomic<uint32_t> probed{c.probed};
    rig.supervisor.SetProbedProtocols(probed);
    rig.supervisor.currentPortNumber = 4;
    rig.device.openError = 2;
    std::string walk;
    for (int cycle = 0; cycle < 10; ++cycle) {
      rig.supervisor.Cycle();
      const PortProfile& p = *rig.supervisor.currentPortProfile.load();
      if (!walk.empty()) walk += ' ';
      walk += (p.tsip ? "T" : "N") + std::to_string(p.speed);
      if (p.tsip) walk += "-" + std::to_string(p.parity);
      // Every profile: 8 data bits, one stop bit.
      EXPECT_EQ(p.dataBits, 8);
      EXPECT_EQ(p.stopBits, 0);
      EXPECT_STREQ(p.label, p.tsip ? "Trimble" : "m400");
      EXPECT_STREQ(p.protocolName, p.tsip ? "TSIP" : "NMEA");
    }
    EXPECT_EQ(walk, c.walk);
  }
}

TEST(SupervisorCycle, NoPortConfiguredOpensNothing) {
  SupervisorRig rig;
  rig.supervisor.SetStateDirectly(2);
  // With no port number set, the cycle opens nothing and moves the state from 2 to not found,
  // announcing the search only once over two cycles.
  rig.supervisor.Cycle();
  rig.supervisor.Cycle();
  EXPECT_EQ(rig.device.opens, 0);
  EXPECT_EQ(rig.supervisor.CurrentState(), kStateNotFound);
  EXPECT_EQ(rig.Count("2 Looking for another GNSS device"), 1);
}

TEST(SupervisorCycle, OpensWithTheChosenPortAndKeepsTheLinkWhileHealthy) {
  SupervisorRig rig;
  rig.supervisor.currentPortNumber = 3;
  int hostChecks = 0;
  rig.supervisor.SetHostCheck([&] { ++hostChecks; });
  // The first cycle opens COM3 with the first NMEA profile, 57600, and clears the link reset
  // request.
  rig.supervisor.Cycle();
  EXPECT_TRUE(rig.device.IsOpen());
  EXPECT_FALSE(rig.link.status.linkResetRequest);
  EXPECT_TRUE(rig.Count("2 COM3 (speed 57600 Pilote m400): open completed successfully") == 1);
  // A healthy link is not reopened, and the host check runs on every cycle.
  rig.supervisor.Cycle();
  EXPECT_EQ(rig.device.opens, 1);
  EXPECT_EQ(hostChecks, 2);
  EXPECT_EQ(rig.control.refreshes, 2);
}

}  // namespace
}  // namespace orlix
