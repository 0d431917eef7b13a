// Cost of one TSIP decoder pass on the receive thread: a second's worth of
// reports from a timing receiver (time, health, position, velocity,
// satellites), fed as one read, with the journal at its default level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "core/gnss/tsip/tsip_decoder.h"
#include "core/journal/discarding_storage.h"
#include "core/serial/receive_buffer.h"
#include "platform/sim/virtual_clock.h"
#include "seams/journal_storage.h"

namespace {

using namespace orlix;

using NullStorage = DiscardingJournalStorage;

// Builds one TSIP packet. It starts with 0x10 and the report code. Every payload byte equal to
// 0x10 is doubled, so it cannot be read as a frame marker. AppendTo ends the packet with an
// unescaped 0x10 0x03.
class Report {
 public:
  explicit Report(uint8_t code) : bytes_{0x10, code} {}
  Report& U8(uint8_t v) {
    bytes_.push_back(v);
    if (v == 0x10) bytes_.push_back(0x10);
    return *this;
  }
  // Writes big-endian, high byte first: 1900 (0x076C) becomes 07 6C, and U32 repeats this for its
  // two halves.
  Report& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Report& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
  }
  // Sends the float's raw IEEE bit pattern through U32, so it also goes big-endian.
  Report& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
  void AppendTo(std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    out.push_back(0x10);
    out.push_back(0x03);
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> OneSecond() {
  std::vector<uint8_t> out;
  // Each temporary report copies its bytes into `out` in order; the second is built once, outside
  // the timed loop.
  Report(0x41).F32(345618.0f).U16(1900).F32(18.0f).AppendTo(out);
  Report(0x46).U8(0).U8(0).AppendTo(out);
  Report(0x4A).F32(0.84f).F32(-0.2f).F32(519.7f).F32(0).F32(0).AppendTo(out);
  Report fix(0x8F);
  fix.U8(0x20).U8(0).U16(150).U16(200).U16(0).U32(45296789).U32(0x20000000).U32(0xF0000000);
  fix.U32(123456).U8(0).U8(0).U8(1).U8(0).U8(8).U8(0).U16(1900);
  // Twenty-four one-byte values with ids 1 to 24 follow the fixed fields.
  for (int i = 0; i < 24; ++i) fix.U8(static_cast<uint8_t>(i + 1));
  fix.AppendTo(out);
  Report selection(0x6D);
  selection.U8(0x84).F32(1.5f).F32(0.9f).F32(1.2f).F32(0.8f);
  for (uint8_t id : {2, 5, 12, 16, 21, 25, 29, 31}) selection.U8(id);
  selection.AppendTo(out);
  Report levels(0x47);
  levels.U8(10);
  // A count byte of 10, then ten pairs of id and float level, from id 1 with 31.0 to id 10 with
  // 40.0.
  for (uint8_t id = 1; id <= 10; ++id) levels.U8(id).F32(30.0f + id);
  levels.AppendTo(out);
  return out;
}

void BM_TsipSecond(benchmark::State& state) {
  std::atomic<uint32_t> traceLevel{2};
  std::atomic<uint32_t> journalMaxSize{10240};
  sim::VirtualClock clock;
  NullStorage storage;
  Journal journal(storage, clock, traceLevel, journalMaxSize);
  GnssData gnss;
  NoStatusWindow window;
  NullPortWriter port{true};
  TsipStatus status;
  TsipDecoder decoder(journal, clock, gnss, window, port, status);
  const std::vector<uint8_t> bytes = OneSecond();
  ReceiveBuffer buffer(journal);
  // Each iteration feeds the whole second again, decoding after every append.
  for (auto _ : state) {
    // As the link hands it over: reads no larger than the room left.
    for (size_t at = 0; at < bytes.size();) {
      // A read never exceeds the buffer's free room. For example, with 64 bytes of room and 200
      // bytes left, 64 are appended and the rest waits for the next pass of the loop.
      const size_t count = std::min(buffer.Room(), bytes.size() - at);
      buffer.Append(bytes.data() + at, count, static_cast<int64_t>(at));
      at += count;
      benchmark::DoNotOptimize(decoder.Decode(buffer));
    }
  }
  // Counts only the report bytes, escapes and framing included, once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TsipSecond);

}  // namespace

BENCHMARK_MAIN();
