// The whole engine against the simulated receiver, on one thread, in virtual
// time: the receive loop, the pulse handling, the decoders and the
// supervisor run exactly as in the program, but every wait is a jump of the
// virtual clock. Ten minutes of receiver life take milliseconds and always
// run the same way. Scenario tests and the demonstration use it.
#pragma once

#include <memory>
#include <string>

#include "core/app/engine.h"
#include "core/settings/document_registry.h"
#include "platform/sim/manual_link_threads.h"
#include "platform/sim/memory_journal_storage.h"
#include "platform/sim/recording_datagram_sender.h"
#include "platform/sim/sim_receiver.h"
#include "platform/sim/sim_serial_device.h"
#include "platform/sim/sim_time_config_source.h"
#include "platform/sim/virtual_clock.h"

namespace orlix::sim {

struct SimulationConfig {
  SimReceiverConfig receiver;
  int receiverPort = 3;  // where the receiver is plugged in
  // The PC's clock at the start, deliberately off from GNSS time.
  SystemTime pcClock{2034, 1, 0, 1, 0, 0, 0, 0};
  int32_t biasMinutes = -60;  // the PC's zone (Windows' sign)
  // Settings as a ".reg" text (empty: COMPort = receiverPort, defaults).
  std::string settings;
  // Where the engine keeps its settings (null: `registry`, from `settings`).
  Registry* settingsRegistry = nullptr;
  // The status window's once-a-second link watchdog runs (as while the
  // window is open).
  bool watchdog = false;
  // The engine's system clock (null: the simulated one, `clock`).
  SystemClock* systemClock = nullptr;
  // Where the NTP feeds go (null: nowhere).
  NtpFeedSender* ntpFeeds = nullptr;
  // Where the metrics file goes (null: nowhere).
  MetricsFileWriter* metricsFile = nullptr;
  // The engine reports to its own status queue, which a program's windows
  // read (as in the programs); otherwise to the links given, or to none.
  bool statusQueue = false;
};

class Simulation {
  // Declared first: the members below are built from them.
  SimulationConfig config_;
  NoStatusWindow noStatusWindow_;
  NoControlWindow noControlWindow_;

 public:
  // journal: where journal lines go (null: kept in memory, see Journal()).
  // statusWindow and controlWindow: the front end, if any (each one not
  // given is the engine's status queue with `statusQueue`, none otherwise).
  explicit Simulation(const SimulationConfig& config, JournalStorage* journal = nullptr,
                      StatusWindowLink* statusWindow = nullptr,
                      ControlWindowLink* controlWindow = nullptr, TextSink* output = nullptr);
  ~Simulation();

  // The program's start without its windows: the engine's start (the
  // broadcast socket, settings, journal), the PC's configuration confirmed
  // as the user would; the supervisor opens the configured port at its
  // first cycle.
  void Start();
  // The start was done by the program's own start-up flow over this
  // engine (settings, journal, reference, the GUI thread's port request):
  // only the stepping begins.
  void StartStepping();
  // Runs the engine until `microseconds` of virtual time have passed.
  void RunFor(int64_t microseconds);
  // Runs until the predicate holds (checked after each step) or the time
  // is up; true when it held.
  template <typename Predicate>
  bool RunUntil(Predicate done, int64_t limitUs);

  int64_t NowUs() const { return clock.NowUs(); }
  // Opens or closes the status window, as far as its link watchdog goes.
  void SetWatchdog(bool on) { config_.watchdog = on; }

  sim::VirtualClock clock;
  SimReceiver receiver;
  SimSerialDevice serial;
  MemoryRegistry registry;
  sim::RecordingDatagramSender datagrams;
  sim::SimTimeConfigSource timeConfig;
  sim::ManualLinkThreads threads;
  StringSink standardOutput;
  sim::MemoryJournalStorage memoryJournal;
  Engine engine;

 private:
  bool Step(int64_t endUs);

  int64_t nextCycleUs_ = 0;
  bool started_ = false;
};

template <typename Predicate>
bool Simulation::RunUntil(Predicate done, int64_t limitUs) {
  const int64_t end = clock.NowUs() + limitUs;
  while (!done()) {
    if (!Step(end)) return done();
  }
  return true;
}

}  // namespace orlix::sim
