// How close the PC clock stays to GNSS time: the whole engine against the
// simulated receiver for an hour of program time, with a PC clock that runs
// 20 ppm fast and wanders, and CTS edges stamped with a random latency. The
// true offset of the simulated system clock (against the receiver's time)
// is sampled every second and summed up per mode:
//   stepping, delay uncorrected: the clock set to the second with ms 0
//   stepping, whole ms         : the same rounded to the millisecond (Windows)
//   stepping                   : the time since the edge added (default)
//   discipline                 : Discipline=1, the rate steered
// for a UART-like latency (0..2 µs) and a USB-like one (0..1 ms).
// Usage: orlix-clock-quality [--minutes N] [--ppm F] [--wander F] [--csv MODE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "seams/nanoseconds.h"

using orlix::EngineTestAccess;
using orlix::sim::Simulation;
using orlix::sim::SimulationConfig;

namespace {

struct Mode {
  const char* name;
  bool discipline;
  bool uncorrected;
  bool wholeMilliseconds;  // set like SetSystemTime
};

struct Figures {
  double rmsUs = 0, p99Us = 0, maxUs = 0;
  size_t steps = 0;
  double firstSetS = -1, lockS = -1;
  size_t rateCalls = 0;
};

constexpr int64_t kSecondUs = 1000000;

std::string Settings(bool discipline, int64_t ppsOffsetNs, int accuracyUs) {
  char text[400];
  std::snprintf(text, sizeof text,
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                "\"COMPort\"=dword:00000003\n"
                "\"Discipline\"=dword:%08x\n"
                "\"PPSOffset\"=dword:%08x\n"
                "\"PPSaccuracy\"=dword:%08x\n",
                discipline ? 1u : 0u, static_cast<unsigned>(static_cast<int32_t>(ppsOffsetNs)),
                static_cast<unsigned>(accuracyUs));
  return text;
}

Figures Run(const Mode& mode, int64_t latencyUs, int minutes, double ppm, double wander,
            FILE* csv) {
  SimulationConfig config;
  // The mean latency is what a user would find and enter as PPSOffset.
  config.settings = Settings(mode.discipline, latencyUs * 1000 / 2,
                             latencyUs >= 500 ? static_cast<int>(latencyUs * 2) : 1000);
  Simulation sim(config);
  EngineTestAccess::settings(sim.engine).TraceLevel = 1;
  sim.clock.SetFrequencyError(ppm);
  sim.clock.SetWander(wander, 7);
  sim.serial.SetStampLatency(latencyUs, 11);
  if (mode.uncorrected) sim.clock.KeepWholeSecondsOnly(true);
  if (mode.wholeMilliseconds) sim.clock.SetSettingResolution(1000000);

  const int64_t base = orlix::ToUnixSeconds(config.receiver.firstSecondUtc);
  const int64_t firstUs = config.receiver.firstSecondUs;
  std::vector<double> offsets;  // µs, one a second from the first setting on
  std::vector<int64_t> times;
  Figures f;
  for (int64_t s = 0; s < minutes * 60; ++s) {
    sim.RunFor(kSecondUs);
    const int64_t now = sim.NowUs();
    const int64_t trueNs = orlix::JoinNs(base, (now - firstUs) * 1000);
    const double offsetUs = static_cast<double>(sim.clock.RealTimeNs() - trueNs) / 1000.0;
    if (sim.clock.Settings().empty()) continue;
    if (f.firstSetS < 0) f.firstSetS = static_cast<double>(now) / 1e6;
    offsets.push_back(offsetUs);
    times.push_back(now);
    if (csv != nullptr) std::fprintf(csv, "%.0f,%.3f\n", now / 1e6, offsetUs);
  }
  f.steps = sim.clock.Settings().size();
  f.rateCalls = sim.clock.RateAdjustments().size();
  if (offsets.empty()) return f;
  // Locked: the start of the first minute with every offset within 20 µs
  // (or within the edge latency, when that is larger); stepping counts as
  // locked from its first setting.
  const double lockUs = std::max(20.0, static_cast<double>(latencyUs));
  size_t lock = 0;
  if (mode.discipline) {
    lock = offsets.size();
    size_t run = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      run = std::fabs(offsets[i]) < lockUs ? run + 1 : 0;
      if (run == 60) {
        lock = i + 1 - 60;
        break;
      }
    }
  }
  if (lock >= offsets.size()) return f;
  f.lockS = static_cast<double>(times[lock]) / 1e6;
  std::vector<double> after(offsets.begin() + static_cast<long>(lock), offsets.end());
  double sum = 0;
  for (double o : after) sum += o * o;
  f.rmsUs = std::sqrt(sum / static_cast<double>(after.size()));
  std::vector<double> magnitudes;
  for (double o : after) magnitudes.push_back(std::fabs(o));
  std::sort(magnitudes.begin(), magnitudes.end());
  f.maxUs = magnitudes.back();
  f.p99Us = magnitudes[std::min(
      magnitudes.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(magnitudes.size())))];
  return f;
}

constexpr const char* kUsage =
    "usage: orlix-clock-quality [--minutes N] [--ppm F] [--wander F] [--csv MODE]\n"
    "Runs the engine against the simulated receiver for N minutes of program time\n"
    "(default 60) with a PC clock F ppm fast (default 20) wandering by F ppm per\n"
    "second (default 0.005), in each mode and for a UART's and a USB adapter's edge\n"
    "latency, and prints the true offsets as a table. --csv MODE (a mode's name, as\n"
    "in the table's first column) writes that mode's offset each second to standard\n"
    "error.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Every option takes a value: one left without it is a mistake, not
  // something to ignore.
  if (argc % 2 == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int minutes = 60;
  double ppm = 20.0;
  double wander = 0.005;
  const char* csvMode = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--minutes") == 0)
      minutes = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--ppm") == 0)
      ppm = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--wander") == 0)
      wander = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--csv") == 0)
      csvMode = argv[i + 1];
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const Mode modes[] = {{"stepping, delay uncorrected", false, true, false},
                        {"stepping, whole ms (Windows)", false, false, true},
                        {"stepping", false, false, false},
                        {"discipline", true, false, false}};
  std::printf("PC clock %+.1f ppm, wander %.3f ppm per second, %d minutes of program time\n\n", ppm,
              wander, minutes);
  std::printf(
      "mode | edge latency | RMS (us) | 99th percentile (us) | maximum (us) | steps | first "
      "setting (s) | locked (s)\n");
  std::printf("---|---|---|---|---|---|---|---\n");
  for (int64_t latency : {2, 1000}) {
    for (const Mode& mode : modes) {
      FILE* csv = csvMode != nullptr && std::strcmp(csvMode, mode.name) == 0 && latency == 2
                      ? stderr
                      : nullptr;
      const Figures f = Run(mode, latency, minutes, ppm, wander, csv);
      char lock[32] = "never";
      if (f.lockS >= 0) std::snprintf(lock, sizeof lock, "%.0f", f.lockS);
      std::printf("%s | 0..%lld us | %.1f | %.1f | %.1f | %zu | %.0f | %s\n", mode.name,
                  static_cast<long long>(latency), f.rmsUs, f.p99Us, f.maxUs, f.steps, f.firstSetS,
                  lock);
    }
  }
  return 0;
}
