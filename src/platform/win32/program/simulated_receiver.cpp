// orlix_simulated.exe: the engine over the simulated receiver and a
// simulated system clock, in real time; the machine's clock is never set.
#include <ctime>
#include <string>
#include <vector>

#include "platform/sim/demo_config.h"
#include "platform/sim/simulation.h"
#include "platform/sim/simulation_runner.h"
#include "platform/win32/program/receiver_win32.h"

namespace orlix {

namespace {

// The simulated receiver is the only port there is.
class SimulatedPortEnumerator : public PortEnumerator {
 public:
  explicit SimulatedPortEnumerator(int port) : port_(port) {}
  bool ListSerialComm(std::vector<SerialCommValue>& values) override {
    // Reports exactly one entry, the simulated device under a COM name; with the port 3 given
    // below, the name is "COM3".
    values = {{"\\Device\\SimulatedReceiver", "COM" + std::to_string(port_)}};
    return true;
  }

 private:
  int port_;
};

class SimulatedReceiver : public ProgramReceiver {
 public:
  // The simulation receives the program's journal, control window and standard output, and builds
  // its own engine around them.
  explicit SimulatedReceiver(const ProgramLinks& links)
      : simulation_(Config(), &links.journalStorage, nullptr, &links.controlWindow,
                    &links.standardOutput) {}

  Engine& engine() override { return simulation_.engine; }
  SupervisorRunner& runner() override { return runner_; }
  PortEnumerator& ports() override { return ports_; }
  bool FixedPort() const override { return true; }
  bool WatchesLink() const override { return false; }

 private:
  static constexpr int kSimulatedSpeed = 57600;
  // The demo scenario starts at the current wall-clock time in seconds, with the speed 57600. The
  // status queue is switched on because the status window reads the engine's status queue.
  static sim::SimulationConfig Config() {
    sim::SimulationConfig config = sim::DemoConfig(static_cast<int64_t>(std::time(nullptr)),
                                                   kSimulatedSpeed, sim::DemoSettingsText());
    config.statusQueue = true;
    return config;
  }
  // simulation_ is declared before runner_, which takes it by reference, so the simulation is
  // built first and destroyed last.
  sim::Simulation simulation_;
  SimulatedPortEnumerator ports_{3};
  sim::SimulationRunner runner_{simulation_, sim::SimulationRunner::Options{}};
};

}  // namespace

std::unique_ptr<ProgramReceiver> MakeProgramReceiver(const ProgramLinks& links) {
  return std::make_unique<SimulatedReceiver>(links);
}

}  // namespace orlix
