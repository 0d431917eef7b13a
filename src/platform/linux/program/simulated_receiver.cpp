// The Linux program over the simulated receiver and a simulated system clock
// (--simulate): the machine's clock is never set. With --host-clock the
// receiver's seconds are placed on the host's clocks, read only.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/linux/ntp_feed_sender_linux.h"
#include "platform/linux/program/receiver_linux.h"
#include "platform/linux/system_clock_linux.h"
#include "platform/sim/demo_config.h"
#include "platform/sim/host_time.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"

namespace orlix {

namespace {

std::string DemoSettings(const Options& options) {
  if (options.settingsGiven) {
    std::ifstream file(options.settingsPath);
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    }
    std::fprintf(stderr, "orlix: %s cannot be read; the simulation uses its own settings\n",
                 options.settingsPath.c_str());
  }
  return sim::DemoSettingsText();
}

class SimulatedReceiver : public ProgramReceiver {
 public:
  SimulatedReceiver(const Options& options, const ProgramLinks& links)
      : options_(options),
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

  // The settings named another port than the simulated receiver's: said once
  // the journal is open, since nothing would be found there.
  void JournalSettingsProblems() override {
    if (namedPort_ == static_cast<uint32_t>(kReceiverPort)) return;
    simulation_.engine.journal().Trace(
        2, "Simulated receiver on COM%d: the settings' COMPort %u is not used while simulating",
        kReceiverPort, static_cast<unsigned>(namedPort_));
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
                        sim::OnSimulatedPort(DemoSettings(options_), kReceiverPort, namedPort_));
    config.receiverPort = kReceiverPort;
    config.ntpFeeds = &simulatedClockFeeds_;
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
  uint32_t namedPort_ = kReceiverPort;  // by the settings; set while the config is made
  // The NTP feeds write where the server reads only when the system clock
  // in the samples is this machine's: the simulated clock is not.
  NoNtpFeedSender simulatedClockFeeds_{
      "the simulated system clock is not this machine's: nothing is fed (see --host-clock)"};
  LinuxNtpFeedSender ntpFeeds_;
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
