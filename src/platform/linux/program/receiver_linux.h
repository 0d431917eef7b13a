// What differs between the Linux program over this machine's receiver and
// clock and the same program over the simulated receiver and a simulated
// system clock (--simulate). Both files are linked; the command line picks
// one at run time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/gnss/nmea/text_sink.h"
#include "platform/linux/command_line.h"
#include "platform/linux/serial_device_linux.h"
#include "seams/journal_storage.h"
#include "seams/power_latency.h"

namespace orlix {

// What the program gives the engine, whichever receiver it runs on. The
// status view reads the engine's own status queue.
struct ProgramLinks {
  JournalStorage& journalStorage;
  // The decoders' "Syntax error" lines.
  TextSink& standardOutput;
  // Stops the program (the simulation's time limit).
  std::function<void()> stop;
  // PowerLatency's request, opened before the program became the service's
  // user (none for the simulation).
  PowerLatencyRequest* powerLatency = nullptr;
};

class ProgramReceiver {
 public:
  virtual ~ProgramReceiver() = default;
  virtual Engine& engine() = 0;
  // What runs the supervisor's cycles.
  virtual SupervisorRunner& runner() = 0;
  // The real receiver's port is watched by the link watchdog and the run's
  // time limit is wall time; the simulation keeps both in virtual time.
  virtual bool RunsInRealTime() const = 0;
  // What keeps pulses from coming (empty while nothing does); none for the
  // simulation.
  virtual std::function<std::string()> PulseProblem() { return {}; }
  // Once the journal is open: what was wrong in the settings file.
  virtual void JournalSettingsProblems() {}
  // SIGHUP: the settings are read again (Engine::ReloadSettings) from where
  // this receiver keeps them, and journalled as at the start.
  virtual void ReloadSettings() {}
  // The real port, for the status view's choice of a port by its path;
  // none for the simulation.
  virtual LinuxSerialDevice* serialDevice() { return nullptr; }
  // Where the options form's values are written (the settings file's path;
  // empty: kept in memory), and why the last write failed (empty: it did
  // not).
  virtual std::string SettingsPlace() { return {}; }
  virtual std::string SettingsWriteProblem() { return {}; }
  // The run is over: a last word on standard output, if any.
  virtual void ReportAtEnd() {}
};

std::unique_ptr<ProgramReceiver> MakeRealReceiver(const Options& options,
                                                  const ProgramLinks& links);
std::unique_ptr<ProgramReceiver> MakeSimulatedReceiver(const Options& options,
                                                       const ProgramLinks& links);

}  // namespace orlix
