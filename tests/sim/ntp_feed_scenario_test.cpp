// The NTP feeds in the whole engine against the simulated receiver: a
// sample at each pulse whose time is used, none where the time is refused,
// and the clock left to the fed server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/recording_ntp_feed_sender.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using sim::SimulationConfig;
using test::RecordingNtpFeedSender;
using test::Scenario;

// The simulation's time counts microseconds, so kSecond is one second of it; kNs converts the
// samples' nanosecond stamps to whole seconds.
constexpr int64_t kSecond = 1000000;
constexpr int64_t kNs = 1000000000;
// Journalled once when a feed is configured and the program leaves the clock alone; the cases
// below expect it exactly when fed and not set.
const std::string kKeepsClock =
    "2 NTP feed: the NTP server fed by ORLIX keeps the clock; ORLIX does not set it "
    "(FeedAndSet 1 sets it too)";

// Every scenario starts from COM3 with broadcast on, so the fed samples can be matched against the
// broadcast datagrams; each case appends only its own feed keys.
std::string SettingsText(const std::string& extra) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
         "\"COMPort\"=dword:00000003\n"
         "\"Broadcast\"=\"true\"\n" +
         extra;
}

// The sender is declared before the scenario, so it is already constructed when Configure stores
// its address in the config the scenario is built from.
struct FedScenario {
  explicit FedScenario(const std::string& extra, SimulationConfig config = {})
      : scenario(Configure(config, extra, sender)) {}
  static SimulationConfig Configure(SimulationConfig config, const std::string& extra,
                                    RecordingNtpFeedSender& sender) {
    config.settings = SettingsText(extra);
    config.ntpFeeds = &sender;
    return config;
  }
  sim::Simulation& sim() { return scenario.simulation; }
  RecordingNtpFeedSender sender;
  Scenario scenario;
};

TEST(NtpFeedScenario, EveryUsedPulseIsFedWithTheSystemClockAtItsEdge) {
  // Two feeds at once: for each pulse the chrony socket gets its sample first and the
  // shared-memory unit 2 second, which the loop below relies on.
  FedScenario s("\"NtpShmUnit\"=dword:00000002\n\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n");
  s.sim().RunFor(90 * kSecond);
  const std::vector<test::RecordingNtpFeedSender::Sent>& sent = s.sender.sent;
  // Each broadcast second also went to both feeds, and nothing else did.
  const std::vector<std::string> broadcast = s.sim().datagrams.Sent();
  ASSERT_GE(broadcast.size(), 60u);
  // Exactly two samples per broadcast second: no pulse is fed without being broadcast, and none is
  // fed twice.
  ASSERT_EQ(sent.size(), 2 * broadcast.size());
  for (size_t i = 0; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].where, "/run/chrony.orlix.sock");
    EXPECT_EQ(sent[i + 1].where, "shm 2");
    const NtpSample& sample = sent[i].sample;
    // The pulse's UTC second, as broadcast.
    ASSERT_EQ(sample.trueNs % kNs, 0);
    char text[64];
    // The sample's second is printed in the broadcast's own format, e.g. "2034/01/01 00:00:05.000
    // (UTC)", to check both name the same second.
    const SystemTime t = FromUnixSeconds(sample.trueNs / kNs);
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.000 (UTC)", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    EXPECT_EQ(broadcast[i / 2], text);
    // The simulated PC clock runs 1 s ahead of the receiver and is never
    // set: every sample shows exactly that.
    EXPECT_EQ(sample.trueNs - sample.systemNs, -kNs) << i;
    // Both feeds of one pulse carry the same system-clock reading of its edge.
    EXPECT_EQ(sent[i + 1].sample.systemNs, sample.systemNs);
  }
  EXPECT_TRUE(s.sim().clock.Settings().empty());
  EXPECT_EQ(s.scenario.Count(kKeepsClock), 1);
  EXPECT_EQ(s.scenario.CountPrefix("1 Windows Clock updated"), 0);
}

