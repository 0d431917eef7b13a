// The Linux program over the simulated receiver and a simulated system clock
// (--simulate): the machine's clock is never set. With --host-clock the
// receiver's seconds are placed on the host's clocks, read only.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "platform/linux/metrics_file_writer_linux.h"
#include "platform/linux/ntp_feed_sender_linux.h"
#include "platform/linux/program/receiver_linux.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/sim/demo_config.h"
#include "platform/sim/host_time.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"

namespace orlix {

namespace {

// The settings of a simulated run that names a file: read through the
// program's own reader (FileRegistry: a FIFO, a device or a file over 4 MiB
// is refused at once, never waited on), then kept in memory and never
// written back, so that what the run changes stays its own. A file that
// cannot be read leaves the simulation its own settings.
class SimulationSettings : public FileRegistry {
 public:
  SimulationSettings(std::string path, int receiverPort)
      : FileRegistry(std::move(path)), receiverPort_(receiverPort) {
    if (!ReadFile()) {
      std::fprintf(stderr, "orlix: %s cannot be read; the simulation uses its own settings\n",
                   this->path().c_str());
    }
  }
  // The next reading goes to the file again (SIGHUP).
  void ReadAgain() { stale_ = true; }
  // The port the file named (0: none); the simulation's receiver is on
  // its own port whatever the file says.
  uint32_t namedPort() const { return namedPort_.load(); }

 protected:
  long Load(RegDocument& doc) override {
    if (stale_.exchange(false)) ReadFile();
    doc = doc_;
    return regerr::kSuccess;
  }
  long Store(const RegDocument& doc) override {
    doc_ = doc;
    return regerr::kSuccess;
  }

 private:
  bool ReadFile() {
    RegDocument read;
    const bool ok = FileRegistry::Load(read) == regerr::kSuccess;
    doc_ = ok ? std::move(read) : RegDocument::Parse(sim::DemoSettingsText());
    uint32_t named = 0;
    sim::OnSimulatedPort(doc_, receiverPort_, named);
    namedPort_ = named;
    return ok;
  }

  const int receiverPort_;
  std::atomic<uint32_t> namedPort_{0};
  std::atomic<bool> stale_{false};
  RegDocument doc_;  // under the registry's lock, as Load and Store run
};

class SimulatedReceiver : public ProgramReceiver {
 public:
  SimulatedReceiver(const Options& options, const ProgramLinks& links)
      : options_(options),
        settings_(options.settingsGiven
                      ? std::make_unique<SimulationSettings>(options.settingsPath, kReceiverPort)
                      : nullptr),
        hostTime_(options.hostClock ? std::make_unique<sim::HostTimeBase>(
                                          hostClock_, options.hostClockOffsetUs * 1000)
                                    : nullptr),
        simulation_(Config(), &links.journalStorage, nullptr, nullptr, &links.standardOutput) {
    sim::SimulationRunner::Options run;
    if (hostTime_) {
      // Virtual time is the host's counter from here on.
      simulation_.clock.Advance(hostTime_->NowUs() - simulation_.clock.NowUs());
      run.timeSource = [this] { return hostTime_->Follow(simulation_.receiver); };
    }
    run.fast = options.fast;
    run.limitUs = options.forSeconds > 0 ? static_cast<int64_t>(options.forSeconds * 1e6) : 0;
    run.onLimit = links.stop;
    runner_ = std::make_unique<sim::SimulationRunner>(simulation_, run);
  }

  Engine& engine() override { return simulation_.engine; }
  SupervisorRunner& runner() override { return *runner_; }
  bool RunsInRealTime() const override { return false; }

  // What the settings file could not give, and the port it named when that
  // is not the simulated receiver's: said once the journal is open, since
  // nothing would be found there.
  void JournalSettingsProblems() override {
    if (settings_) orlix::JournalSettingsProblems(*settings_, simulation_.engine.journal());
    const uint32_t named = settings_ ? settings_->namedPort() : kReceiverPort;
    if (named == static_cast<uint32_t>(kReceiverPort)) return;
    simulation_.engine.journal().Trace(
        2, "Simulated receiver on COM%d: the settings' COMPort %u is not used while simulating",
        kReceiverPort, static_cast<unsigned>(named));
  }

  void ReloadSettings() override {
    if (!settings_) {
      simulation_.engine.ReloadSettings();
      return;
    }
    settings_->ReadAgain();
    simulation_.engine.ReloadSettings([this] {
      Engine& engine = simulation_.engine;
      engine.journal().Trace(2, "Settings re-read from %s", settings_->path().c_str());
      JournalSettingsProblems();
    });
  }

  void ReportAtEnd() override {
    if (!options_.noGui || options_.hostClock) return;
    const auto settings = simulation_.clock.Settings();
    std::printf("orlix: simulated clock set %zu time(s)\n", settings.size());
  }

 private:
  sim::SimulationConfig Config() {
    // Three speeds are tried in vain before this one: the probing shows, and
    // the clock is set within about half a minute of real time.
    sim::SimulationConfig config =
        sim::DemoConfig(static_cast<int64_t>(std::time(nullptr)), 38400,
                        settings_ ? std::string() : sim::DemoSettingsText());
    config.settingsRegistry = settings_.get();
    config.receiverPort = kReceiverPort;
    config.ntpFeeds = &simulatedClockFeeds_;
    // The simulation's figures go where MetricsFile names, as a real run's.
    config.metricsFile = &metricsFile_;
    if (hostTime_) {
      // The host's clocks, read only; the receiver's seconds on them.
      hostTime_->Place(config.receiver);
      config.systemClock = &followingClock_;
      config.ntpFeeds = &ntpFeeds_;
    }
    config.statusQueue = true;
    return config;
  }

  static constexpr int kReceiverPort = 3;

  const Options options_;
  std::unique_ptr<SimulationSettings> settings_;  // with --settings
  // The NTP feeds write where the server reads only when the system clock
  // in the samples is this machine's: the simulated clock is not.
  NoNtpFeedSender simulatedClockFeeds_{
      "the simulated system clock is not this machine's: nothing is fed (see --host-clock)"};
  LinuxNtpFeedSender ntpFeeds_;
  LinuxMetricsFileWriter metricsFile_;
  HostClock hostClock_;
  sim::HostFollowingClock followingClock_{hostClock_};
  std::unique_ptr<sim::HostTimeBase> hostTime_;
  sim::Simulation simulation_;
  std::unique_ptr<sim::SimulationRunner> runner_;
};

}  // namespace

std::unique_ptr<ProgramReceiver> MakeSimulatedReceiver(const Options& options,
                                                       const ProgramLinks& links) {
  return std::make_unique<SimulatedReceiver>(options, links);
}

}  // namespace orlix
