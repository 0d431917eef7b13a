/*
 * Builds the metrics file's text from one MetricsSnapshot. Each figure is a Family, which appends
 * its HELP and TYPE lines to the caller's string when made, then one line per Sample, with label
 * values passed through EscapeLabelValue and numbers through MetricValue. MetricsText writes the
 * families in a fixed order: the state, the steered rate and the clock settings are always
 * written, the others only when their figure is present or their list is not empty. Nanoseconds
 * become seconds and ppm become ratios before they are written.
 */
#include "core/app/metrics_text.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

#include "core/model/gnss_state.h"

namespace orlix {

namespace {

// Divisors to the format's base units: 1500 ns / kNsPerSecond is 1.5e-06 s, and 2.5 ppm /
// kPpmPerRatio is 2.5e-06.
constexpr double kNsPerSecond = 1e9;
constexpr double kPpmPerRatio = 1e6;

// One metric family: its help and type lines, then its samples.
class Family {
 public:
  // The header is written at once, so each Family must be made before its samples, once per metric
  // name; out_ and name_ point at the caller's string and text, which must outlive it.
  Family(std::string& out, const char* name, const char* type, const char* help)
      : out_(out), name_(name) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // A sample: `labels` as name/value pairs.
  Family& Sample(double value,
                 std::initializer_list<std::pair<const char*, std::string_view>> labels = {}) {
    out_ += name_;
    // With no labels there are no braces: a value of 1.5 gives the line "orlix_offset_seconds
    // 1.5".
    if (labels.size() != 0) {
      out_ += '{';
      bool first = true;
      // Labels keep the order given, joined by commas with no space, e.g. {feed="shm",target="0"}.
      for (const auto& [label, text] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label;
        out_ += "=\"";
        out_ += EscapeLabelValue(text);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += MetricValue(value);
    out_ += '\n';
    return *this;
  }

 private:
  std::string& out_;
  const char* name_;
};

// Only the four states have a label; any other value gives nullptr, so callers pass just these
// constants, as MetricsText does.
const char* StateLabel(int state) {
  switch (state) {
    case kStateNotFound:
      return "not_found";
    case kStateGotLocation:
      return "got_location";
    case kStateGotTime:
      return "got_time";
    case kStateSynchronized:
      return "synchronized";
    default:
      return nullptr;
  }
}

}  // namespace

// One pass, so a backslash added for a quote is never escaped a second time; other control
// characters, a tab for one, pass through unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string MetricValue(double value) {
  // NaN and the infinities get the format's own spellings, where to_chars would write lower-case
  // nan and inf.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // A rate of -0 reads as 0 ("-0" is a number, but an odd one to watch).
  if (value == 0.0) return "0";
  // Shortest round trip; never a locale's decimal comma.
  char text[32];
  // With no precision given, to_chars writes the shortest text that reads back as the same double,
  // always with a '.', whatever the locale.
  const std::to_chars_result done = std::to_chars(text, text + sizeof text, value);
  // On failure a sample still gets a value, so the line stays well formed.
  if (done.ec != std::errc()) return "NaN";
  return std::string(text, done.ptr);
}

std::string MetricsText(const MetricsSnapshot& s) {
  std::string out;
  out.reserve(4096);

  {
    Family state(out, "orlix_state", "gauge",
                 "The synchronisation state: 1 for the current one, 0 for the others.");
    // One sample per state, so the family has four lines; when s.state is one of them exactly one
    // reads 1, otherwise all four read 0.
    for (const int each : {kStateNotFound, kStateGotLocation, kStateGotTime, kStateSynchronized})
      state.Sample(each == s.state ? 1 : 0, {{"state", StateLabel(each)}});
  }

  // With no pulse measured the four offset families are left out, not written as zeros.
  if (s.offsetCount > 0) {
    // A temporary: it writes its header and its one sample and is gone at the end of the
    // statement.
    Family(out, "orlix_offset_seconds", "gauge",
           "The PC clock's offset from GNSS time at the last pulse (positive: the clock is "
           "ahead).")
        .Sample(s.lastOffsetNs / kNsPerSecond);
    Family(out, "orlix_offset_mean_seconds", "gauge",
           "The mean of the PC clock's offset over the last pulses (orlix_offset_samples).")
        .Sample(s.meanOffsetNs / kNsPerSecond);
    Family(out, "orlix_offset_rms_seconds", "gauge",
           "The RMS of the PC clock's offset over the last pulses (orlix_offset_samples).")
        .Sample(s.rmsOffsetNs / kNsPerSecond);
    Family(out, "orlix_offset_samples", "gauge",
           "How many pulses the offset's mean and RMS are taken over.")
        .Sample(s.offsetCount);
  }
  if (s.jitterNs) {
    Family(out, "orlix_pulse_jitter_seconds", "gauge",
           "The RMS of the pulses' stamps around a line fitted over the last ones: how good the "
           "port's stamps are.")
        .Sample(*s.jitterNs / kNsPerSecond);
  }
  if (s.driftPpm) {
    // e.g. driftPpm 12.5 is written as 1.25e-05.
    Family(out, "orlix_drift_ratio", "gauge",
           "The PC clock's own rate error in seconds per second (1e-6 is 1 ppm; positive: it "
           "runs fast), without the rate ORLIX steers.")
        .Sample(*s.driftPpm / kPpmPerRatio);
  }
  Family(out, "orlix_steered_rate_ratio", "gauge",
         "The rate correction ORLIX holds on the PC clock in seconds per second (1e-6 is 1 ppm; "
         "0: not steered).")
      .Sample(s.steeredRatePpm / kPpmPerRatio);

  // The counter goes out as a double, exact up to 2^53.
  Family(out, "orlix_clock_settings_total", "counter",
         "How many times ORLIX set the PC clock since it started.")
      .Sample(static_cast<double>(s.settings));
  // Each rule's name becomes its reason label, in the vector's order.
  if (!s.refusals.empty()) {
    Family refusals(out, "orlix_refusals_total", "counter",
                    "How many pulses' times a rule refused to write, by the rule.");
    for (const auto& [reason, count] : s.refusals)
      refusals.Sample(static_cast<double>(count), {{"reason", reason}});
  }

  if (s.satellitesInUse) {
    Family(out, "orlix_satellites_in_use", "gauge", "The satellites the receiver uses in its fix.")
        .Sample(*s.satellitesInUse);
  }
  if (s.receiver) {
    const MetricsSnapshot::Receiver& r = *s.receiver;
    // The value is a constant 1; what it tells is in the labels, the speed as decimal text (9600
    // gives "9600").
    Family(out, "orlix_receiver_info", "gauge",
           "The receiver's port and the profile it is read with (always 1).")
        .Sample(1, {{"port", r.port},
                    {"profile", r.profile},
                    {"protocol", r.protocol},
                    {"speed", std::to_string(r.speed)}});
  }
  if (s.lastPulseAgeS) {
    Family(out, "orlix_last_pulse_age_seconds", "gauge", "Seconds since the last pulse seen.")
        .Sample(*s.lastPulseAgeS);
  }
  // One line per configured feed, labelled by feed and target.
  if (!s.feeds.empty()) {
    Family feeds(out, "orlix_feed_up", "gauge",
                 "1 when the NTP feed took the last pulse's sample; 0 when it failed or has had "
                 "none yet.");
    for (const MetricsSnapshot::Feed& feed : s.feeds)
      feeds.Sample(feed.up ? 1 : 0, {{"feed", feed.feed}, {"target", feed.target}});
  }
  return out;
}

}  // namespace orlix
