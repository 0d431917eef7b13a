// When the metrics file is written and what the journal says of it: at
// once for a new path, then every 10 s of the program's tick (also across
// its wrap-around), one line per streak of failures, a path of the other
// system never written; and the engine's figures as the file shows them.
#include "core/app/metrics_publisher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock/ntp_feed.h"
#include "platform/sim/memory_metrics_file_writer.h"
#include "seams/error_text.h"
#include "support/journal_rig.h"
#include "support/recording_ntp_feed_sender.h"

namespace orlix {
namespace {

struct PublisherRig : test::JournalRig<> {
  explicit PublisherRig(PathSystem system = PathSystem::kPosix)
      : test::JournalRig<>(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0}), writer(system) {
    storage.Open("ORLIX.txt");
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }
  // One tick at nowMs; the snapshot counts how often it was asked for.
  void Tick(uint32_t nowMs) {
    publisher.Tick(nowMs, [this] {
      ++snapshots;
      MetricsSnapshot s;
      s.settings = static_cast<uint64_t>(snapshots);
      return s;
    });
  }
  sim::MemoryMetricsFileWriter writer;
  MetricsPublisher publisher{journal, settings, writer};
  std::vector<std::string> lines;
  int snapshots = 0;
};

// The ticks (ms) at which a file is written, for the ticks given once a
// second from `startMs`.
std::vector<uint32_t> WrittenAt(uint32_t startMs, int seconds) {
  PublisherRig rig;
  rig.settings.MetricsFile.Set("/var/lib/orlix/metrics/orlix.prom");
  std::vector<uint32_t> at;
  for (int i = 0; i < seconds; ++i) {
    const uint32_t now = startMs + static_cast<uint32_t>(i) * 1000u;
    const size_t before = rig.writer.Writes().size();
    rig.Tick(now);
    if (rig.writer.Writes().size() != before) at.push_back(now);
  }
  return at;
}

TEST(MetricsPublisher, WrittenAtOnceThenEveryTenSeconds) {
  EXPECT_EQ(WrittenAt(5000, 31), (std::vector<uint32_t>{5000, 15000, 25000, 35000}));
  // Across the tick's wrap-around (49.7 days): the same pace.
  const uint32_t nearWrap = 0xFFFFFFFFu - 2500u;  // 2.5 s before the wrap
  EXPECT_EQ(WrittenAt(nearWrap, 21),
            (std::vector<uint32_t>{nearWrap, nearWrap + 10000u, nearWrap + 20000u}));
}

TEST(MetricsPublisher, NothingWithoutAPathAndANewPathAtOnce) {
  PublisherRig rig;
  for (uint32_t t = 0; t < 30000; t += 1000) rig.Tick(t);
  EXPECT_EQ(rig.writer.Attempts(), 0);
  EXPECT_EQ(rig.snapshots, 0);  // nothing is gathered for nobody

  rig.settings.MetricsFile.Set("/srv/a.prom");
  rig.Tick(30000);
  rig.Tick(31000);
  rig.settings.MetricsFile.Set("/srv/b.prom");  // the options window, a reload
  rig.Tick(32000);
  const auto writes = rig.writer.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, "/srv/a.prom");
  EXPECT_EQ(writes[1].first, "/srv/b.prom");
  // The text is the snapshot's, taken for each write.
  EXPECT_NE(writes[1].second.find("orlix_clock_settings_total 2\n"), std::string::npos);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"2 Metrics: /srv/a.prom is written every 10 s",
                                                 "2 Metrics: /srv/b.prom is written every 10 s"}));
}

// One line when a streak of one cause starts, one when another cause
// follows, one when it works again; each failure tried again 10 s later.
TEST(MetricsPublisher, OneJournalLinePerStreakOfFailures) {
  PublisherRig rig;
  rig.settings.MetricsFile.Set("/var/lib/orlix/metrics/orlix.prom");
  const uint32_t denied = SystemErrorNumber(SystemFailure::kAccessDenied);
  const uint32_t notFound = SystemErrorNumber(SystemFailure::kNotFound);
  rig.writer.Fail({denied, "a symbolic link; not followed"});
  uint32_t t = 0;
  for (int i = 0; i < 30; ++i, t += 1000) rig.Tick(t);  // 3 attempts
  rig.writer.Fail({notFound, ""});
  for (int i = 0; i < 20; ++i, t += 1000) rig.Tick(t);  // 2 attempts
  rig.writer.Fail({});
  for (int i = 0; i < 20; ++i, t += 1000) rig.Tick(t);  // 2 writes
  EXPECT_EQ(rig.writer.Attempts(), 7);
  EXPECT_EQ(rig.writer.Writes().size(), 2u);
  const std::string path = "/var/lib/orlix/metrics/orlix.prom";
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{
                "2 Metrics: " + path + " cannot be written cause " + std::to_string(denied) +
                    " (a symbolic link; not followed): tried again in 10 s",
                "2 Metrics: " + path + " cannot be written cause " + std::to_string(notFound) +
                    " (" + ErrorText(notFound) + "): tried again in 10 s",
                "2 Metrics: " + path + " is written every 10 s"}));
}

