// ScanNmea on one second of a multi-constellation receiver (RMC, GGA, three
// GSA, nine GSV with signal ids, VTG, ZDA) at the default trace level, fed in
// reads as the receive thread does. Also counts heap allocations per second
// of data once the scanner has warmed up: the receive path should make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "core/gnss/gnss_data.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/discarding_storage.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/receive_buffer.h"
#include "core/settings/settings.h"
#include "platform/sim/sim_nmea.h"
#include "platform/sim/virtual_clock.h"
#include "seams/journal_storage.h"

namespace {
// Incremented by every replacement operator new below; relaxed ordering is enough because only the
// totals read before and after the timed loop matter.
std::atomic<uint64_t> allocations{0};
}

// GCC sees free() of memory from operator new; here that memory came from
// malloc in the replacement above it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global allocator for the whole program, so every allocation is counted, including
// those the benchmark library makes. A zero size is turned into 1 so that malloc still returns a
// distinct block, and a failed malloc throws std::bad_alloc, as operator new must.
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted exactly once.
void* operator new[](size_t size) {
  return operator new(size);
}
// Each delete form frees with std::free because each block came from std::malloc in the
// replacement operator new.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using namespace orlix;

using NullStorage = DiscardingJournalStorage;

// A window that exists and takes the update notifications.
class CountingWindow : public NoStatusWindow {
 public:
  // Counts the update notifications the scanner posts.
  uint64_t posts = 0;
  bool Exists() override { return true; }
  void PostGnssUpdate() override { ++posts; }
};

// Wraps each body with sim::NmeaSentence and joins the results in list order, so one burst carries
// one RMC, and the checks at the end depend on that.
std::string OneSecond() {
  const char* bodies[] = {
      "GNRMC,092751.000,A,5321.6802,N,00630.3371,W,0.06,31.66,280511,,,A,V",
      "GNGGA,092751.000,5321.6802,N,00630.3371,W,1,18,0.62,61.7,M,55.2,M,,",
      "GNGSA,A,3,10,07,05,02,29,04,08,13,,,,,1.08,0.62,0.88,1",
      "GNGSA,A,3,70,73,80,69,,,,,,,,,1.08,0.62,0.88,2",
      "GNGSA,A,3,03,05,13,15,,,,,,,,,1.08,0.62,0.88,3",
      "GPGSV,3,1,12,10,63,137,47,07,61,098,45,05,59,290,44,02,35,205,41,1",
      "GPGSV,3,2,12,29,28,062,40,04,24,170,38,08,19,063,36,13,16,320,33,1",
      "GPGSV,3,3,12,16,09,201,,26,07,036,29,30,05,283,,20,02,110,,1",
      "GLGSV,3,1,10,70,52,068,44,73,45,222,43,80,38,310,41,69,33,018,40,1",
      "GLGSV,3,2,10,71,28,124,37,79,22,251,35,74,15,169,32,88,09,355,,1",
      "GLGSV,3,3,10,87,04,047,,72,02,199,,1",
      "GAGSV,3,1,09,03,66,104,46,05,48,271,43,13,40,059,41,15,31,190,39,7",
      "GAGSV,3,2,09,21,22,314,36,26,15,140,34,27,11,028,31,30,06,233,,7",
      "GAGSV,3,3,09,01,02,097,,7",
      "GNVTG,31.66,T,,M,0.06,N,0.11,K,A",
      "GNZDA,092751.000,28,05,2011,00,00",
  };
  std::string burst;
  for (const char* body : bodies) burst += sim::NmeaSentence(body);
  return burst;
}

// Members are built in declaration order, and each one is declared after the members it is given.
// The journal comes after storage, clock, settings and maxSize; the scanner comes after every link
// it takes; the buffer comes after the journal.
struct Bench {
  Settings settings;
  std::atomic<uint32_t> maxSize{10240};
  sim::VirtualClock clock;
  NullStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, maxSize};
  GnssData gnss;
  CountingWindow window;
  NullPortWriter port;
  StringSink out;
  NmeaScanner scanner{
      NmeaScannerLinks{journal, clock, settings, gnss, window, port, out, [] { return false; }}};
  ReceiveBuffer buffer{journal};

  // Splits the burst into reads of `chunk` bytes, with a shorter last read, and decodes after each
  // one so the scanner sees sentences cut at read boundaries. For example, 1000 bytes in chunks of
  // 256 are fed as 256, 256, 256 and 232, stamped with offsets 0, 256, 512 and 768.
  void Feed(const std::string& burst, size_t chunk) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(burst.data());
    for (size_t at = 0; at < burst.size(); at += chunk) {
      const size_t count = burst.size() - at < chunk ? burst.size() - at : chunk;
      buffer.Append(bytes + at, count, static_cast<int64_t>(at));
      scanner.Decode(buffer);
    }
  }
};

void BM_ScanNmeaOneSecond(benchmark::State& state) {
  const std::string burst = OneSecond();
  const size_t chunk = static_cast<size_t>(state.range(0));
  Bench bench;
  // Set before any bytes are fed, so the warm-up runs at the same level as the timed loop.
  bench.settings.TraceLevel = 2;
  bench.Feed(burst, chunk);  // warm-up: capacities reserved, first texts stored
  // Read after the warm-up, so allocations made while capacities grow are excluded.
  const uint64_t before = allocations.load();
  uint64_t seconds = 0;
  for (auto _ : state) {
    bench.Feed(burst, chunk);
    ++seconds;
  }
  const uint64_t allocated = allocations.load() - before;
  state.SetBytesProcessed(static_cast<int64_t>(seconds * burst.size()));
  state.counters["burst_bytes"] = static_cast<double>(burst.size());
  // The scanner's totals include the warm-up burst, so the count is divided by one more than the
  // number of timed bursts.
  state.counters["sentences_per_burst"] =
      static_cast<double>(bench.scanner.Stats().sentences) / static_cast<double>(seconds + 1);
  // Only the timed bursts are counted here, matching `before`.
  state.counters["allocs_per_burst"] =
      static_cast<double>(allocated) / static_cast<double>(seconds);
  // Every burst holds one RMC, so the warm-up plus each timed burst should each add one valid RMC.
  // Any bad checksum means the framing was broken.
  if (bench.scanner.Stats().rmcValid != seconds + 1 || bench.scanner.Stats().badChecksums != 0) {
    state.SkipWithError("the burst did not decode");
  }
}
// Chunk sizes range from small reads that split most sentences to reads that take a large part of
// the burst at once.
BENCHMARK(BM_ScanNmeaOneSecond)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
