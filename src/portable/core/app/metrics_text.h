// The figures a monitoring system reads, in the Prometheus text exposition
// format (version 0.0.4), as node_exporter's and windows_exporter's textfile
// collectors take them: for each metric a "# HELP" and a "# TYPE" line, then
// its samples, each line ended by '\n'. Base units throughout: seconds, and
// rates as ratios (seconds per second). A figure not known is not written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlix {

// What the engine shows at one moment.
struct MetricsSnapshot {
  // The synchronisation state (gnss_state.h: kStateNotFound...).
  int state = 0;

  // The PC clock's offset from GNSS time at the pulses (positive: the clock
  // is ahead): the last one, the mean and RMS of the last ones, and how many
  // those are (0: none measured, no offset figure is written).
  int offsetCount = 0;
  double lastOffsetNs = 0.0;
  double meanOffsetNs = 0.0;
  double rmsOffsetNs = 0.0;
  // The RMS of the accepted edges' residuals from a line fitted over the
  // last ones: how good the port's stamps are (empty: not known).
  std::optional<double> jitterNs;

  // The clock's own rate error as the offsets show it (ppm, positive: it
  // runs fast), when known.
  std::optional<double> driftPpm;
  // The rate correction in force (ppm; 0 when the clock is not steered).
  double steeredRatePpm = 0.0;

  // How many times the clock was set since the program started.
  uint64_t settings = 0;
  // How many times each rule refused a pulse's time, by the rule's name.
  std::vector<std::pair<std::string, uint64_t>> refusals;

  // The satellites the receiver uses in its fix (empty: not reported).
  std::optional<int> satellitesInUse;

  // The receiver's link: the port and the profile in use (none: not open).
  struct Receiver {
    std::string port;
    std::string profile;   // "m400", "Trimble"
    std::string protocol;  // "NMEA", "TSIP"
    int speed = 0;         // bits per second
  };
  std::optional<Receiver> receiver;

  // Seconds since the last pulse seen (empty: none yet).
  std::optional<double> lastPulseAgeS;

  // The NTP feeds configured, each with whether its last sample was taken.
  struct Feed {
    std::string feed;    // "chrony", "shm"
    std::string target;  // the socket's path, the unit's number
    bool up = false;
  };
  std::vector<Feed> feeds;
};

// The text of the metrics file.
std::string MetricsText(const MetricsSnapshot& snapshot);

// A label value as the format writes it between quotes: '\\', '"' and the
// line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// A sample's value: the shortest text that reads back as the same double
// ("0.000125", "-1.5e-07", "NaN", "+Inf"), independent of the locale.
std::string MetricValue(double value);

}  // namespace orlix
