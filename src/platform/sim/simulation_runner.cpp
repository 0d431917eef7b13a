/*
 * Runs a Simulation from a worker thread. Run picks a virtual-time target: a fixed slice ahead
 * when fast, the time source's value, or the start plus the wall time elapsed. It caps that target
 * at the limit and runs the simulation up to it. stop_ is shared under lock_; Stop sets it, wakes
 * any wait and joins. After the limit, onLimit runs once and the thread only waits for Stop.
 */
#include "platform/sim/simulation_runner.h"

#include <algorithm>
#include <chrono>

namespace orlix::sim {

namespace {

// A fast run still looks at the stop request this often (virtual time).
constexpr int64_t kFastSliceUs = 100'000;
// A real-time run catches up with the wall clock this often.
constexpr auto kPace = std::chrono::milliseconds(10);

}  // namespace

SimulationRunner::SimulationRunner(Simulation& simulation, Options options)
    : simulation_(simulation), options_(std::move(options)) {}

void SimulationRunner::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = false;
  }
  simulation_.StartStepping();
  thread_ = std::thread([this] { Run(); });
}

void SimulationRunner::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimulationRunner::Run() {
  const auto wallStart = std::chrono::steady_clock::now();
  const int64_t start = simulation_.NowUs();
  // A limitUs of 0 or less leaves no end.
  const int64_t end = options_.limitUs > 0 ? start + options_.limitUs : INT64_MAX;
  bool limitReached = false;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    // Unlocked while the simulation runs, so Stop can set stop_ without waiting for a slice to
    // finish.
    hold.unlock();
    int64_t target;
    if (options_.fast) {
      target = simulation_.NowUs() + kFastSliceUs;
    } else if (options_.timeSource) {
      target = options_.timeSource();
    } else {
      const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - wallStart);
      target = start + wall.count();
    }
    target = std::min(target, end);
    // A target at or behind the current time runs nothing, so virtual time never goes back.
    if (target > simulation_.NowUs()) simulation_.RunFor(target - simulation_.NowUs());
    if (!limitReached && simulation_.NowUs() >= end) {
      limitReached = true;
      if (options_.onLimit) options_.onLimit();
    }
    hold.lock();
    if (limitReached) {
      wake_.wait(hold, [this] { return stop_; });
    } else if (!options_.fast) {
      // Fast mode never waits and checks stop_ only between slices.
      wake_.wait_for(hold, kPace, [this] { return stop_; });
    }
  }
}

}  // namespace orlix::sim
