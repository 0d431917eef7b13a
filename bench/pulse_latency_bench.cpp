// Time from a CTS edge to the pulse handling's clock call, along the path a
// real edge takes on Linux: the serial backend's own edge watcher, its stamp,
// its wake-up of the receive thread, the receive thread's pulse handling.
//
// A generator thread stands in for the kernel. At each second of the
// monotonic clock it notes the edge's true time, then ends the watcher's
// wait through the modem-line seam the way TIOCMIWAIT returning would; the
// backend stamps the edge where it stamps a real one. The falling edge
// follows 100 ms later, and the receiver's RMC and GSA for the second 50 ms
// after the rise, over a pseudo-terminal the backend reads as its port.
//
// The end of a sample is the moment the pulse handling hands the second to
// the broadcast, right before its 15 s rule decides whether to set the clock:
// every accepted edge gives one, measured against the edge it belongs to
// (the second it names). The grid's accuracy is widened so that a late edge
// still gives its sample; those later than the default 1 ms are counted. The
// clock calls themselves, one in 15 s, are measured the same way and printed
// apart. One second of program time is one
// real second. Nothing here sets the machine's clock.
//
//   pulse_latency_bench [--edges N] [--priority normal|rt] [--load] [--journal] [--capture]
//
// --priority normal: the process gives up CAP_SYS_NICE and its real-time
//   limit first, so the watcher and the receive thread keep the normal
//   priority (what a service gets without LimitRTPRIO); rt: they take the
//   real-time priority they ask for (needs root or a real-time limit).
// --load: two processes per core stream through 256 MiB each meanwhile.
// --journal: the engine's journal lines on stderr, at level 3.
// --capture: PPSCapture 1, the edge caught by polling CTS (the scripted
//   lines' level) around where the grid expects it; prints the share of a
//   core the polling windows take, the reads per window and the bracket.
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/engine.h"
#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "core/settings/document_registry.h"
#include "platform/linux/scripted_modem_lines.h"
#include "platform/linux/serial_device_linux.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/sim/memory_journal_storage.h"
#include "platform/sim/recording_datagram_sender.h"
#include "platform/sim/sim_nmea.h"
#include "platform/sim/sim_time_config_source.h"
#include "seams/nanoseconds.h"
#include "seams/thread_priority.h"

using namespace orlix;

namespace {

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return JoinNs(now.tv_sec, now.tv_nsec);
}

void SleepUntilNs(int64_t ns) {
  const SecondsAndNs split = SplitNs(ns);
  timespec at{static_cast<time_t>(split.seconds), static_cast<long>(split.ns)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The machine's clocks; a clock call is only recorded.
class RecordingClock : public HostClock {
 public:
  std::mutex lock;
  std::vector<std::pair<int64_t, SystemTime>> calls;  // when, what
  uint32_t SetSystemTime(const SystemTime& utc) override {
    const int64_t now = NowNs();
    std::lock_guard<std::mutex> hold(lock);
    calls.emplace_back(now, utc);
    return 0;
  }
};

// The broadcast's datagrams, stamped when the pulse handling sends them.
class StampingSender : public DatagramSender {
 public:
  std::mutex lock;
  std::vector<std::pair<int64_t, int64_t>> sends;  // when, the Unix second named
  OpenResult Open() override { return OpenResult::kOk; }
  void Close() override {}
  uint32_t Send(const char* data, size_t length) override {
    const int64_t now = NowNs();
    SystemTime t;
    const std::string text(data, length);
    if (std::sscanf(text.c_str(), "%4hu/%2hu/%2hu %2hu:%2hu:%2hu", &t.wYear, &t.wMonth, &t.wDay,
                    &t.wHour, &t.wMinute, &t.wSecond) == 6) {
      std::lock_guard<std::mutex> hold(lock);
      sends.emplace_back(now, ToUnixSeconds(t));
    }
    return 0;
  }
};

bool DropRealTimeRights() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = CAP_SYS_NICE / 32, bit = 1u << (CAP_SYS_NICE % 32);
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) return false;
  const rlimit none{0, 0};
  return setrlimit(RLIMIT_RTPRIO, &none) == 0;
}

// What a new thread of this process gets when it asks for real time.
uint32_t ProbeRaise() {
  uint32_t result = 0;
  std::thread probe([&] { result = RaiseThreadPriority(); });
  probe.join();
  return result;
}

[[noreturn]] void StreamMemory() {
  constexpr size_t kBytes = 256u << 20;
  std::vector<uint8_t> a(kBytes, 1), b(kBytes, 2);
  for (uint64_t round = 0;; ++round) {
    std::memcpy(b.data(), a.data(), kBytes);
    // A stride that defeats the prefetcher as well.
    for (size_t i = 0; i < kBytes; i += 4096 + 64) a[i] = static_cast<uint8_t>(b[i] + round);
  }
}

