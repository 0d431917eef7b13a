// A scanner with everything it reaches replaced by fakes, and the journal
// lines it writes collected as "<level> <message>".
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/gnss/gnss_data.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/gnss_fakes.h"
#include "support/memory_journal_storage.h"

namespace orlix::test {

// A clock whose zone conversion can be made to fail.
class ZoneClock : public sim::VirtualClock {
 public:
  using sim::VirtualClock::VirtualClock;
  bool failZone = false;
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override {
    if (failZone) return false;
    return sim::VirtualClock::UtcToLocal(utc, local);
  }
};

struct NmeaRig {
  Settings settings;
  std::atomic<uint32_t> journalMaxSize{10240};
  // Local time is one hour ahead of UTC.
  ZoneClock clock{SystemTime{2022, 3, 3, 9, 15, 1, 0, 0}, -60};
  sim::MemoryJournalStorage storage;
  Journal journal{storage, clock, settings.TraceLevel, journalMaxSize};
  GnssData gnss;
  FakeStatusWindow window;
  FakePortWriter writer;
  StringSink out;
  std::atomic<bool> linkReset{false};
  // The serial link's receive buffer, which the scanner works on.
  ReceiveBuffer buffer{journal};
  NmeaScanner scanner{NmeaScannerLinks{journal, clock, settings, gnss, window, writer, out,
                                       [this] { return linkReset.load(); }}};
  std::vector<std::string> lines;

  explicit NmeaRig(uint32_t traceLevel = 4) {
    settings.TraceLevel = traceLevel;
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines.push_back(std::to_string(level) + " " + std::string(message));
    });
  }

  // One read, stamped (as the link stamps a read without a pulse) with the
  // counter once it has returned.
  void Feed(std::string_view bytes) {
    buffer.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                  clock.PerformanceCounter());
  }
  // One read followed by one scan, as the receive thread does.
  bool Read(std::string_view bytes) {
    Feed(bytes);
    return scanner.Decode(buffer);
  }
  // Bytes held in the buffer.
  int Held() const { return static_cast<int>(buffer.Size()); }
  // A whole stream in reads of at most `chunk` bytes, each no larger than the
  // room left in the buffer, with a scan after each: the receive loop's way.
  void ReadStream(std::string_view bytes, size_t chunk) {
    while (!bytes.empty()) {
      const size_t count = std::min({chunk, buffer.Room(), bytes.size()});
      Read(bytes.substr(0, count));
      bytes.remove_prefix(count);
    }
  }
  std::string Buffer() const {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
  }
  GnssTexts Texts() const { return gnss.Snapshot(); }
  void ClearLines() { lines.clear(); }
};

// A recording of ../shared/captures without its "#" header lines; empty when
// it cannot be read.
std::string LoadCapture(const std::string& name);

// "$<body>*<checksum>" with the checksum the body needs.
std::string Sentence(std::string_view body, std::string_view end = "\r\n");

}  // namespace orlix::test
