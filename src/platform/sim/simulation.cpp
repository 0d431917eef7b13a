#include "platform/sim/simulation.h"

#include <algorithm>

#include "core/app/engine_test_access.h"

namespace orlix::sim {

namespace {

// Bytes arriving within this much of each other are read together, as a
// UART's FIFO and driver hand them over. Pulse edges keep their exact times.
constexpr int64_t kReadGranularityUs = 1000;

std::string DefaultSettings(int port) {
  char text[160];
  std::snprintf(text, sizeof text,
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                "\"COMPort\"=dword:%08x\n",
                static_cast<unsigned>(port));
  return text;
}

}  // namespace

Simulation::Simulation(const SimulationConfig& config, JournalStorage* journal,
                       StatusWindowLink* statusWindow, ControlWindowLink* controlWindow,
                       TextSink* output)
    : config_(config),
      clock(config.pcClock, config.biasMinutes),
      receiver(config.receiver),
      serial(clock, receiver, config.receiverPort),
      registry(config.settings.empty() ? DefaultSettings(config.receiverPort) : config.settings),
      engine(EnginePlatform{
          config.systemClock != nullptr ? *config.systemClock : clock,
          journal != nullptr ? *journal : memoryJournal,
          config.settingsRegistry != nullptr ? *config.settingsRegistry : registry, serial,
          timeConfig, datagrams, threads, output != nullptr ? *output : standardOutput,
          statusWindow != nullptr || config.statusQueue ? statusWindow : &noStatusWindow_,
          controlWindow != nullptr || config.statusQueue ? controlWindow : &noControlWindow_,
          config.ntpFeeds, config.metricsFile}) {
  timeConfig.SetZone(config.biasMinutes, 0, "W. Europe Standard Time");
}

Simulation::~Simulation() {
  engine.Stop();
}

void Simulation::Start() {
  engine.Start();
  // The reference configuration is the one the PC has: as if the user had
  // confirmed it, but the settings stay as the scenario wrote them.
  TimeConfiguration now;
  TimeZoneReading zone;
  if (engine.hostCheck().ReadTimeZone(zone)) {
    now.bias = zone.bias;
    now.daylight = zone.daylight;
    now.SetZoneName(std::string(zone.zoneName));
  }
  EngineTestAccess::ConfirmWithoutStoring(engine, now);
  engine.StartOnConfiguredPort();
  nextCycleUs_ = clock.NowUs();
  started_ = true;
}

void Simulation::StartStepping() {
  nextCycleUs_ = clock.NowUs();
  started_ = true;
}

void Simulation::RunFor(int64_t microseconds) {
  const int64_t end = clock.NowUs() + microseconds;
  while (Step(end)) {
  }
}

bool Simulation::Step(int64_t endUs) {
  if (!started_) Start();
  const int64_t now = clock.NowUs();
  if (now >= endUs) return false;
  SerialLink& link = EngineTestAccess::link(engine);
  int64_t next = std::max(serial.NextEventTime(), now + kReadGranularityUs);
  next = std::min({next, nextCycleUs_, endUs});
  if (next > now) clock.Advance(next - now);

  serial.Collect();
  while (serial.HasWork() && link.status.threadRunning.load()) {
    if (!threads.Pump(link, 1)) break;
  }
  if (clock.NowUs() >= nextCycleUs_) {
    nextCycleUs_ += Supervisor::kCycleMs * 1000;
    engine.SupervisorCycle();
    if (config_.watchdog) engine.WatchLink();
    // A watchdog kick is handled at once, as the woken thread would.
    while (serial.HasWork() && link.status.threadRunning.load()) {
      if (!threads.Pump(link, 1)) break;
    }
  }
  return true;
}

}  // namespace orlix::sim
