// Runs a Simulation on a thread of its own, in place of the supervisor's
// once-a-second thread: virtual time follows the wall clock, or runs as fast
// as the machine allows. The simulated program's time limit ends the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/app/startup.h"
#include "platform/sim/simulation.h"

namespace orlix::sim {

class SimulationRunner : public SupervisorRunner {
 public:
  struct Options {
    bool fast = false;    // virtual time as fast as the machine runs
    int64_t limitUs = 0;  // program time after which onLimit is called (0: none)
    std::function<void()> onLimit;
    // Real time from another clock than the wall's: the virtual time to run
    // up to now (used instead of the wall time since the start).
    std::function<int64_t()> timeSource = nullptr;
  };

  SimulationRunner(Simulation& simulation, Options options);
  ~SimulationRunner() override { Stop(); }

  void Start() override;
  void Stop() override;

 private:
  void Run();

  Simulation& simulation_;
  Options options_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace orlix::sim