TEST(NtpFeedScenario, WhoSetsTheClock) {
  struct Case {
    const char* settings;
    bool fed;
    bool set;
  };
  // Configuring any feed alone stops the clock from being set; FeedAndSet restores setting; with
  // NtpShmUnit ffffffff nothing is fed, so the clock is set.
  const Case cases[] = {
      {"", false, true},
      {"\"NtpShmUnit\"=dword:00000002\n", true, false},
      {"\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n", true, false},
      {"\"NtpShmUnit\"=dword:00000002\n\"FeedAndSet\"=dword:00000001\n", true, true},
      {"\"NtpShmUnit\"=dword:ffffffff\n\"FeedAndSet\"=dword:00000001\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    FedScenario s(c.settings);
    s.sim().RunFor(60 * kSecond);
    EXPECT_EQ(!s.sender.sent.empty(), c.fed);
    EXPECT_EQ(!s.sim().clock.Settings().empty(), c.set);
    EXPECT_EQ(s.scenario.CountPrefix("1 Windows Clock updated") > 0, c.set);
    EXPECT_EQ(s.scenario.Count(kKeepsClock), c.fed && !c.set ? 1 : 0);
  }
}

// Runs a fed receiver until its time is in use, applies a fault, and
// counts the samples fed while it lasts.
TEST(NtpFeedScenario, NothingIsFedForATimeThatIsNotUsed) {
  struct Case {
    const char* fault;
    const char* line;  // what the journal says instead, or null
  };
  const Case cases[] = {
      {"time not valid", "2 Thread[CRF]: the receiver marks its time as not valid: clock not set"},
      {"no pulses", nullptr},
      {"misnamed second", "2 -1 PPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FedScenario s("\"NtpShmUnit\"=dword:00000002\n");
    sim::Simulation& sim = s.sim();
    sim.RunFor(40 * kSecond);
    ASSERT_FALSE(s.sender.sent.empty());
    const std::string fault = c.fault;
    // The receiver second two after the current one; it is used only by the misnamed-second fault.
    const int64_t second = sim.receiver.SecondAt(sim.NowUs()) + 2;
    if (fault == "time not valid") sim.receiver.SetTimeValid(false);
    if (fault == "no pulses") sim.receiver.SetPulses(false);
    if (fault == "misnamed second") sim.receiver.MisnameSecond(second, 1);
    // Lets the fault take hold, including the misnamed second itself, before the baseline count is
    // taken.
    sim.RunFor(2 * kSecond + kSecond / 2);
    const size_t before = s.sender.sent.size();
    // The misnamed fault gets only a short window, the others 30 s, in which no sample may be
    // added.
    sim.RunFor(fault == "misnamed second" ? 4 * kSecond : 30 * kSecond);
    EXPECT_EQ(s.sender.sent.size(), before);
    if (c.line != nullptr) {
      EXPECT_EQ(s.scenario.CountPrefix(c.line), 1);
    }
  }
}

TEST(NtpFeedScenario, NothingIsFedWhereALeapSecondMayOccur) {
  SimulationConfig config;
  // Receiver and PC clock both start one minute before the end of a month's last day, where a leap
  // second may be inserted.
  config.receiver.firstSecondUtc = SystemTime{2034, 6, 5, 30, 23, 59, 0, 0};
  config.pcClock = SystemTime{2034, 6, 5, 30, 23, 59, 0, 0};
  FedScenario s("\"NtpShmUnit\"=dword:00000002\n", config);
  s.sim().RunFor(90 * kSecond);
  // Unix second of 23:59:58; the five seconds from it to first + 4 span the possible leap.
  const int64_t first = DaysFromCivil(2034, 6, 30) * 86400 + 86400 - 2;  // 23:59:58
  int around = 0;
  int after = 0;
  for (const auto& sent : s.sender.sent) {
    const int64_t second = sent.sample.trueNs / kNs;
    if (second >= first && second <= first + 4) ++around;
    if (second > first + 4) ++after;
  }
  EXPECT_EQ(around, 0);
  // Feeding resumes after the window: more than 20 samples past it.
  EXPECT_GT(after, 20);
}

}  // namespace
}  // namespace orlix
