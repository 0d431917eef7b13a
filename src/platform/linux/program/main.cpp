// The Linux program's entry and composition root: the engine over the
// receiver the command line picks (receiver.h: this machine's port, or the
// simulated receiver with --simulate), started by the same start-up flow as
// the Windows program, with a terminal status view or, headless, the journal
// on standard output.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app/engine.h"
#include "core/app/startup.h"
#include "core/gnss/nmea/text_sink.h"
#include "platform/linux/command_line.h"
#include "platform/linux/journal_storage_linux.h"
#include "platform/linux/paths.h"
#include "platform/linux/port_list.h"
#include "platform/linux/port_map.h"
#include "platform/linux/program/receiver_linux.h"
#include "platform/linux/startup_hooks_linux.h"
#include "platform/linux/terminal/front_end.h"

namespace {

using namespace orlix;

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; one thread takes them
// and stops the program (a service stop, or Ctrl-C in a headless run).
// Finish ends that thread before anything it reaches is destroyed: a
// signal that comes later stays blocked and pending, and dies with the
// process.
class SignalStop {
 public:
  SignalStop() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Start(std::function<void()> onSignal) {
    thread_ = std::thread([this, onSignal] {
      const timespec slice{0, 100'000'000};
      while (!done_.load()) {
        if (sigtimedwait(&set_, nullptr, &slice) > 0) {
          onSignal();
          return;
        }
      }
    });
  }
  void Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~SignalStop() { Finish(); }

 private:
  sigset_t set_{};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The link watchdog, once a second in every mode: a receiver that falls
// silent blocks the receive thread's wait, and only the watchdog's kick
// brings the speeds round again. The status view has no say in it, so a
// dialog on screen or no screen at all changes nothing.
class WatchdogThread {
 public:
  void Start(Engine& engine, StopEvent& stop) {
    thread_ = std::thread([&engine, &stop] {
      while (!stop.WaitFor(1000)) engine.WatchLink();
    });
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  ~WatchdogThread() { Finish(); }

 private:
  std::thread thread_;
};

// The decoders' "Syntax error" lines: where the journal's debugger output
// goes, never onto the status view's screen.
class DebugOutputSink : public TextSink {
 public:
  explicit DebugOutputSink(FileJournalStorage& storage) : storage_(storage) {}
  void Write(std::string_view text) override { storage_.DebugOutput(std::string(text).c_str()); }

 private:
  FileJournalStorage& storage_;
};

// The time limit outside the simulation: wall time.
class WallLimit {
 public:
  void Start(double seconds, StopEvent& stop, std::function<void()> onLimit) {
    thread_ = std::thread([seconds, &stop, onLimit] {
      if (!stop.WaitFor(static_cast<uint32_t>(seconds * 1000))) onLimit();
    });
  }
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  ~WallLimit() { Finish(); }

 private:
  std::thread thread_;
};

// Checks that the journal directory can be written, and says what to do
// when it cannot: the program still runs, its journal reaches no file.
void CheckJournalDirectory(Journal& journal, const std::string& directory) {
  if (journal.FileIsOpen()) return;
  std::fprintf(stderr,
               "orlix: cannot write the journal in %s (%s); journal lines are not kept.\n"
               "orlix: choose another directory with --journal-dir DIR or ORLIX_JOURNAL_DIR.\n",
               directory.c_str(),
               std::strerror(access(directory.c_str(), W_OK) == 0 ? EIO : errno));
}

// The program's helper threads. The signals are blocked first, before any
// thread starts; the watchdog and the wall-time limit run only over the real
// receiver (the simulation keeps both in virtual time).
struct HelperThreads {
  SignalStop signals;
  WallLimit wallLimit;
  WatchdogThread watchdog;

