// What a pulse costs between the edge and the clock setting, and how fast
// the simulated receiver runs the pulse handling in virtual time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/clock/pulse_handler.h"
#include "core/clock/time_broadcast.h"
#include "core/journal/discarding_storage.h"
#include "core/model/civil_time.h"
#include "core/settings/settings.h"
#include "platform/sim/sim_receiver.h"
#include "platform/sim/virtual_clock.h"
#include "seams/datagram_sender.h"

namespace {

using namespace orlix;

using NullStorage = DiscardingJournalStorage;

class NullSender : public DatagramSender {
 public:
  OpenResult Open() override { return OpenResult::kOk; }
  void Close() override {}
  uint32_t Send(const char*, size_t) override { return 0; }
};

class State : public StateChanger {
 public:
  void ChangeState(int s) override { state = s; }
  int CurrentState() const override { return state; }
  int state = 0;
};

struct Engine {
  explicit Engine(DatagramSender& sender, uint32_t traceLevel)
      : broadcast(journal, settings, sender) {
    settings.TraceLevel = traceLevel;
    settings.Broadcast = 1;
    broadcast.Open();
    handler.Start();
    gnss.receiverSilent = false;
    gnss.timeValid = true;
  }
  Settings settings;
  sim::VirtualClock clock;
  NullStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, settings.JournalMaxSize};
  GnssData gnss;
  State state;
  NoStatusWindow window;
  TimeBroadcast broadcast;
  std::atomic<int> internetTimeState{1};  // the clock is never set here
  PulseState pulse;
  PulseHandler handler{journal, clock,     settings,          gnss, state,
                       window,  broadcast, internetTimeState, pulse};
};

// One used pulse: the time of the second before it placed and confirmed,
// grid check, advance, broadcast, state; no clock setting. Each pulse is
// followed by its second's time, stamped 60 ms after it, as a receiver
// sends it.
void RunUsedPulses(benchmark::State& bench, DatagramSender& sender, uint32_t traceLevel) {
  Engine engine(sender, traceLevel);
  const int64_t first = ToUnixSeconds(SystemTime{2034, 1, 0, 1, 0, 0, 0, 0});
  int64_t edge = 5000000;
  int64_t second = first;
  auto pulse = [&] {
    engine.handler.HandlePulse(edge);
    engine.gnss.StoreTime(FromUnixSeconds(second), edge + 60000);
    edge += 1000000;
    ++second;
  };
  for (int i = 0; i < 10; ++i) pulse();
  for (auto _ : bench) pulse();
  if (engine.gnss.utcTime.wYear == 0) bench.SkipWithError("no pulse was used");
  benchmark::DoNotOptimize(engine.gnss.utcTime);
}

void BM_UsedPulseJournalFiltered(benchmark::State& bench) {
  NullSender sender;
  RunUsedPulses(bench, sender, 2);
}
BENCHMARK(BM_UsedPulseJournalFiltered);

void BM_UsedPulseJournalWritten(benchmark::State& bench) {
  NullSender sender;
  RunUsedPulses(bench, sender, 3);
}
BENCHMARK(BM_UsedPulseJournalWritten);

// The same with a real UDP datagram, sent to the discard port on loopback.
void BM_UsedPulseUdpLoopback(benchmark::State& bench) {
  auto sender = MakeUdpDatagramSender(DatagramDestination{kLoopbackAddress, 9});
  RunUsedPulses(bench, *sender, 2);
}
BENCHMARK(BM_UsedPulseUdpLoopback);

// Ten minutes of receiver life (CTS edges and NMEA bursts at 115200) run
// into the pulse handling, in virtual time.
void BM_SimulatedTenMinutes(benchmark::State& bench) {
  for (auto _ : bench) {
    NullSender sender;
    Engine engine(sender, 2);
    sim::SimReceiverConfig config;
    config.jitterUs = 200;
    sim::SimReceiver receiver(config);
    std::vector<sim::SimEvent> events;
    size_t bytes = 0;
    const int64_t end = config.firstSecondUs + 600 * int64_t{1000000};
    for (int64_t next = receiver.NextEventTime(); next <= end; next = receiver.NextEventTime()) {
      events.clear();
      receiver.AdvanceTo(next + 5000, events);
      for (const sim::SimEvent& e : events) {
        if (e.kind == sim::SimEvent::Kind::kCtsChange) {
          engine.handler.HandlePulse(e.timeUs);
        } else {
          // The burst names its second, stamped when its bytes came.
          if (e.bytes.find("RMC") != std::string::npos)
            engine.gnss.StoreTime(receiver.UtcOfSecond(receiver.SecondAt(e.timeUs)), e.timeUs);
          bytes += e.bytes.size();
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_SimulatedTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
