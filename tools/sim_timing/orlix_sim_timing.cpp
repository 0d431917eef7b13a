// How long a fresh start takes, in program time, to reach "Synchronized" and
// to set the clock the first time, for an NMEA receiver at each of the five
// speeds, and for a Trimble timing receiver (TSIP at 9600 8-O-1), found
// after the NMEA profiles or, with ReceiverProtocol "TSIP", at once. Runs
// the whole engine against the simulated receiver; the figures follow from
// the program's own constants (probing order, the grid's five pulses, the
// 15 s rule), so any other cost would show here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/app/engine_test_access.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"

using orlix::EngineTestAccess;
using orlix::sim::SimProtocol;
using orlix::sim::SimTsipReports;
using orlix::sim::Simulation;
using orlix::sim::SimulationConfig;

namespace {

// One line of the table: `opened` is the start of the journal line of the
// opening at the receiver's own settings.
void Row(const std::string& name, const SimulationConfig& config, const std::string& opened) {
  Simulation sim(config);
  int64_t openedUs = -1, synchronizedUs = -1;
  EngineTestAccess::journal(sim.engine).SetTap([&](unsigned, std::string_view message) {
    if (openedUs < 0 && message.find(opened) == 0) openedUs = sim.NowUs();
  });
  EngineTestAccess::settings(sim.engine).TraceLevel = 2;
  const bool set = sim.RunUntil(
      [&] {
        if (synchronizedUs < 0 && EngineTestAccess::supervisor(sim.engine).CurrentState() == 1 &&
            openedUs >= 0 && EngineTestAccess::pulse(sim.engine).ppsCount.load() > 0)
          synchronizedUs = sim.NowUs();
        return !sim.clock.Settings().empty();
      },
      300'000'000);
  const int64_t errorUs = orlix::ToUnixSeconds(sim.clock.UtcNow()) * 1000000 +
                          sim.clock.UtcNow().wMilliseconds * 1000 -
                          (orlix::ToUnixSeconds(sim.receiver.UtcAt(sim.NowUs())) * 1000000 +
                           sim.receiver.UtcAt(sim.NowUs()).wMilliseconds * 1000);
  std::printf("%s | %.3f | %.3f | %s | %lld\n", name.c_str(), openedUs / 1e6, synchronizedUs / 1e6,
              set ? std::to_string(sim.NowUs() / 1e6).c_str() : "never",
              static_cast<long long>(errorUs));
}

constexpr const char* kUsage =
    "usage: orlix-sim-timing [SENTENCE_DELAY_MS]\n"
    "Runs the whole engine against the simulated receiver, for an NMEA receiver at\n"
    "each speed and a Trimble timing receiver (TSIP 9600 8-O-1), and prints when the\n"
    "port opens at the right settings, when the state reaches Synchronized and when\n"
    "the clock is first set, in program time. SENTENCE_DELAY_MS: how long after its\n"
    "pulse the receiver starts its sentences (default 60).\n";

}  // namespace

int main(int argc, char** argv) {
  int64_t sentenceDelayUs = 60000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    const long long ms = std::strtoll(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || ms < 0 || ms > 999) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    sentenceDelayUs = ms * 1000;
  }
  std::printf(
      "receiver speed | opened after (s) | Synchronized after (s) | first clock setting after (s) "
      "| PC clock error after it (us)\n");
  std::printf("---|---|---|---|---\n");
  for (uint32_t speed : {57600u, 9600u, 19200u, 38400u, 115200u}) {
    SimulationConfig config;
    config.receiver.speed = speed;
    config.receiver.sentenceDelayUs = sentenceDelayUs;
    Row(std::to_string(speed), config, "COM3 (speed " + std::to_string(speed) + " Pilote m400)");
  }
  for (const bool tsipOnly : {false, true}) {
    SimulationConfig config;
    config.receiver.protocol = SimProtocol::kTsip;
    config.receiver.tsipReports = SimTsipReports::kTiming;
    config.receiver.speed = 9600;
    config.receiver.parity = 1;
    config.receiver.sentenceDelayUs = sentenceDelayUs;
    if (tsipOnly) {
      config.settings =
          "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
          "\"COMPort\"=dword:00000003\n\"ReceiverProtocol\"=\"TSIP\"\n";
    }
    Row(tsipOnly ? "TSIP 9600 8-O-1, ReceiverProtocol TSIP" : "TSIP 9600 8-O-1 (timing)", config,
        "COM3 (speed 9600 Pilote Trimble)");
  }
  return 0;
}
