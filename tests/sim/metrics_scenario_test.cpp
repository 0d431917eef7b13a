// The metrics file in the whole engine against the simulated receiver:
// written at the program's start and every 10 s of its time, and what it
// says agrees with what the simulation itself did (the settings of its
// clock, the port, the feed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/memory_metrics_file_writer.h"
#include "platform/sim/simulation.h"
#include "support/recording_ntp_feed_sender.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

constexpr int64_t kSecond = 1000000;

// The samples of a metrics text by their whole name with labels
// ("orlix_state{state=\"synchronized\"}").
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

struct MetricsScenario {
  MetricsScenario() : scenario(Configure(writer, feeds)) {}
  static sim::SimulationConfig Configure(sim::MemoryMetricsFileWriter& writer,
                                         test::RecordingNtpFeedSender& feeds) {
    sim::SimulationConfig config;
    config.settings =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
        "\"COMPort\"=dword:00000003\n"
        "\"FeedAndSet\"=dword:00000001\n"
        "\"ChronySocket\"=\"/run/chrony.orlix.sock\"\n"
        "\"MetricsFile\"=\"/var/lib/orlix/metrics/orlix.prom\"\n";
    config.metricsFile = &writer;
    config.ntpFeeds = &feeds;
    return config;
  }
  sim::MemoryMetricsFileWriter writer;
  test::RecordingNtpFeedSender feeds;
  test::Scenario scenario;
};

TEST(MetricsScenario, TheFileFollowsTheEngine) {
  MetricsScenario s;
  sim::Simulation& sim = s.scenario.simulation;
  // Up to the 10th write: at the first turn of the supervisor, then every
  // 10 s.
  int64_t ran = 0;
  while (s.writer.Writes().size() < 10 && ran < 120 * kSecond) {
    sim.RunFor(kSecond / 10);
    ran += kSecond / 10;
  }
  EXPECT_GE(ran, 90 * kSecond);
  EXPECT_LE(ran, 92 * kSecond);
  const auto writes = s.writer.Writes();
  ASSERT_EQ(writes.size(), 10u);
  for (const auto& [path, text] : writes) EXPECT_EQ(path, "/var/lib/orlix/metrics/orlix.prom");
  EXPECT_EQ(s.scenario.Count("2 Metrics: /var/lib/orlix/metrics/orlix.prom is written every 10 s"),
            1);

  // The first: no receiver found yet, nothing measured.
  const std::map<std::string, double> first = Samples(writes.front().second);
  EXPECT_EQ(first.at("orlix_state{state=\"not_found\"}"), 1);
  EXPECT_EQ(first.count("orlix_offset_seconds"), 0u);
  EXPECT_EQ(first.count("orlix_receiver_info{port=\"COM3\",profile=\"m400\",protocol=\"NMEA\","
                        "speed=\"115200\"}"),
            0u);

  // The last: synchronised, with the simulation's own figures.
  const std::map<std::string, double> last = Samples(writes.back().second);
  EXPECT_EQ(last.at("orlix_state{state=\"synchronized\"}"), 1);
  EXPECT_EQ(last.at("orlix_state{state=\"not_found\"}"), 0);
  EXPECT_EQ(last.at("orlix_clock_settings_total"),
            static_cast<double>(sim.clock.Settings().size()));
  EXPECT_GE(last.at("orlix_clock_settings_total"), 1);
  EXPECT_EQ(last.at("orlix_receiver_info{port=\"COM3\",profile=\"m400\",protocol=\"NMEA\","
                    "speed=\"115200\"}"),
            1);
  EXPECT_EQ(last.at("orlix_feed_up{feed=\"chrony\",target=\"/run/chrony.orlix.sock\"}"), 1);
  EXPECT_GT(last.at("orlix_offset_samples"), 0);
  // The pulses' own jitter, from the accepted edges: the simulated port's
  // stamps are off by at most a few microseconds.
  ASSERT_EQ(last.count("orlix_pulse_jitter_seconds"), 1u);
  EXPECT_GE(last.at("orlix_pulse_jitter_seconds"), 0.0);
  EXPECT_LT(last.at("orlix_pulse_jitter_seconds"), 10e-6);
  EXPECT_GT(last.at("orlix_satellites_in_use"), 0);
  // The supervisor's turn comes within the second after a pulse.
  EXPECT_GE(last.at("orlix_last_pulse_age_seconds"), 0);
  EXPECT_LT(last.at("orlix_last_pulse_age_seconds"), 1.0);
  // A healthy receiver: every rule is counted, none refused a time.
  for (const char* reason : {"unconfirmed", "implausible", "receiver_invalid", "utc_offset_unknown",
                             "late", "spread", "leap_second"})
    EXPECT_EQ(last.at(std::string("orlix_refusals_total{reason=\"") + reason + "\"}"), 0) << reason;
}

// A receiver that marks its time as not valid: each pulse's time refused
// counts, under its own reason, and no setting comes.
TEST(MetricsScenario, EachRefusalCountsUnderItsReason) {
  MetricsScenario s;
  sim::Simulation& sim = s.scenario.simulation;
  ASSERT_TRUE(sim.RunUntil([&] { return !sim.clock.Settings().empty(); }, 60 * kSecond));
  const size_t settings = sim.clock.Settings().size();
  sim.receiver.SetTimeValid(false);
  const size_t writes = s.writer.Writes().size();
  sim.RunUntil([&] { return s.writer.Writes().size() == writes + 3; }, 60 * kSecond);
  ASSERT_EQ(s.writer.Writes().size(), writes + 3);
  const std::map<std::string, double> last = Samples(s.writer.Writes().back().second);
  // One a second for the 20 to 30 s since (the writes are 10 s apart).
  const double refused = last.at("orlix_refusals_total{reason=\"receiver_invalid\"}");
  EXPECT_GE(refused, 19);
  EXPECT_LE(refused, 31);
  EXPECT_EQ(last.at("orlix_clock_settings_total"), static_cast<double>(settings));
  EXPECT_EQ(sim.clock.Settings().size(), settings);
  EXPECT_EQ(
      s.scenario.Count("2 Thread[CRF]: the receiver marks its time as not valid: clock not set"),
      1);
}

}  // namespace
}  // namespace orlix
