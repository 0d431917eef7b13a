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
#include "platform/linux/power_latency_linux.h"
#include "platform/linux/privileges.h"
#include "platform/linux/program/receiver_linux.h"
#include "platform/linux/startup_hooks_linux.h"
#include "platform/linux/terminal/front_end.h"

namespace {

using namespace orlix;

// Blocks SIGINT, SIGTERM and SIGHUP in every thread; one thread takes them.
// SIGINT and SIGTERM stop the program (a service stop, or Ctrl-C in a
// headless run). A SIGHUP that a process sends (`systemctl reload orlix`,
// `kill -HUP`) has the settings read again, as often as it comes; the one
// the kernel sends when the program's terminal hangs up still stops it, or
// a headless run would outlive its closed terminal. Finish ends that
// thread before anything it reaches is destroyed: a signal that comes
// later stays blocked and pending, and dies with the process.
class SignalStop {
 public:
  SignalStop() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Start(std::function<void()> onStop, std::function<void()> onReload) {
    thread_ = std::thread([this, onStop, onReload] {
      const timespec slice{0, 100'000'000};
      while (!done_.load()) {
        siginfo_t info{};
        const int signal = sigtimedwait(&set_, &info, &slice);
        if (signal <= 0) continue;
        if (signal == SIGHUP && info.si_code != SI_KERNEL) {
          onReload();
          continue;
        }
        onStop();
        return;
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
// when it cannot: the program still runs, its journal reaches no file. The
// cause is the storage's (a link refused, a directory someone else can
// write, a full disk, ...).
void CheckJournalDirectory(Journal& journal, const FileJournalStorage& storage,
                           const std::string& directory) {
  if (journal.FileIsOpen()) return;
  std::string cause = storage.problem();
  if (cause.empty()) cause = std::strerror(access(directory.c_str(), W_OK) == 0 ? EIO : errno);
  std::fprintf(stderr,
               "orlix: cannot write the journal in %s (%s); journal lines are not kept.\n"
               "orlix: choose another directory with --journal-dir DIR or ORLIX_JOURNAL_DIR.\n",
               directory.c_str(), cause.c_str());
}

// The directory part of a file's path ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A run by root over the service's files (the package's layout: the
// settings and journal directories belong to the service's user) becomes
// that user before any file is opened, keeping only the right to set the
// clock and the real-time priority. The port is opened after, as that user
// (who is in dialout), like every reopening. False when the program must
// not run: the cause is on standard error.
bool BecomeServiceUser(const Options& options, const std::string& lockPath, std::string& report) {
  if (geteuid() != 0) return true;
  uid_t owner = 0;
  gid_t group = 0;
  std::string problem;
  if (!FilesOwner({DirectoryOf(options.settingsPath), options.journalDirectory}, owner, group,
                  problem)) {
    std::fprintf(stderr, "orlix: %s; not started\n", problem.c_str());
    return false;
  }
  if (owner == 0) return true;
  // Root's lock is the service's (one instance): its runtime directory
  // goes to that user, as systemd's RuntimeDirectory= does.
  if (DirectoryOf(lockPath) == kRootLockDirectory &&
      !GiveRuntimeDirectory(kRootLockDirectory, owner, group, problem)) {
    std::fprintf(stderr, "orlix: the lock's directory %s; not started\n", problem.c_str());
    return false;
  }
  if (!BecomeFilesOwner(owner, group, report, problem)) {
    std::fprintf(stderr, "orlix: becoming the owner of the service's files: %s; not started\n",
                 problem.c_str());
    return false;
  }
  return true;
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

// What the program learnt before its journal opened (the change of user,
// the settings file's problems, the port map, the journal directory): in
// the journal as soon as it is open, so that a run that ends before its
// status view (a refused confirmation, a lock held by another) has it too.
void JournalEarlyLines(const Options& options, ProgramReceiver& receiver,
                       const FileJournalStorage& storage, const std::string& userReport) {
  Journal& journal = receiver.engine().journal();
  if (!userReport.empty()) journal.Trace(2, "%s", userReport.c_str());
  receiver.JournalSettingsProblems();
  if (const char* map = std::getenv("ORLIX_PORT_MAP")) {
    std::vector<PortMapEntry> entries;
    std::string error;
    if (!ParsePortMap(map, entries, error)) journal.Trace(2, "%s", error.c_str());
  }
  CheckJournalDirectory(journal, storage, options.journalDirectory);
}

// What runs when the start-up flow starts the control window: the service
// manager told it is ready, then the status view unless headless.
void RunControlWindow(const Options& options, TerminalFrontEnd& view, std::atomic<bool>& ready,
                      bool noGui) {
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
  // Where the lock goes is root's choice (one instance with the service),
  // made before any change of user; no thread runs yet.
  std::string noLockBecause;
  const std::string lockPath = LockPath(options.simulate, options.journalDirectory, noLockBecause);
  std::string userReport;
  // PowerLatency's device is root's: opened now, kept for the run. An open
  // request asks for nothing until the setting (read later) says so.
  LinuxPowerLatency powerLatency;
  if (!options.simulate) powerLatency.Open();
  if (!BecomeServiceUser(options, lockPath, userReport)) return 1;
  HelperThreads helpers;
  FileJournalStorage storage(options.journalDirectory, DebugOutput(options));
  DebugOutputSink syntaxErrors(storage);
  LinuxStartupHooks hooks(lockPath, noLockBecause);

  // Whoever asks first stops the program (a signal, the quit key, the time
  // limit, a lost terminal); the others find it done.
  Startup* startup = nullptr;
  std::atomic<bool> stopping{false};
  auto stop = [&startup, &stopping, service = options.service] {
    if (startup == nullptr || stopping.exchange(true)) return;
    if (service) NotifyServiceManager("STOPPING=1");
    startup->StopApplication();
  };
  const ProgramLinks links{storage, syntaxErrors, stop, options.simulate ? nullptr : &powerLatency};
  const std::unique_ptr<ProgramReceiver> receiver =
      options.simulate ? MakeSimulatedReceiver(options, links) : MakeRealReceiver(options, links);
  Engine& engine = receiver->engine();

  TerminalFrontEnd view(engine, engine.statusQueue(), options.simulate);
  Startup flow(engine, hooks, view, receiver->runner());
  startup = &flow;
  view.SetStop(stop);
  if (auto problem = receiver->PulseProblem()) view.SetPulseProblem(std::move(problem));
  view.SetSerialDevice(receiver->serialDevice());
  view.SetSettingsPlace(receiver->SettingsPlace(),
                        [&receiver] { return receiver->SettingsWriteProblem(); });
  std::atomic<bool> ready{false};
  hooks.journalOpened = [&] { JournalEarlyLines(options, *receiver, storage, userReport); };
  hooks.controlWindow = [&](bool noGui) { RunControlWindow(options, view, ready, noGui); };
  hooks.endControlWindow = [&] { view.End(); };
  // A signal during the confirmation ends it too (the entry thread runs it).
  helpers.signals.Start(
      [&] {
        view.End();
        stop();
      },
      [&] { receiver->ReloadSettings(); });
  helpers.Start(options, *receiver, flow.stopEvent(), stop);

  int code = flow.Run(options.noGui ? "-nogui" : "");
  // From here on nothing stops the program twice.
  const bool stopAsked = stopping.exchange(true);
  helpers.Finish(flow.stopEvent());
  // A service that ended before it was ready, without being asked to, failed
  // to start (the lock, most often): systemd is told so by the exit status.
  if (options.service && !ready.load() && !stopAsked) code = 1;
  // No place for the lock (or none that may be used): the program did not
  // run, and said why on standard error (the journal's own trouble too, when
  // it opened).
  // Another instance runs: this one did not (the message is on standard
  // error), which a script must be able to tell from a run that ended well.
  if (!hooks.lockProblem().empty() || hooks.anotherInstance()) code = 1;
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
