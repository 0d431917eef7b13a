// What differs between the program over a real receiver (orlix.exe) and the
// one over the simulated receiver and a simulated system clock
// (orlix_simulated.exe, for the tests of the windows: Wine has no CTS on a
// pty). Each executable links one of the two files that make it.
#pragma once

#include <memory>

#include "core/app/control_window_link.h"
#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/gnss/nmea/text_sink.h"
#include "seams/journal_storage.h"
#include "seams/port_enumerator.h"

namespace orlix {

// What the program gives the engine, whichever receiver it runs on. The
// status window reads the engine's own status queue.
struct ProgramLinks {
  JournalStorage& journalStorage;
  TextSink& standardOutput;
  ControlWindowLink& controlWindow;
};

class ProgramReceiver {
 public:
  virtual ~ProgramReceiver() = default;
  virtual Engine& engine() = 0;
  // What runs the supervisor's cycles.
  virtual SupervisorRunner& runner() = 0;
  // The ports the status window offers.
  virtual PortEnumerator& ports() = 0;
  // The simulated receiver stays on its port: the status window's list
  // shows it and nothing else can be chosen.
  virtual bool FixedPort() const = 0;
  // The status window's watchdog resets a silent real link.
  virtual bool WatchesLink() const = 0;
};

std::unique_ptr<ProgramReceiver> MakeProgramReceiver(const ProgramLinks& links);

}  // namespace orlix