  void Start(const Options& options, ProgramReceiver& receiver, StopEvent& stopEvent,
             const std::function<void()>& stop) {
    if (!receiver.RunsInRealTime()) return;
    if (options.forSeconds > 0) wallLimit.Start(options.forSeconds, stopEvent, stop);
    watchdog.Start(receiver.engine(), stopEvent);
  }
  // No helper thread outlives what it uses.
  void Finish(StopEvent& stopEvent) {
    if (!stopEvent.IsSet()) stopEvent.Set();  // ends the helpers' waits
    watchdog.Finish();
    wallLimit.Finish();
    signals.Finish();
  }
};

// The journal's debugger output: standard error, which the service's unit
// hands to the system journal. The status view owns the terminal, so with it
// the lines go out only when standard error leads elsewhere.
FileJournalStorage::DebugSink DebugOutput(const Options& options) {
  return options.noGui || !isatty(STDERR_FILENO) ? FileJournalStorage::DebugSink::kStandardError
                                                 : FileJournalStorage::DebugSink::kNone;
}

// No status view without a terminal that can show it; a simulated fast run
// has a time limit unless one is given.
void SettleOptions(Options& options) {
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const char* term = std::getenv("TERM");
  if (!options.noGui && (!terminal || term == nullptr || std::strcmp(term, "dumb") == 0)) {
    std::fprintf(stderr, "orlix: no terminal for the status view; running headless (--no-gui)\n");
    options.noGui = true;
  }
  if (options.forSeconds < 0 && options.simulate && options.fast) options.forSeconds = 120;
}

// What runs when the start-up flow starts the control window: the journal's
// late lines (settings file, port map, journal directory), the service
// manager told it is ready, then the status view unless headless.
void RunControlWindow(const Options& options, ProgramReceiver& receiver, TerminalFrontEnd& view,
                      std::atomic<bool>& ready, bool noGui) {
  Journal& journal = receiver.engine().journal();
  receiver.JournalSettingsProblems();
  if (const char* map = std::getenv("ORLIX_PORT_MAP")) {
    std::vector<PortMapEntry> entries;
    std::string error;
    if (!ParsePortMap(map, entries, error)) journal.Trace(2, "%s", error.c_str());
  }
  CheckJournalDirectory(journal, options.journalDirectory);
  if (options.service) {
    NotifyServiceManager("READY=1");
    ready = true;
  }
  if (!noGui) view.Run();
}

// The program's composition root: the engine over the receiver the options
// pick, the terminal front end, then the start-up flow until the stop.
int RunProgram(Options& options) {
  SettleOptions(options);
  HelperThreads helpers;
  FileJournalStorage storage(options.journalDirectory, DebugOutput(options));
  DebugOutputSink syntaxErrors(storage);
  LinuxStartupHooks hooks(LockPath(options.simulate, options.journalDirectory));

  // Whoever asks first stops the program (a signal, the quit key, the time
  // limit, a lost terminal); the others find it done.
  Startup* startup = nullptr;
  std::atomic<bool> stopping{false};
  auto stop = [&startup, &stopping, service = options.service] {
    if (startup == nullptr || stopping.exchange(true)) return;
    if (service) NotifyServiceManager("STOPPING=1");
    startup->StopApplication();
  };
  const ProgramLinks links{storage, syntaxErrors, stop};
  const std::unique_ptr<ProgramReceiver> receiver =
      options.simulate ? MakeSimulatedReceiver(options, links) : MakeRealReceiver(options, links);
  Engine& engine = receiver->engine();

  TerminalFrontEnd view(engine, engine.statusQueue(), options.simulate);
  Startup flow(engine, hooks, view, receiver->runner());
  startup = &flow;
  view.SetStop(stop);
  if (auto problem = receiver->PulseProblem()) view.SetPulseProblem(std::move(problem));
  view.SetSerialDevice(receiver->serialDevice());
  std::atomic<bool> ready{false};
  hooks.controlWindow = [&](bool noGui) {
    RunControlWindow(options, *receiver, view, ready, noGui);
  };
  hooks.endControlWindow = [&] { view.End(); };
  // A signal during the confirmation ends it too (the entry thread runs it).
  helpers.signals.Start([&] {
    view.End();
    stop();
  });
  helpers.Start(options, *receiver, flow.stopEvent(), stop);

  int code = flow.Run(options.noGui ? "-nogui" : "");
  // From here on nothing stops the program twice.
  const bool stopAsked = stopping.exchange(true);
  helpers.Finish(flow.stopEvent());
  // A service that ended before it was ready, without being asked to, failed
  // to start (the lock, most often): systemd is told so by the exit status.
  if (options.service && !ready.load() && !stopAsked) code = 1;
  receiver->ReportAtEnd();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;
  if (options.listPorts) {
    PrintLinuxPorts(stdout);
    return 0;
  }
  return RunProgram(options);
}
