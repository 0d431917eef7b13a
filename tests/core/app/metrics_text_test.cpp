// The metrics file's text: the exposition format's lines for a known state
// of the engine, the escaping of label values and the numbers' spelling.
#include "core/app/metrics_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/model/gnss_state.h"

namespace orlix {
namespace {

// Synchronised, steering, with two NTP feeds (one failing), a TSIP
// receiver on a port whose path needs escaping.
MetricsSnapshot KnownState() {
  // Every field with a family of its own is set here except jitterNs, so the golden text below has
  // thirteen families and no pulse jitter; the family-order test adds jitter to reach fourteen.
  MetricsSnapshot s;
  s.state = kStateSynchronized;
  s.offsetCount = 64;
  // Nanoseconds become seconds: -12500 / 1e9 is written as -1.25e-05 in the golden text.
  s.lastOffsetNs = -12500;   // -12.5 us
  s.meanOffsetNs = 3000;     // +3 us
  s.rmsOffsetNs = 40000;     // 40 us
  // Parts per million become a ratio: 18.25 times 1e-6 is written as 1.825e-05, and the steered
  // rate below gives -1.85e-05 the same way.
  s.driftPpm = 18.25;        // 18.25e-6 s/s
  s.steeredRatePpm = -18.5;  // the loop holds the clock back
  s.settings = 3;
  // A reason with a zero count is still written, and the reasons keep the order given here.
  s.refusals = {{"unconfirmed", 7}, {"leap_second", 0}};
  s.satellitesInUse = 9;
  s.receiver = MetricsSnapshot::Receiver{"/dev/serial/by-id/a\"b\\c", "Trimble", "TSIP", 9600};
  s.lastPulseAgeS = 0.25;
  // A feed's up flag becomes 1 or 0, and its target is written as a label string even when it
  // looks like a number.
  s.feeds = {{"chrony", "/run/chrony/orlix.sock", true}, {"shm", "2", false}};
  return s;
}

TEST(MetricsText, KnownStateGolden) {
  // The families come in a fixed order, each with HELP, then TYPE, then its samples; the state
  // family lists all four states with 1 only on the current one.
  const std::string expected =
      "# HELP orlix_state The synchronisation state: 1 for the current one, 0 for the others.\n"
      "# TYPE orlix_state gauge\n"
      "orlix_state{state=\"not_found\"} 0\n"
      "orlix_state{state=\"got_location\"} 0\n"
      "orlix_state{state=\"got_time\"} 0\n"
      "orlix_state{state=\"synchronized\"} 1\n"
      "# HELP orlix_offset_seconds The PC clock's offset from GNSS time at the last pulse "
      "(positive: the clock is ahead).\n"
      "# TYPE orlix_offset_seconds gauge\n"
      "orlix_offset_seconds -1.25e-05\n"
      "# HELP orlix_offset_mean_seconds The mean of the PC clock's offset over the last pulses "
      "(orlix_offset_samples).\n"
      "# TYPE orlix_offset_mean_seconds gauge\n"
      "orlix_offset_mean_seconds 3e-06\n"
      "# HELP orlix_offset_rms_seconds The RMS of the PC clock's offset over the last pulses "
      "(orlix_offset_samples).\n"
      "# TYPE orlix_offset_rms_seconds gauge\n"
      "orlix_offset_rms_seconds 4e-05\n"
      "# HELP orlix_offset_samples How many pulses the offset's mean and RMS are taken over.\n"
      "# TYPE orlix_offset_samples gauge\n"
      "orlix_offset_samples 64\n"
      "# HELP orlix_drift_ratio The PC clock's own rate error in seconds per second (1e-6 is 1 "
      "ppm; positive: it runs fast), without the rate ORLIX steers.\n"
      "# TYPE orlix_drift_ratio gauge\n"
      "orlix_drift_ratio 1.825e-05\n"
      "# HELP orlix_steered_rate_ratio The rate correction ORLIX holds on the PC clock in "
      "seconds per second (1e-6 is 1 ppm; 0: not steered).\n"
      "# TYPE orlix_steered_rate_ratio gauge\n"
      "orlix_steered_rate_ratio -1.85e-05\n"
      "# HELP orlix_clock_settings_total How many times ORLIX set the PC clock since it "
      "started.\n"
      "# TYPE orlix_clock_settings_total counter\n"
      "orlix_clock_settings_total 3\n"
      "# HELP orlix_refusals_total How many pulses' times a rule refused to write, by the rule.\n"
      "# TYPE orlix_refusals_total counter\n"
      "orlix_refusals_total{reason=\"unconfirmed\"} 7\n"
      "orlix_refusals_total{reason=\"leap_second\"} 0\n"
      "# HELP orlix_satellites_in_use The satellites the receiver uses in its fix.\n"
      "# TYPE orlix_satellites_in_use gauge\n"
      "orlix_satellites_in_use 9\n"
      "# HELP orlix_receiver_info The receiver's port and the profile it is read with (always "
      "1).\n"
      "# TYPE orlix_receiver_info gauge\n"
      "orlix_receiver_info{port=\"/dev/serial/by-id/a\\\"b\\\\c\",profile=\"Trimble\","
      "protocol=\"TSIP\",speed=\"9600\"} 1\n"
      "# HELP orlix_last_pulse_age_seconds Seconds since the last pulse seen.\n"
      "# TYPE orlix_last_pulse_age_seconds gauge\n"
      "orlix_last_pulse_age_seconds 0.25\n"
      "# HELP orlix_feed_up 1 when the NTP feed took the last pulse's sample; 0 when it failed "
      "or has had none yet.\n"
      "# TYPE orlix_feed_up gauge\n"
      "orlix_feed_up{feed=\"chrony\",target=\"/run/chrony/orlix.sock\"} 1\n"
      "orlix_feed_up{feed=\"shm\",target=\"2\"} 0\n";
  // The whole text is compared at once, so any change to the order, the wording, the label
  // escaping or the spelling of a number fails here.
  EXPECT_EQ(MetricsText(KnownState()), expected);
}

// What is not known is not written: no offset before the first pulse, no
// jitter, drift, satellites, receiver, pulse age or feeds; the state, the
// rate and the settings count always are.
TEST(MetricsText, UnknownFiguresAreLeftOut) {
  // A default snapshot knows none of the optional figures; only the state is set.
  MetricsSnapshot s;
  s.state = kStateNotFound;
  const std::string text = MetricsText(s);
  // These are prefix searches: orlix_offset also covers the mean, RMS and samples families, and
  // orlix_refusals shows that an empty refusal list writes no family at all, not even its HELP.
  for (const char* absent :
       {"orlix_offset", "orlix_pulse_jitter", "orlix_drift", "orlix_satellites", "orlix_receiver",
        "orlix_last_pulse", "orlix_feed", "orlix_refusals"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  EXPECT_NE(text.find("orlix_state{state=\"not_found\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("orlix_steered_rate_ratio 0\n"), std::string::npos);
  EXPECT_NE(text.find("orlix_clock_settings_total 0\n"), std::string::npos);

  // Setting jitter alone adds its family: 1100 ns is written as 1.1e-06 seconds, directly after
  // its TYPE line.
  s.jitterNs = 1100;  // 1.1 us
  EXPECT_NE(MetricsText(s).find("# TYPE orlix_pulse_jitter_seconds gauge\n"
                                "orlix_pulse_jitter_seconds 1.1e-06\n"),
            std::string::npos);
}

// Every line ends with '\n', every family has its HELP and TYPE before its
// samples, and no family appears twice.
TEST(MetricsText, EveryFamilyIsDeclaredOnceBeforeItsSamples) {
  MetricsSnapshot s = KnownState();
  // Jitter is set so that every family the writer knows appears in the text.
  s.jitterNs = 2000;
  const std::string text = MetricsText(s);
  ASSERT_FALSE(text.empty());
  // Because the text ends with a newline, each find below hits a newline, and the loop stops with
  // start equal to the size.
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::string> declared;
  std::string help;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0) {
      // The name is the word after "# HELP ", up to the next space; it is kept until the TYPE line
      // that must follow it.
      help = line.substr(7, line.find(' ', 7) - 7);
    } else if (line.rfind("# TYPE ", 0) == 0) {
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_EQ(name, help) << "TYPE without its HELP just before";
      for (const std::string& d : declared) EXPECT_NE(d, name) << "declared twice";
      declared.push_back(name);
    } else {
      ASSERT_FALSE(declared.empty()) << line;
      // A sample's name ends at its label brace or at the space before its value.
      const std::string name = line.substr(0, line.find_first_of("{ "));
      // Each sample must belong to the most recently declared family, so one family's samples are
      // never split by another family's declaration.
      EXPECT_EQ(name, declared.back()) << line;
    }
  }
  // Thirteen families from the golden state, plus pulse jitter.
  EXPECT_EQ(declared.size(), 14u);
}

TEST(MetricsText, LabelValuesAreEscaped) {
  struct Case {
    const char* raw;
    const char* written;
  };
  // A raw backslash, quote and newline (the fifth case) give six characters, because each added
  // escaping backslash is written once and not escaped again; an empty value stays empty.
  const Case cases[] = {
      {"plain", "plain"},
      {"C:\\ProgramData\\orlix.sock", "C:\\\\ProgramData\\\\orlix.sock"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.raw), c.written) << c.raw;
}

TEST(MetricsText, ValuesReadBackExactly) {
  struct Case {
    double value;
    const char* written;
  };
  // In these cases negative zero loses its sign, exponents have at least two digits, a whole
  // number such as 123456789 has no exponent, and the infinities and NaN take the exposition
  // format's spellings.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},  // a steered rate of nothing, from a negative product
      {1.0, "1"},
      {-0.000125, "-0.000125"},
      {1.5e-7, "1.5e-07"},
      {123456789.0, "123456789"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(MetricValue(c.value), c.written) << c.written;
  // Whatever the value, its text reads back as the same double.
  for (const double v : {0.1, 1.0 / 3.0, -2.5e-9, 4.4e-5, 18.25e-6})
    EXPECT_EQ(std::stod(MetricValue(v)), v) << MetricValue(v);
}

}  // namespace
}  // namespace orlix
