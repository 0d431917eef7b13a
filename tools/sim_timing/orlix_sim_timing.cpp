// How long a fresh start takes, in program time, to reach "Synchronized" and
// to set the clock the first time, for a receiver at each of the five
// speeds. Runs the whole engine against the simulated receiver; the figures
// follow from the program's own constants (probing order, the grid's five
// pulses, the 15 s rule), so any other cost would show here.
#include <cstdio>
#include <cstdlib>

#include "core/clock/civil_time.h"
#include "platform/sim/simulation.h"

using orlix::sim::Simulation;
using orlix::sim::SimulationConfig;

int main(int argc, char** argv) {
  const int64_t sentenceDelayUs = argc > 1 ? std::atoll(argv[1]) * 1000 : 60000;
  std::printf(
      "receiver speed | opened after (s) | Synchronized after (s) | first clock setting after (s) "
      "| PC clock error after it (us)\n");
  std::printf("---|---|---|---|---\n");
  for (uint32_t speed : {57600u, 9600u, 19200u, 38400u, 115200u}) {
    SimulationConfig config;
    config.receiver.speed = speed;
    config.receiver.sentenceDelayUs = sentenceDelayUs;
    Simulation sim(config);
    int64_t openedUs = -1, synchronizedUs = -1;
    const std::string opened = "COM3 (speed " + std::to_string(speed) + " Pilote m400)";
    sim.engine.journal.SetTap([&](unsigned, std::string_view message) {
      if (openedUs < 0 && message.find(opened) == 0) openedUs = sim.NowUs();
    });
    sim.engine.settings.TraceLevel = 2;
    const bool set = sim.RunUntil(
        [&] {
          if (synchronizedUs < 0 && sim.engine.supervisor.CurrentState() == 1 && openedUs >= 0 &&
              sim.engine.pulse.ppsCount.load() > 0)
            synchronizedUs = sim.NowUs();
          return !sim.clock.Settings().empty();
        },
        300'000'000);
    const int64_t errorUs = orlix::ToUnixSeconds(sim.clock.UtcNow()) * 1000000 +
                            sim.clock.UtcNow().wMilliseconds * 1000 -
                            (orlix::ToUnixSeconds(sim.receiver.UtcAt(sim.NowUs())) * 1000000 +
                             sim.receiver.UtcAt(sim.NowUs()).wMilliseconds * 1000);
    std::printf("%u | %.3f | %.3f | %s | %lld\n", speed, openedUs / 1e6, synchronizedUs / 1e6,
                set ? std::to_string(sim.NowUs() / 1e6).c_str() : "never",
                static_cast<long long>(errorUs));
  }
  return 0;
}
