// Any bytes as a TSIP stream, in reads of any size: the decoder must never
// crash, read or write outside its buffers, or put into utcTime a date that
// is not a real calendar date on or after the first GPS week.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/gnss/tsip/tsip_decoder.h"
#include "core/journal/discarding_storage.h"
#include "core/model/civil_time.h"
#include "core/serial/receive_buffer.h"
#include "platform/sim/virtual_clock.h"
#include "seams/journal_storage.h"

namespace {

using namespace orlix;

class FlakyPort : public PortWriter {
 public:
  bool fail = false;
  bool WriteToComm(const uint8_t* data, size_t length) override {
    if (length == 0 || data[0] != 0x10 || data[length - 1] != 0x03) __builtin_trap();
    return !fail;
  }
  uint32_t LastWriteError() const override { return 5; }
  bool LinkIsTsip() const override { return true; }
};

class Window : public StatusWindowLink {
 public:
  bool exists = true;
  bool Exists() override { return exists; }
  void PostGnssUpdate() override {}
  void ResetGnssDisplay() override {}
  void ShowFeatureText(const std::string&) override {}
  void ShowLastClockUpdate(const std::string&) override {}
};

bool PlausibleUtc(const SystemTime& t) {
  if (t.wYear == 0) return true;
  if (t.wYear < 1980 || t.wMonth < 1 || t.wMonth > 12) return false;
  if (t.wDay < 1 || t.wDay > DaysInMonth(t.wYear, t.wMonth)) return false;
  if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 60 || t.wMilliseconds != 0) return false;
  // 23:59:60 only where a leap second may be inserted (UTC timing packets).
  if (t.wSecond == 60 && !(t.wHour == 23 && t.wMinute == 59 &&
                           ((t.wMonth == 6 && t.wDay == 30) || (t.wMonth == 12 && t.wDay == 31))))
    return false;
  if (t.wDayOfWeek > 6) return false;
  return ToUnixSeconds(t) >= DaysFromCivil(1980, 1, 6) * 86400;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t chunk = static_cast<uint8_t>(data[0] % 64 + 1);
  const uint8_t flags = data[1];
  const std::span<const uint8_t> stream(data + 2, size - 2);

  std::atomic<uint32_t> traceLevel{(flags & 0x01) ? 9u : 0u};
  std::atomic<uint32_t> journalMaxSize{10240};
  sim::VirtualClock clock;
  DiscardingJournalStorage storage;
  Journal journal(storage, clock, traceLevel, journalMaxSize);
  GnssData gnss;
  Window window;
  window.exists = (flags & 0x02) != 0;
  FlakyPort port;
  port.fail = (flags & 0x04) != 0;
  TsipStatus status;
  TsipDecoder decoder(journal, clock, gnss, window, port, status);

  ReceiveBuffer buffer(journal);
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min<size_t>(chunk, stream.size() - at);
    // Each read stamped with its position plus one, so that the stamps can
    // be checked.
    buffer.Append(stream.data() + at, n, static_cast<int64_t>(at) + 1);
    decoder.Decode(buffer);

    const TsipFrame& frame = decoder.Frame();
    if (buffer.Size() != 0) __builtin_trap();
    // A stored time carries the stamp of a read that came already.
    if (gnss.timeArrivalCount < 0 || gnss.timeArrivalCount > static_cast<int64_t>(at) + 1)
      __builtin_trap();
    if (frame.length < 0 || frame.length > TsipFrame::kCapacity) __builtin_trap();
    if (frame.state == kTsipComplete || frame.state > kTsipDleInData) __builtin_trap();
    if (!PlausibleUtc(gnss.utcTime)) __builtin_trap();
    if (gnss.timeReceived && gnss.utcTime.wYear == 0) __builtin_trap();
    if (gnss.satIds.size() != gnss.satLevels.size()) __builtin_trap();
    if (gnss.usedSatIds.size() > 8) __builtin_trap();
    if (gnss.Snapshot().satLineCount > 29) __builtin_trap();

    if (flags & 0x20) gnss.satLinesReady = !gnss.satLinesReady;
  }
  return 0;
}
