// Time from a CTS edge to the SetSystemTime call, through the real receive
// thread: a port whose waker thread stamps each edge the way the TIOCMIWAIT
// waker does and wakes the receive thread, which runs the pulse handling, the
// NMEA scanner and a clock that only records when it was asked to move.
//
// Time runs 1000 times faster for the engine (one second of program time is
// one millisecond here), so that the 15 s between settings pass quickly; the
// accuracy window is widened to match (PPSaccuracy 200 ms of program time =
// 200 us here). The measured latencies are real nanoseconds.
//
//   pulse_latency_bench [--settings N] [--load]
// --load keeps both cores busy with two child processes meanwhile.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/engine.h"
#include "core/settings/document_registry.h"
#include "platform/linux/host_clock.h"
#include "platform/sim/memory_journal_storage.h"
#include "platform/sim/recording_datagram_sender.h"
#include "platform/sim/sim_nmea.h"
#include "platform/sim/sim_time_config_source.h"

using namespace orlix;

namespace {

// The host's monotonic clock, read as if one nanosecond were a microsecond.
class ScaledDryRunClock : public HostClock {
 public:
  std::atomic<int64_t> lastEdge{0};
  std::mutex lock;
  std::vector<int64_t> latenciesNs;
  int64_t PerformanceFrequency() override { return 1000000; }
  uint32_t TickMs() override { return static_cast<uint32_t>(PerformanceCounter() / 1000000); }
  uint32_t SetSystemTime(const SystemTime&) override {
    const int64_t now = PerformanceCounter();
    std::lock_guard<std::mutex> hold(lock);
    latenciesNs.push_back(now - lastEdge.load());
    return 0;
  }
};

class BenchPort : public SerialDevice {
 public:
  explicit BenchPort(ScaledDryRunClock& clock) : clock_(clock) {}
  ~BenchPort() override { Stop(); }

  void Start() {
    running_ = true;
    waker_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (waker_.joinable()) waker_.join();
  }

  std::string DevicePath(int) override { return "bench"; }
  uint32_t Open(const std::string&) override {
    open_ = true;
    return 0;
  }
  bool IsOpen() const override { return open_; }
  bool IsAccessDenied(uint32_t) const override { return false; }
  uint32_t SetupQueues(uint32_t, uint32_t) override { return 0; }
  uint32_t ReadLineState() override { return 0; }
  uint32_t ApplyLineState(const LineSettings&) override { return 0; }
  void Purge() override {}
  uint32_t SetTimeouts(uint32_t) override { return 0; }
  void SetDtr(bool) override {}
  uint32_t SetEventMask(uint32_t mask) override {
    std::lock_guard<std::mutex> hold(lock_);
    mask_ = mask;
    changed_.notify_all();
    return 0;
  }
  uint32_t WaitEvent(uint32_t& mask, int64_t& edge) override {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return mask_ == 0 || !edges_.empty() || !bytes_.empty(); });
    mask = 0;
    if (mask_ == 0) return 0;
    if (!edges_.empty()) {
      edge = edges_.front();
      edges_.pop_front();
      mask |= portevent::kCts;
    }
    if (!bytes_.empty()) mask |= portevent::kRxChar;
    return 0;
  }
  void BreakWait() override {}
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got) override {
    std::lock_guard<std::mutex> hold(lock_);
    got = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), got);
    bytes_.erase(0, got);
    return 0;
  }
  uint32_t Write(const uint8_t*, size_t length, size_t& put, const std::atomic<bool>&) override {
    put = length;
    return 0;
  }
  uint32_t Close() override {
    open_ = false;
    return 0;
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::milliseconds(5);
    SystemTime utc{2017, 1, 0, 1, 0, 0, 0, 0};
    sim::SimFix fix;
    for (int64_t second = 0; running_; ++second) {
      std::this_thread::sleep_until(next);
      // The edge: stamped first, as the waker does the moment its ioctl returns.
      const int64_t stamp = clock_.PerformanceCounter();
      clock_.lastEdge = stamp;
      {
        std::lock_guard<std::mutex> hold(lock_);
        edges_.push_back(stamp);
      }
      changed_.notify_all();
      // The sentence naming this second, a little later.
      std::this_thread::sleep_until(next + std::chrono::microseconds(100));
      fix.utc = utc;
      {
        std::lock_guard<std::mutex> hold(lock_);
        bytes_ += sim::BuildRmc(fix) + sim::BuildGsa(fix);
      }
      changed_.notify_all();
      utc = AddSecond(utc);
      next += std::chrono::milliseconds(1);
    }
  }
  static SystemTime AddSecond(SystemTime t) {
    if (++t.wSecond == 60) {
      t.wSecond = 0;
      if (++t.wMinute == 60) {
        t.wMinute = 0;
        ++t.wHour;
      }
    }
    return t;
  }

  ScaledDryRunClock& clock_;
  std::atomic<bool> running_{false};
  std::thread waker_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint32_t mask_ = 0;
  std::deque<int64_t> edges_;
  std::string bytes_;
  bool open_ = false;
};

double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index] / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t wanted = 1000;
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc)
      wanted = std::strtoul(argv[++i], nullptr, 10);
    if (std::strcmp(argv[i], "--load") == 0) load = true;
  }
  std::vector<pid_t> loaders;
  if (load) {
    for (int i = 0; i < 2; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) loaders.push_back(pid);
    }
  }

  ScaledDryRunClock clock;
  BenchPort port(clock);
  MemoryJournalStorage journalStorage;
  MemoryRegistry registry;
  SimTimeConfigSource timeConfig;
  RecordingDatagramSender datagrams;
  StringSink output;
  NoStatusWindow statusWindow;
  NoControlWindow controlWindow;
  RealLinkThreads threads;
  Engine engine(EnginePlatform{clock, journalStorage, registry, port, timeConfig, datagrams,
                               threads, output, statusWindow, controlWindow});
  engine.settings.TraceLevel = 2;
  engine.settings.PPSaccuracy = 200000;  // 200 us here
  engine.hostConfiguration.internetTimeState = 0;
  engine.link.status.linkResetRequest = false;
  PortProfile profile;
  profile.port = 1;
  profile.speed = 115200;
  if (engine.link.InitSerie(profile) != 1) {
    std::fprintf(stderr, "the port did not open\n");
    return 1;
  }
  port.Start();
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> hold(clock.lock);
    if (clock.latenciesNs.size() >= wanted) break;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(120)) break;
  }
  port.Stop();
  engine.link.CloseSerie();
  for (pid_t pid : loaders) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::vector<int64_t> latencies;
  {
    std::lock_guard<std::mutex> hold(clock.lock);
    latencies = clock.latenciesNs;
  }
  std::printf("edge to SetSystemTime (%s): %zu settings: p50 %.1f us, p99 %.1f us, max %.1f us\n",
              load ? "both cores loaded" : "idle", latencies.size(), Percentile(latencies, 0.50),
              Percentile(latencies, 0.99), latencies.empty() ? 0.0 : Percentile(latencies, 1.0));
  return 0;
}
