// Reading the settings file at start: a file at the size limit the reader
// accepts (4 MiB), with the program's values spread among many others, read
// from disk through the file registry and the settings reader, as the
// program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/journal/discarding_storage.h"
#include "core/settings/settings.h"
#include "platform/linux/registry_linux.h"
#include "platform/sim/virtual_clock.h"

namespace {

using namespace orlix;

constexpr size_t kFileSize = 4 * 1024 * 1024;

// A settings file of just under `size` bytes: the program's own values
// first, then foreign ones (dwords, strings, hex values on continued
// lines), comments and a second section of the key at the end.
std::string MakeSettingsText(size_t size) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      "\"COMPort\"=dword:00000003\r\n\"TraceLevel\"=dword:00000002\r\n"
      "\"Broadcast\"=\"true\"\r\n";
  const std::string tail =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n\"PPSaccuracy\"=dword:000001f4\r\n";
  char line[128];
  for (unsigned i = 0; text.size() + tail.size() + 160 < size; ++i) {
    int n = 0;
    switch (i % 4) {
      case 0:
        n = std::snprintf(line, sizeof line, "\"Foreign%u\"=dword:%08x\r\n", i, i);
        break;
      case 1:
        n = std::snprintf(line, sizeof line, "\"Text%u\"=\"some text %u\"\r\n", i, i);
        break;
      case 2:
        n = std::snprintf(line, sizeof line, "\"Bytes%u\"=hex:01,02,03,04,\\\r\n  05,06,07,08\r\n",
                          i);
        break;
      default:
        n = std::snprintf(line, sizeof line, "; comment %u\r\n", i);
        break;
    }
    text.append(line, static_cast<size_t>(n));
  }
  return text + tail;
}

void BM_ReadSettingsFile(benchmark::State& state) {
  char path[] = "/tmp/orlix-settings-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  const std::string text = MakeSettingsText(kFileSize);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the temporary file");
  }
  close(fd);

  std::atomic<uint32_t> traceLevel{2}, maxSize{10240};
  sim::VirtualClock clock(SystemTime{2024, 1, 1, 1, 12, 0, 0, 0}, 0);
  DiscardingJournalStorage storage;
  Journal journal(storage, clock, traceLevel, maxSize);
  for (auto _ : state) {
    FileRegistry registry(path);
    Settings settings;
    SharedTimeConfiguration reference;
    std::atomic<uint8_t> newConfiguration{0};
    SettingsStore store(registry, journal, settings, reference, newConfiguration);
    store.ReadSettings();
    if (settings.COMPort != 3 || settings.PPSaccuracy != 500)
      state.SkipWithError("values not read");
    benchmark::DoNotOptimize(settings.COMPort.load());
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  unlink(path);
}
BENCHMARK(BM_ReadSettingsFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
