// The NMEA scanner and every decoder behind it on arbitrary bytes: the input
// is cut into reads (the first byte chooses the read size) and fed as the
// receive thread feeds it, never more than the buffer has room for; then each
// decoder also gets the input as a body.
//
// Checked on every input: the buffer never holds more than its size and is
// never left full after a pass, and every byte received is accounted for
// exactly once: in a handled sentence, dropped, or still held.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/gnss/gnss_data.h"
#include "core/gnss/nmea/nmea_scanner.h"
#include "core/journal/discarding_storage.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/receive_buffer.h"
#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "seams/journal_storage.h"

namespace {

using namespace orlix;

using NullStorage = DiscardingJournalStorage;

class NullText : public TextSink {
 public:
  void Write(std::string_view) override {}
};

// A window that exists, so that the refresh paths run too.
class QuietWindow : public NoStatusWindow {
 public:
  bool Exists() override { return true; }
};

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings settings;
  settings.TraceLevel = 7;  // every journal line is formatted
  std::atomic<uint32_t> maxSize{10240};
  sim::VirtualClock clock;
  NullStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, maxSize);
  GnssData gnss;
  QuietWindow window;
  NullPortWriter port;
  NullText text;
  bool reset = false;
  NmeaScanner scanner(NmeaScannerLinks{journal, clock, settings, gnss, window, port, text,
                                       [&reset] { return reset = !reset; }});
  ReceiveBuffer buffer(journal);
  if (size == 0) return 0;
  // Up to two full buffers per read, so that reads larger than the room left
  // are tried as well as small ones.
  const size_t chunk = 1 + (data[0] * 8) % (2 * NmeaScanner::kBufferSize);
  uint64_t received = 0;
  for (size_t at = 1; at < size;) {
    size_t count = size - at < chunk ? size - at : chunk;
    if (count > buffer.Room()) count = buffer.Room();
    Require(count > 0);
    // Each read stamped with its position, so that the stamps can be checked.
    buffer.Append(data + at, count, static_cast<int64_t>(at));
    received += count;
    at += count;
    scanner.Decode(buffer);
    Require(buffer.Size() < ReceiveBuffer::kCapacity);
    // What is still held keeps the stamps of the reads it came in: never
    // later than the last read, never earlier than the first.
    for (size_t i = 0; i < buffer.Size(); ++i) {
      Require(buffer.StampAt(i) >= 1 && buffer.StampAt(i) < static_cast<int64_t>(at));
    }
    // A stored time carries the stamp of a read.
    Require(gnss.timeArrivalCount == 0 ||
            (gnss.timeArrivalCount >= 1 && gnss.timeArrivalCount < static_cast<int64_t>(at)));
    const NmeaScanStats& stats = scanner.Stats();
    Require(stats.sentenceBytes + stats.droppedBytes + buffer.Lost() +
                static_cast<uint64_t>(buffer.Size()) ==
            received);
    Require(stats.rmcValid <= stats.sentences);
    Require(stats.sentences * 4 <= stats.sentenceBytes);
  }

  // Every decoder on the raw input as a body.
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  scanner.DecodeRmc(body);
  scanner.DecodeZda(body);
  scanner.DecodeGga(body);
  scanner.DecodeGsa(body, 'P');
  scanner.DecodeVtg(body);
  scanner.DecodeGsv(body, 'L');
  scanner.DecodePolys(body);
  scanner.DecodeDynamicMode(body);
  scanner.DecodePmtk(body, static_cast<int>(size));
  return 0;
}