// A path of the other system is taken by the settings (they are shared by
// both programs) but never written: one line, whatever the ticks.
TEST(MetricsPublisher, APathOfTheOtherSystemIsNeverWritten) {
  struct Case {
    PathSystem system;
    const char* path;
    const char* line;
  };
  const Case cases[] = {
      {PathSystem::kPosix, "C:\\ProgramData\\ORLIX\\orlix.prom",
       "2 Metrics: C:\\ProgramData\\ORLIX\\orlix.prom is not a path of this system ('/...'); no "
       "metrics are written"},
      {PathSystem::kPosix, "\\\\server\\share\\orlix.prom",
       "2 Metrics: \\\\server\\share\\orlix.prom is not a path of this system ('/...'); no "
       "metrics are written"},
      {PathSystem::kWindows, "/var/lib/orlix/metrics/orlix.prom",
       "2 Metrics: /var/lib/orlix/metrics/orlix.prom is not a path of this system ('C:\\...' or "
       "'\\\\...'); no metrics are written"},
  };
  for (const Case& c : cases) {
    PublisherRig rig(c.system);
    rig.settings.MetricsFile.Set(c.path);
    for (uint32_t t = 0; t < 25000; t += 1000) rig.Tick(t);
    EXPECT_EQ(rig.writer.Attempts(), 0) << c.path;
    EXPECT_EQ(rig.lines, std::vector<std::string>{c.line}) << c.path;
  }
  // The system's own kind is written.
  PublisherRig windows(PathSystem::kWindows);
  windows.settings.MetricsFile.Set("C:\\Program Files\\windows_exporter\\textfile_inputs\\o.prom");
  windows.Tick(0);
  EXPECT_EQ(windows.writer.Writes().size(), 1u);
}

// A platform without a writer takes any path and says once that it has
// no file to write.
TEST(MetricsPublisher, WithoutAWriterItSaysSoOnce) {
  test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0});
  std::vector<std::string> lines;
  rig.journal.SetTap([&](unsigned level, std::string_view message) {
    lines.push_back(std::to_string(level) + " " + std::string(message));
  });
  NoMetricsFileWriter none;
  MetricsPublisher publisher(rig.journal, rig.settings, none);
  rig.settings.MetricsFile.Set("C:\\ORLIX\\orlix.prom");
  for (uint32_t t = 0; t < 30000; t += 1000) publisher.Tick(t, [] { return MetricsSnapshot{}; });
  const uint32_t code = NoMetricsFileWriter::kNotSupported;
  EXPECT_EQ(lines, std::vector<std::string>{"2 Metrics: C:\\ORLIX\\orlix.prom cannot be written "
                                            "cause " +
                                            std::to_string(code) +
                                            " (not available here): tried again in 10 s"});
}

// The feeds' health as the metrics read it: up once a sample went
// through to the target configured now, down after a failure or before
// any sample.
TEST(MetricsPublisher, FeedHealthFollowsTheLastSample) {
  test::JournalRig<> rig(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0});
  test::RecordingNtpFeedSender sender;
  NtpFeed feed(rig.journal, rig.settings, sender);
  EXPECT_TRUE(feed.Feeds().empty());
  rig.settings.ChronySocket.Set("/run/chrony/orlix.sock");
  rig.settings.NtpShmUnit = 2;
  auto health = feed.Feeds();
  ASSERT_EQ(health.size(), 2u);
  EXPECT_FALSE(health[0].up);  // none yet
  EXPECT_FALSE(health[1].up);

  const int64_t second = 2019686400;
  sender.shmResult = {SystemErrorNumber(SystemFailure::kAccessDenied), ""};
  feed.Feed(second * 1000000000, second);
  health = feed.Feeds();
  EXPECT_TRUE(health[0].chrony);
  EXPECT_EQ(health[0].path, "/run/chrony/orlix.sock");
  EXPECT_TRUE(health[0].up);
  EXPECT_FALSE(health[1].chrony);
  EXPECT_EQ(health[1].unit, 2);
  EXPECT_FALSE(health[1].up);

  // Another socket: not up until a sample reaches it.
  rig.settings.ChronySocket.Set("/run/chrony/other.sock");
  EXPECT_FALSE(feed.Feeds()[0].up);
  sender.socketResult = {SystemErrorNumber(SystemFailure::kNotFound), ""};
  sender.shmResult = {};
  feed.Feed((second + 1) * 1000000000, second + 1);
  health = feed.Feeds();
  EXPECT_FALSE(health[0].up);
  EXPECT_TRUE(health[1].up);
}

}  // namespace
}  // namespace orlix