double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return static_cast<double>(values[index]) / 1000.0;
}

void Print(const char* what, const std::vector<int64_t>& ns) {
  std::printf(
      "%-22s %5zu samples: p50 %7.1f us  p99 %7.1f us  p99.9 %7.1f us  max %7.1f us\n", what,
      ns.size(), Percentile(ns, 0.50), Percentile(ns, 0.99), Percentile(ns, 0.999),
      ns.empty() ? 0.0 : static_cast<double>(*std::max_element(ns.begin(), ns.end())) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t wanted = 1000;
  bool load = false;
  bool realTime = false;
  bool journal = false;
  bool capture = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--edges") == 0 && i + 1 < argc) {
      wanted = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--priority") == 0 && i + 1 < argc) {
      const std::string p = argv[++i];
      if (p != "normal" && p != "rt") {
        std::fprintf(stderr, "--priority takes normal or rt\n");
        return 2;
      }
      realTime = p == "rt";
    } else if (std::strcmp(argv[i], "--load") == 0) {
      load = true;
    } else if (std::strcmp(argv[i], "--journal") == 0) {
      journal = true;
    } else if (std::strcmp(argv[i], "--capture") == 0) {
      capture = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--edges N] [--priority normal|rt] [--load] [--journal] "
                   "[--capture]\n",
                   argv[0]);
      return 2;
    }
  }

  // The pseudo-terminal that carries the sentences.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    return 1;
  }
  const std::string slave = ptsname(master);
  setenv("ORLIX_PORT_MAP", ("1=" + slave).c_str(), 1);

  // The generator is the kernel: it runs above everything it measures.
  ScriptedModemLines lines;
  std::atomic<bool> running{true};
  std::mutex edgeLock;
  std::map<int64_t, int64_t> edgeAt;  // Unix second -> true time of its edge
  const int64_t firstSecond = ToUnixSeconds(SystemTime{2026, 12, 0, 13, 0, 0, 0, 0});
  std::atomic<bool> go{false};
  std::thread generator([&] {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t next = WholeSecondNs(NowNs()) + kNsPerSecond;
    sim::SimFix fix;
    for (int64_t second = firstSecond; running.load(); ++second, next += kNsPerSecond) {
      SleepUntilNs(next);
      const int64_t edge = NowNs();
      {
        std::lock_guard<std::mutex> hold(edgeLock);
        edgeAt[second] = edge;
      }
      lines.Edge(true);
      SleepUntilNs(next + 50000000);
      fix.utc = FromUnixSeconds(second);
      const std::string sentences = sim::BuildRmc(fix) + sim::BuildGsa(fix);
      ssize_t ignored = write(master, sentences.data(), sentences.size());
      (void)ignored;
      SleepUntilNs(next + 100000000);
      lines.Edge(false);
    }
  });
  {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    if (pthread_setschedparam(generator.native_handle(), SCHED_FIFO, &param) != 0)
      std::fprintf(stderr, "note: the generator runs at normal priority (no real-time right)\n");
  }

  if (!realTime && !DropRealTimeRights()) {
    std::fprintf(stderr, "could not give up the real-time rights\n");
    return 1;
  }
  const uint32_t raise = ProbeRaise();
  if (realTime && raise != 0) {
    std::fprintf(stderr, "real-time priority refused (%s): run as root or with a real-time limit\n",
                 std::strerror(static_cast<int>(raise)));
    return 1;
  }
  if (!realTime && raise == 0) {
    std::fprintf(stderr, "the normal-priority run still got real time\n");
    return 1;
  }

  std::vector<pid_t> loaders;
  if (load) {
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < 2 * cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) StreamMemory();
      if (pid > 0) loaders.push_back(pid);
    }
  }

  RecordingClock clock;
  LinuxSerialDevice port(clock, &lines);
  sim::MemoryJournalStorage journalStorage;
  MemoryRegistry registry;
  sim::SimTimeConfigSource timeConfig;
  StampingSender datagrams;
  StringSink output;
  NoStatusWindow statusWindow;
  NoControlWindow controlWindow;
  RealLinkThreads threads;
  Engine engine(EnginePlatform{clock, journalStorage, registry, port, timeConfig, datagrams,
                               threads, output, &statusWindow, &controlWindow});
  EngineTestAccess::settings(engine).TraceLevel = journal ? 3 : 2;
  // Wide enough that no late edge falls off the grid: a sample for every
  // edge, and the late ones counted below.
  EngineTestAccess::settings(engine).PPSaccuracy = 200000;
  EngineTestAccess::settings(engine).PPSCapture = capture ? kPpsCapturePoll : kPpsCaptureWait;
  if (journal) {
    EngineTestAccess::journal(engine).SetTap([](unsigned level, std::string_view message) {
      std::fprintf(stderr, "%u %.*s\n", level, static_cast<int>(message.size()), message.data());
    });
  }
  EngineTestAccess::settings(engine).Broadcast = 1;
  EngineTestAccess::broadcast(engine).Open();
  EngineTestAccess::hostConfiguration(engine).internetTimeState = 0;
  EngineTestAccess::link(engine).status.linkResetRequest = false;
  PortProfile profile;
  profile.port = 1;
  profile.speed = 115200;
  if (port.DevicePath(1) != slave) {
    std::fprintf(stderr, "the port map was not taken: refusing to open %s\n",
                 port.DevicePath(1).c_str());
    return 1;
  }
  if (EngineTestAccess::link(engine).InitSerie(profile) != 1) {
    std::fprintf(stderr, "the port did not open\n");
    return 1;
  }
  std::printf("watcher and receive thread: %s priority%s; %zu edges, about %zu s\n",
              realTime ? "real-time" : "normal",
              load ? ", 2 memory-streaming processes per core" : ", no added load", wanted,
              wanted + 8);
  std::fflush(stdout);
  rusage atStart{};
  getrusage(RUSAGE_SELF, &atStart);
  const int64_t startNs = NowNs();
  go = true;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> hold(datagrams.lock);
    if (datagrams.sends.size() >= wanted) break;
    if (!EngineTestAccess::link(engine).status.threadRunning.load()) {
      std::fprintf(stderr, "the receive thread ended\n");
      break;
    }
  }
  running = false;
  generator.join();
  const int64_t runNs = NowNs() - startNs;
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const EdgePoller::Tally tally = EngineTestAccess::link(engine).Poller().tally();
  EngineTestAccess::link(engine).CloseSerie();
  for (pid_t pid : loaders) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(master);

  std::vector<int64_t> toBroadcast, toClock;
  size_t unmatched = 0;
  {
    std::lock_guard<std::mutex> holdEdges(edgeLock);
    std::lock_guard<std::mutex> holdSends(datagrams.lock);
    for (const auto& [when, second] : datagrams.sends) {
      const auto edge = edgeAt.find(second);
      if (edge == edgeAt.end()) {
        ++unmatched;
        continue;
      }
      toBroadcast.push_back(when - edge->second);
    }
    std::lock_guard<std::mutex> holdCalls(clock.lock);
    for (const auto& [when, utc] : clock.calls) {
      const auto edge = edgeAt.find(ToUnixSeconds(utc));
      if (edge == edgeAt.end()) {
        ++unmatched;
        continue;
      }
      toClock.push_back(when - edge->second);
    }
  }
  Print("edge to clock decision", toBroadcast);
  const auto late = std::count_if(toBroadcast.begin(), toBroadcast.end(),
                                  [](int64_t ns) { return ns > 1000000; });
  std::printf("%zu of them later than 1 ms (PPSaccuracy's default would refuse them)\n",
              static_cast<size_t>(late));
  Print("edge to clock call", toClock);
  auto cpuNs = [](const rusage& r) {
    return (int64_t{r.ru_utime.tv_sec} + r.ru_stime.tv_sec) * kNsPerSecond +
           (int64_t{r.ru_utime.tv_usec} + r.ru_stime.tv_usec) * 1000;
  };
  std::printf(
      "process CPU (engine, watcher, generator): %.3f %% of a core over %.0f s\n",
      100.0 * static_cast<double>(cpuNs(used) - cpuNs(atStart)) / static_cast<double>(runNs),
      static_cast<double>(runNs) / 1e9);
  if (capture) {
    using Outcome = EdgePoller::Outcome;
    const int caught = tally.outcomes[static_cast<int>(Outcome::kCaught)];
    int windows = 0;
    for (int n : tally.outcomes) windows += n;
    std::printf(
        "polling: %d windows, %d caught, %d first read late, %d wide, %d missed, %d failed\n",
        windows, caught, tally.outcomes[static_cast<int>(Outcome::kFirstReadNew)],
        tally.outcomes[static_cast<int>(Outcome::kWideBracket)],
        tally.outcomes[static_cast<int>(Outcome::kMissed)],
        tally.outcomes[static_cast<int>(Outcome::kFailed)]);
    std::printf(
        "polling windows busy: %.3f %% of a core; %.0f reads a window; mean bracket +/-%.2f us\n",
        100.0 * static_cast<double>(tally.busyCount) / static_cast<double>(runNs),
        windows > 0 ? static_cast<double>(tally.reads) / windows : 0.0,
        caught > 0 ? static_cast<double>(tally.halfBracketSum) / caught / 1000.0 : 0.0);
  }
  if (unmatched != 0) {
    std::printf("%zu samples named a second without an edge: the wrong second was used\n",
                unmatched);
    return 1;
  }
  return 0;
}
