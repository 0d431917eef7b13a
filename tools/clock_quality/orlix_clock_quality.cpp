// How close the PC clock stays to GNSS time: the whole engine against the
// simulated receiver for an hour of program time, with a PC clock that runs
// 20 ppm fast and wanders, and CTS edges stamped with a latency drawn from
// a model (platform/sim/stamp_latency.h: the published figures of each way
// of stamping, with power saving off and with the default power
// management, and two uniform ones). The true offset of the simulated
// system clock (against the receiver's time) is sampled every second and
// summed up per model and mode:
//   stepping, delay uncorrected: the clock set to the second with ms 0
//   stepping, whole ms         : the same rounded to the millisecond (Windows)
//   stepping                   : the time since the edge added (default)
//   discipline                 : Discipline=1, the rate steered
// PPSOffset is the model's mean latency (what a user enters after measuring
// it); what is left of the offset's mean (the bias, which a further
// PPSOffset would remove) is shown apart, and the RMS, 99th percentile and
// maximum are taken around it, from the lock to the end of the run.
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
#include "platform/sim/stamp_latency.h"
#include "seams/nanoseconds.h"

using orlix::EngineTestAccess;
using orlix::sim::LatencyModel;
using orlix::sim::Simulation;
using orlix::sim::SimulationConfig;

