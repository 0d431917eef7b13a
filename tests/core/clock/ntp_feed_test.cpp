/*
 * Tests NtpFeed, which pairs the system clock at a pulse edge with that pulse's second and sends
 * the sample to each configured feed: a chronyd socket, an SHM unit, or both. The recording sender
 * keeps what was sent and returns the results a test sets. Each rig gives a test a fresh journal,
 * settings and sender. The journal tap collects every journalled line, so tests can check what was
 * written and how often.
 */
#include "core/clock/ntp_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/virtual_clock.h"
#include "seams/error_text.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"
#include "support/recording_ntp_feed_sender.h"

namespace orlix {
namespace {

// Nanoseconds per second; Unix seconds times this give the ns values the samples carry.
constexpr int64_t kNs = 1000000000;

struct FeedRig : test::JournalRig<> {
  FeedRig() : test::JournalRig<>(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}) {
    storage.Open("ORLIX.txt");
    // Each line is stored as its level, a space, then the text; the filter further down matches on
    // the prefix "2 NTP feed".
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  // The system clock starts at 2034-01-01 00:00:00.000.
  test::RecordingNtpFeedSender sender;
  // sender is declared above feed, so it is built before feed receives it; reordering these
  // members would hand feed an unbuilt sender.
  NtpFeed feed{journal, settings, sender};
  std::vector<std::string> lines;
};

// The system clock at the edge comes from the offset measurement (see
// ClockKeeping.TheClockIsReadOnceAtTheEdgeForTheOffsetAndTheFeeds); the
// sample puts it against the pulse's second, moved by PPSOffset.
TEST(NtpFeed, TheSampleIsTheSystemClockAtTheEdgeAgainstThePulsesSecond) {
  FeedRig rig;
  const int64_t start = 2019686400;  // 2034-01-01 00:00:00 UTC
  // A system clock exactly on the edge gives equal system and true times, with no leap flag.
  const NtpSample sample = rig.feed.SampleOf((start + 5) * kNs, start + 5);
  EXPECT_EQ(sample.systemNs, (start + 5) * kNs);
  EXPECT_EQ(sample.trueNs, (start + 5) * kNs);
  EXPECT_EQ(sample.leap, 0);

  // A system clock 250 us behind the GNSS time.
  const NtpSample late = rig.feed.SampleOf((start + 101) * kNs - 250000, start + 101);
  // The clock is 250 µs behind, so the true time leads the system time by +250000 ns.
  EXPECT_EQ(late.trueNs - late.systemNs, 250000);

  // An adapter that shows the edge 40 us late: the stamp's true time is
  // 40 us into the second.
  rig.settings.PPSOffset = 40000;
  const NtpSample shifted = rig.feed.SampleOf((start + 101) * kNs - 250000, start + 101);
  // PPSOffset moves the true time later by its amount: 250000 + 40000 ns.
  EXPECT_EQ(shifted.trueNs - shifted.systemNs, 250000 + 40000);
}

TEST(NtpFeed, EachFeedGetsOneSampleAPulse) {
  FeedRig rig;
  // With neither a socket nor a valid unit set, the feed is off and a pulse sends nothing.
  rig.feed.Feed(2019686400 * kNs, 2019686400);
  EXPECT_TRUE(rig.sender.sent.empty());
  EXPECT_FALSE(rig.feed.On());

  rig.settings.ChronySocket.Set("/run/chrony.orlix.sock");
  rig.settings.NtpShmUnit = 2;
  EXPECT_TRUE(rig.feed.On());
  rig.feed.Feed(2019686400 * kNs, 2019686400);
  // One sample per feed per pulse, the socket first and then the SHM unit.
  ASSERT_EQ(rig.sender.sent.size(), 2u);
  EXPECT_EQ(rig.sender.sent[0].where, "/run/chrony.orlix.sock");
  EXPECT_EQ(rig.sender.sent[1].where, "shm 2");
  EXPECT_EQ(rig.sender.sent[1].sample.trueNs, 2019686400 * kNs);
}

// A line is journalled when a streak of failures starts, when the cause changes (2, then 111, then
// 2 again), and when sending works again. Repeats of the same cause stay silent.
TEST(NtpFeed, AFailingFeedIsJournalledOncePerStreakAndTriedAtEveryPulse) {
  FeedRig rig;
  rig.settings.ChronySocket.Set("/run/chrony.orlix.sock");
  const auto pulse = [&rig] { rig.feed.Feed(2019686400 * kNs, 2019686400); };
  rig.sender.socketResult = {2, ""};  // chronyd not there yet
  pulse();
  pulse();
  pulse();
  rig.sender.socketResult = {};
  pulse();
  pulse();
  rig.sender.socketResult = {111, ""};  // chronyd stopped, its socket left
  pulse();
  rig.sender.socketResult = {2, ""};  // and then removed
  pulse();
  pulse();
  rig.sender.socketResult = {};
  pulse();
  rig.sender.shmResult = {13, "the segment is uid 0's with mode 600, this program runs as uid 999"};
  // Clearing the socket and choosing unit 3 leaves the SHM feed alone. Its two failures with cause
  // 13 give a single line.
  rig.settings.ChronySocket.Set("");
  rig.settings.NtpShmUnit = 3;
  pulse();
  pulse();
  const std::vector<std::string> expected = {
      "2 NTP feed: chronyd's socket /run/chrony.orlix.sock cannot be written cause 2 (" +
          ErrorText(2) + "): tried again at the next pulse",
      "2 NTP feed: chronyd's socket /run/chrony.orlix.sock receives the time of each pulse",
      "2 NTP feed: chronyd's socket /run/chrony.orlix.sock cannot be written cause 111 (" +
          ErrorText(111) + "): tried again at the next pulse",
      "2 NTP feed: chronyd's socket /run/chrony.orlix.sock cannot be written cause 2 (" +
          ErrorText(2) + "): tried again at the next pulse",
      "2 NTP feed: chronyd's socket /run/chrony.orlix.sock receives the time of each pulse",
      "2 NTP feed: SHM unit 3 cannot be written cause 13 (the segment is uid 0's with mode 600, "
      "this program runs as uid 999): tried again at the next pulse",
  };
  std::vector<std::string> fed;
  // rfind with position 0 is a prefix test.
  for (const std::string& line : rig.lines)
    if (line.rfind("2 NTP feed", 0) == 0) fed.push_back(line);
  EXPECT_EQ(fed, expected);
  // Only the pulses whose result was success (the 4th, 5th and 9th) reach sent.
  EXPECT_EQ(rig.sender.sent.size(), 3u);
}

// The server keeps the clock when any feed is set and FeedAndSet is 0. Unit 0 counts as a feed; -1
// does not.
TEST(NtpFeed, TheFedServerKeepsTheClockUnlessFeedAndSet) {
  struct Case {
    const char* socket;
    int32_t unit;
    uint8_t feedAndSet;
    bool keeps;
  };
  const Case cases[] = {
      {"", -1, 0, false}, {"", -1, 1, false}, {"/run/chrony.orlix.sock", -1, 0, true},
      {"", 2, 0, true},   {"", 0, 0, true},   {"/run/chrony.orlix.sock", 2, 1, false},
      {"", 3, 1, false},
  };
  for (const Case& c : cases) {
    FeedRig rig;
    rig.settings.ChronySocket.Set(c.socket);
    rig.settings.NtpShmUnit = c.unit;
    rig.settings.FeedAndSet = c.feedAndSet;
    SCOPED_TRACE(std::string(c.socket) + " unit " + std::to_string(c.unit));
    EXPECT_EQ(rig.feed.ServerKeepsClock(), c.keeps);
    // The second call checks that the line below is journalled only once.
    EXPECT_EQ(rig.feed.ServerKeepsClock(), c.keeps);
    const std::vector<std::string> once = {
        "2 NTP feed: the NTP server fed by ORLIX keeps the clock; ORLIX does not set it "
        "(FeedAndSet 1 sets it too)"};
    EXPECT_EQ(rig.lines, c.keeps ? once : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orlix
