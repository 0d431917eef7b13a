// A time the receiver sends is stored with the stamp of the read that
// brought its first byte, through the whole engine: the link reads and
// stamps, the profile's driver decodes, the decoder stores the time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app/engine.h"
#include "core/app/engine_test_access.h"
#include "core/settings/document_registry.h"
#include "platform/sim/manual_link_threads.h"
#include "platform/sim/memory_journal_storage.h"
#include "platform/sim/recording_datagram_sender.h"
#include "platform/sim/sim_time_config_source.h"
#include "platform/sim/virtual_clock.h"
#include "support/scripted_serial_device.h"
#include "support/tsip_report_builder.h"

namespace orlix {
namespace {

using test::ScriptedSerialDevice;
using Event = ScriptedSerialDevice::Event;

struct EngineRig {
  sim::VirtualClock clock{SystemTime{2026, 12, 0, 13, 12, 35, 0, 0}, -60};
  sim::MemoryJournalStorage journalStorage;
  MemoryRegistry registry;
  ScriptedSerialDevice device{&clock};
  sim::SimTimeConfigSource timeConfig;
  sim::RecordingDatagramSender datagrams;
  sim::ManualLinkThreads threads;
  StringSink output;
  NoStatusWindow statusWindow;
  NoControlWindow controlWindow;
  Engine engine{EnginePlatform{clock, journalStorage, registry, device, timeConfig, datagrams,
                               threads, output, &statusWindow, &controlWindow}};

  explicit EngineRig(bool tsip) {
    // Each read that finds bytes takes 7 µs.
    device.readTakesUs = 7;
    PortProfile profile;
    profile.port = 4;
    profile.speed = tsip ? 9600 : 57600;
    profile.tsip = tsip;
    EngineTestAccess::link(engine).status.linkIsTsip = tsip;  // as the supervisor sets it
    EngineTestAccess::link(engine).status.linkResetRequest = false;
    EXPECT_EQ(EngineTestAccess::link(engine).InitSerie(profile), 1);
  }
  ~EngineRig() { EngineTestAccess::link(engine).CloseSerie(); }
};

std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// A part of the stream, delivered in one wake-up `advanceMs` after the
// previous one; with an edge, the wake-up reports a CTS edge stamped 250 µs
// before it returned.
struct Part {
  uint32_t advanceMs;
  bool edge;
  std::string bytes;
};

struct Case {
  const char* name;
  std::vector<Part> parts;
  int firstByteRead;  // which wake-up brought the time's first byte (0-based)
};

// Runs the wake-ups; the stamp the time must carry is computed from the
// wake-up that brought its first byte: the edge's, or the counter after
// that wake-up's read.
void Check(bool tsip, const Case& c) {
  SCOPED_TRACE(c.name);
  EngineRig rig(tsip);
  const uint32_t storedBefore = EngineTestAccess::gnss(rig.engine).timeSerial.load();
  int64_t expected = -1;
  for (size_t k = 0; k < c.parts.size(); ++k) {
    const Part& part = c.parts[k];
    const int64_t woken = rig.clock.PerformanceCounter() + int64_t{part.advanceMs} * 1000;
    Event event{part.advanceMs,
                part.edge ? portevent::kCts | portevent::kRxChar : portevent::kRxChar, part.bytes,
                woken - 250};
    event.edgeLevel = 1;
    rig.device.Push(event);
    rig.threads.Pump(EngineTestAccess::link(rig.engine), 1);
    if (static_cast<int>(k) == c.firstByteRead) expected = part.edge ? woken - 250 : woken + 7;
  }
  EXPECT_EQ(EngineTestAccess::gnss(rig.engine).timeSerial.load(), storedBefore + 1)
      << "one time stored";
  EXPECT_EQ(EngineTestAccess::gnss(rig.engine).timeArrivalCount, expected);
}

TEST(FirstByteStamp, NmeaTimeCarriesTheStampOfTheReadWithItsDollar) {
  const std::string rmc = Nmea("GPRMC,123519.00,A,4807.038,N,01131.000,E,022.4,084.4,131226,,,A");
  const std::string head = rmc.substr(0, 12), tail = rmc.substr(12);
  const Case cases[] = {
      {"whole, plain read", {{100, false, rmc}}, 0},
      {"whole, with an edge", {{100, true, rmc}}, 0},
      {"split over two plain reads", {{100, false, head}, {20, false, tail}}, 0},
      // The tail comes with the next pulse: the time still belongs to the
      // second before it.
      {"tail with the next edge", {{100, false, head}, {900, true, tail}}, 0},
      {"the dollar ends the first read", {{100, false, "\r\n$"}, {900, true, rmc.substr(1)}}, 0},
      {"noise first, then the sentence", {{100, false, "GA,1,2\r\n"}, {900, false, rmc}}, 1},
  };
  for (const Case& c : cases) Check(false, c);
}

TEST(FirstByteStamp, TsipTimeCarriesTheStampOfTheReadWithItsFirstDle) {
  using Bytes = std::vector<uint8_t>;
  auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string time = text(test::TsipGpsTime(345618.0f, 1900, 18.0f));
  const std::string health = text(test::TsipReport(0x46, Bytes{0x00, 0x00}));
  const Case cases[] = {
      {"whole, plain read", {{100, false, time}}, 0},
      {"whole, with an edge", {{100, true, time}}, 0},
      {"split over two plain reads",
       {{100, false, time.substr(0, 5)}, {20, false, time.substr(5)}},
       0},
      {"only the DLE before the next edge",
       {{100, false, time.substr(0, 1)}, {900, true, time.substr(1)}},
       0},
      {"after a whole report, the DLE ends the read",
       {{100, false, health + time.substr(0, 1)}, {900, true, time.substr(1)}},
       0},
      {"a report's tail first, then the report",
       {{100, false, time.substr(3)}, {900, false, time}},
       1},
  };
  for (const Case& c : cases) Check(true, c);
}

}  // namespace
}  // namespace orlix