namespace {

struct Mode {
  const char* name;  // in the table
  const char* key;   // for --modes
  bool discipline;
  bool uncorrected;
  bool wholeMilliseconds;  // set like SetSystemTime
};

constexpr Mode kModes[] = {{"stepping, delay uncorrected", "uncorrected", false, true, false},
                           {"stepping, whole ms (Windows)", "whole-ms", false, false, true},
                           {"stepping", "stepping", false, false, false},
                           {"discipline", "discipline", true, false, false}};

struct Figures {
  double biasUs = 0;                       // the mean true offset from the lock on
  double rmsUs = 0, p99Us = 0, maxUs = 0;  // around that mean
  double rawRmsUs = 0;                     // around 0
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

// The PPSOffset a user would enter for this model: its mean latency.
int64_t PpsOffsetNs(const LatencyModel& model) {
  return std::llround(model.meanNs);
}

Figures Run(const Mode& mode, const LatencyModel& model, int minutes, double ppm, double wander,
            FILE* csv) {
  SimulationConfig config;
  // The edges' scatter around the grid stays within the accepted window
  // (at least the default 1 ms).
  const int accuracyUs = static_cast<int>(
      std::max(1000.0, std::ceil((model.sdNs * 8 + std::fabs(model.meanNs)) / 1000.0)));
  config.settings = Settings(mode.discipline, PpsOffsetNs(model), accuracyUs);
  Simulation sim(config);
  EngineTestAccess::settings(sim.engine).TraceLevel = 1;
  sim.clock.SetFrequencyError(ppm);
  sim.clock.SetWander(wander, 7);
  sim.serial.SetStampLatency(model, 11);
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
  // (or four of the latency's standard deviations, when that is larger);
  // stepping counts as locked from its first setting.
  const double lockUs = std::max(20.0, 4 * model.sdNs / 1000.0);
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
  const std::vector<double> after(offsets.begin() + static_cast<long>(lock), offsets.end());
  const double n = static_cast<double>(after.size());
  double sum = 0, squares = 0;
  for (double o : after) {
    sum += o;
    squares += o * o;
  }
  f.biasUs = sum / n;
  f.rawRmsUs = std::sqrt(squares / n);
  double around = 0;
  std::vector<double> magnitudes;
  for (double o : after) {
    around += (o - f.biasUs) * (o - f.biasUs);
    magnitudes.push_back(std::fabs(o - f.biasUs));
  }
  f.rmsUs = std::sqrt(around / n);
  std::sort(magnitudes.begin(), magnitudes.end());
  f.maxUs = magnitudes.back();
  f.p99Us = magnitudes[std::min(magnitudes.size() - 1, static_cast<size_t>(0.99 * n))];
  return f;
}

constexpr const char* kUsage =
    "usage: orlix-clock-quality [--minutes N] [--ppm F] [--wander F] [--models LIST]\n"
    "                           [--modes LIST] [--csv MODE]\n"
    "Runs the engine against the simulated receiver for N minutes of program time\n"
    "(default 60) with a PC clock F ppm fast (default 20) wandering by F ppm per\n"
    "second (default 0.005), for each edge latency model and mode, and prints the\n"
    "true offsets as a table: the bias (the mean left with PPSOffset set to the\n"
    "model's mean latency) and, around it, the RMS, 99th percentile and maximum,\n"
    "from the lock to the end of the run.\n"
    "--models LIST: comma-separated model names (default: all): ideal, usb-uniform,\n"
    "  uart-awake, uart-default, ft232r-awake, ft232r-default, kernel-pps-awake,\n"
    "  kernel-pps-default, poll-uart-awake, poll-uart-default.\n"
    "--modes LIST: comma-separated (default: all): uncorrected, whole-ms, stepping,\n"
    "  discipline.\n"
    "--csv MODE (a mode's name, as in the table's first column) writes that mode's\n"
    "offset each second, under the first model, to standard error.\n";

std::vector<std::string> Split(const char* list) {
  std::vector<std::string> out;
  std::string item;
  for (const char* c = list;; ++c) {
    if (*c == ',' || *c == '\0') {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (*c == '\0') break;
    } else {
      item += *c;
    }
  }
  return out;
}

int Refuse(const char* what, const char* value) {
  std::fprintf(stderr, "orlix-clock-quality: %s '%s'\n", what, value);
  std::fputs(kUsage, stderr);
  return 2;
}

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
  const std::vector<LatencyModel> all = orlix::sim::AllLatencyModels();
  std::vector<const LatencyModel*> models;
  std::vector<const Mode*> modes;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--minutes") == 0) {
      minutes = std::atoi(value);
      if (minutes < 1 || minutes > 100000) return Refuse("--minutes takes 1 to 100000, not", value);
    } else if (std::strcmp(argv[i], "--ppm") == 0) {
      ppm = std::atof(value);
    } else if (std::strcmp(argv[i], "--wander") == 0) {
      wander = std::atof(value);
    } else if (std::strcmp(argv[i], "--csv") == 0) {
      csvMode = value;
    } else if (std::strcmp(argv[i], "--models") == 0) {
      for (const std::string& name : Split(value)) {
        const LatencyModel* model = orlix::sim::FindLatencyModel(all, name);
        if (model == nullptr) return Refuse("no latency model", name.c_str());
        models.push_back(model);
      }
    } else if (std::strcmp(argv[i], "--modes") == 0) {
      for (const std::string& name : Split(value)) {
        const Mode* found = nullptr;
        for (const Mode& mode : kModes)
          if (name == mode.key) found = &mode;
        if (found == nullptr) return Refuse("no mode", name.c_str());
        modes.push_back(found);
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (models.empty())
    for (const LatencyModel& model : all) models.push_back(&model);
  if (modes.empty())
    for (const Mode& mode : kModes) modes.push_back(&mode);

  std::printf(
      "PC clock %+.1f ppm, wander %.3f ppm per second, %d minutes of program time; figures from "
      "the lock to the end\n\n",
      ppm, wander, minutes);
  std::printf(
      "mode | edge latency model | latency mean / SD (us) | PPSOffset (us) | bias (us) | RMS "
      "(us) | 99th percentile (us) | maximum (us) | RMS with the bias (us) | steps | first "
      "setting (s) | locked (s)\n");
  std::printf("---|---|---|---|---|---|---|---|---|---|---|---\n");
  for (const LatencyModel* model : models) {
    for (const Mode* mode : modes) {
      FILE* csv =
          csvMode != nullptr && std::strcmp(csvMode, mode->name) == 0 && model == models.front()
              ? stderr
              : nullptr;
      const Figures f = Run(*mode, *model, minutes, ppm, wander, csv);
      char lock[32] = "never";
      if (f.lockS >= 0) std::snprintf(lock, sizeof lock, "%.0f", f.lockS);
      std::printf(
          "%s | %s (%s%s) | %.1f / %.1f | %.1f | %+.1f | %.1f | %.1f | %.1f | %.1f | %zu | "
          "%.0f | %s\n",
          mode->name, model->name.c_str(), model->description.c_str(),
          model->published ? ", published" : "", model->meanNs / 1000.0, model->sdNs / 1000.0,
          static_cast<double>(PpsOffsetNs(*model)) / 1000.0, f.biasUs, f.rmsUs, f.p99Us, f.maxUs,
          f.rawRmsUs, f.steps, f.firstSetS, lock);
      std::fflush(stdout);
    }
  }
  return 0;
}
