// The simulation's fault model: a performance counter that drifts, a
// negative leap second, bursts that come after later pulses, and a USB
// adapter that hands over a burst's tail with the next CTS change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/model/civil_time.h"
#include "platform/sim/sim_receiver.h"
#include "platform/sim/sim_serial_device.h"
#include "platform/sim/virtual_clock.h"
#include "support/fake_time_decoder.h"
#include "support/pulse_rig.h"
#include "support/pulse_sim_driver.h"

namespace orlix {
namespace {

using sim::SimEvent;
using sim::SimReceiver;
using sim::SimReceiverConfig;
using sim::SimSerialDevice;

constexpr int64_t kSecond = 1000000;

// --- The counter's rate error ------------------------------------------------

TEST(SimFaults, CounterRunsAtItsRateErrorWhileItsFrequencyStaysNominal) {
  struct Case {
    double ppm;
    int64_t countsIn30Minutes;  // 1800 s of true time, on the counter
  };
  const Case cases[] = {
      {0.0, 1800000000},    {500.0, 1800900000},  // 1800 s × 500e-6 = 0.9 s more
      {-500.0, 1799100000},                       // and less
      {12.345, 1800022221},                       // 22221.0 counts
      {-0.001, 1799999998},                       // 1.8 counts less, floored
  };
  for (const Case& c : cases) {
    sim::VirtualClock clock;
    clock.Advance(5 * kSecond);
    const int64_t start = clock.PerformanceCounter();
    const int64_t startNs = clock.RealTimeNs();
    clock.SetCounterRateError(c.ppm);
    clock.Advance(1800 * kSecond);
    EXPECT_EQ(clock.PerformanceCounter() - start, c.countsIn30Minutes) << c.ppm;
    EXPECT_EQ(clock.PerformanceFrequency(), 1000000) << c.ppm;
    // The system clock and the tick keep the true pace.
    EXPECT_EQ(clock.RealTimeNs() - startNs, 1800 * kSecond * 1000) << c.ppm;
    EXPECT_EQ(clock.TickMs(), 1805000u) << c.ppm;
    // A stamp taken at any instant reads the counter there.
    EXPECT_EQ(clock.CounterAt(clock.NowUs()), clock.PerformanceCounter()) << c.ppm;
  }
}

TEST(SimFaults, CounterStandsStillWhileThePcSleepsWhateverItsRate) {
  sim::VirtualClock clock;
  clock.SetCounterRateError(250.0);
  clock.Advance(10 * kSecond);
  EXPECT_EQ(clock.PerformanceCounter(), 10002500);
  clock.Suspend(60 * kSecond);
  EXPECT_EQ(clock.PerformanceCounter(), 10002500);
  clock.Advance(4 * kSecond);
  EXPECT_EQ(clock.PerformanceCounter(), 14003500);
  EXPECT_EQ(clock.NowUs(), 74 * kSecond);
}

// Events of an open port: each wait's mask, its edge stamp and the bytes
// the read after it returns.
struct Wake {
  uint32_t mask;
  int64_t stamp;
  int64_t atUs;  // virtual time of the wait's return
  std::string bytes;
};

std::vector<Wake> RunPort(sim::VirtualClock& clock, SimSerialDevice& port, int64_t untilUs) {
  std::vector<Wake> wakes;
  while (clock.NowUs() < untilUs) {
    const int64_t next = std::min(port.NextEventTime(), untilUs);
    if (next > clock.NowUs()) clock.Advance(next - clock.NowUs());
    port.Collect();
    while (port.HasWork()) {
      Wake wake{0, 0, 0, {}};
      CtsEdge edge;
      port.WaitEvent(wake.mask, edge);
      wake.stamp = edge.count;
      wake.atUs = clock.NowUs();
      if (wake.mask & portevent::kRxChar) {
        uint8_t buffer[4096];
        size_t got = 0;
        port.Read(buffer, sizeof buffer, got);
        wake.bytes.assign(reinterpret_cast<char*>(buffer), got);
      }
      wakes.push_back(std::move(wake));
    }
  }
  return wakes;
}

TEST(SimFaults, AnEdgeIsStampedWithTheCounterAtItsTrueTime) {
  for (double ppm : {0.0, 500.0, -500.0, 77.7}) {
    sim::VirtualClock clock;
    SimReceiver receiver;
    SimSerialDevice port(clock, receiver, 3);
    receiver.SetSilent(true);  // the edges alone
    clock.SetCounterRateError(ppm);
    ASSERT_EQ(port.Open("sim:COM3"), 0u);
    port.SetEventMask(portevent::kCts);
    const std::vector<Wake> wakes = RunPort(clock, port, 1801 * kSecond + 500000);
    std::vector<int64_t> stamps;
    for (const Wake& w : wakes) {
      if (w.mask & portevent::kCts) stamps.push_back(w.stamp);
    }
    // Rising edges at 1, 2, .. 1801 s, falling ones 100 ms later.
    ASSERT_EQ(stamps.size(), 2u * 1801) << ppm;
    const auto expected = [ppm](int64_t trueUs) {
      // Counted from 0 at the rate 1 + ppm/1e6, floored.
      const double exact = static_cast<double>(trueUs) * (1.0 + ppm / 1e6);
      return static_cast<int64_t>(std::floor(exact + 1e-6));
    };
    EXPECT_EQ(stamps[0], expected(1 * kSecond)) << ppm;
    EXPECT_EQ(stamps[1], expected(1 * kSecond + 100000)) << ppm;
    EXPECT_EQ(stamps[3598], expected(1800 * kSecond)) << ppm;
    EXPECT_EQ(stamps[3600], expected(1801 * kSecond)) << ppm;
  }
}

// --- The negative leap second --------------------------------------------------

TEST(SimFaults, ANegativeLeapSecondLeavesOut235959) {
  SimReceiverConfig config;
  config.firstSecondUtc = SystemTime{2034, 12, 0, 31, 23, 58, 0, 0};
  SimReceiver receiver(config);
  receiver.RemoveLeapSecond(119);  // would have been 23:59:59
  EXPECT_EQ(receiver.UtcOfSecond(118), (SystemTime{2034, 12, 0, 31, 23, 59, 58, 0}));
  EXPECT_EQ(receiver.UtcOfSecond(119), (SystemTime{2035, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(receiver.UtcOfSecond(120), (SystemTime{2035, 1, 1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(receiver.UtcAt(receiver.SecondStartUs(119) + 250000),
            (SystemTime{2035, 1, 1, 1, 0, 0, 0, 250}));
  EXPECT_EQ(receiver.UtcAt(receiver.SecondStartUs(118) + 999999),
            (SystemTime{2034, 12, 0, 31, 23, 59, 58, 999}));
  // The RMC sentences: 23:59:58 of 31 December, then 00:00:00 of 1 January.
  EXPECT_EQ(receiver.SentencesFor(118).rfind("$GPRMC,235958.00,A,", 0), 0u);
  EXPECT_NE(receiver.SentencesFor(118).find(",311234,"), std::string::npos);
  EXPECT_EQ(receiver.SentencesFor(119).rfind("$GPRMC,000000.00,A,", 0), 0u);
  EXPECT_NE(receiver.SentencesFor(119).find(",010135,"), std::string::npos);
  // GPS time has no leap second: one second more of it per second, the
  // offset one less from then on.
  const sim::SimTsipFix before = receiver.TsipFixFor(118);
  const sim::SimTsipFix after = receiver.TsipFixFor(119);
  EXPECT_EQ(before.gpsUtcOffset, 18);
  EXPECT_EQ(after.gpsUtcOffset, 17);
  EXPECT_EQ(ToUnixSeconds(after.utc) + after.gpsUtcOffset,
            ToUnixSeconds(before.utc) + before.gpsUtcOffset + 1);
}

// --- Late bursts ----------------------------------------------------------------

TEST(SimFaults, BurstsLaterThanTheNextPulsesKeepTheirOrderAndTheirNames) {
  SimReceiverConfig config;
  config.sentenceDelayUs = 900000;
  config.sentenceDelaySpreadUs = 1500000;
  config.seed = 5;
  SimReceiver receiver(config);
  receiver.DelaySentences(7, 1500000);
  std::vector<SimEvent> events;
  for (int64_t t = 0; t <= 40 * kSecond; t += 3000) receiver.AdvanceTo(t, events);
  std::string bytes;
  std::vector<int64_t> times;
  for (const SimEvent& e : events) {
    if (e.kind != SimEvent::Kind::kBytes) continue;
    ASSERT_EQ(e.byteTimesUs.size(), e.bytes.size());
    ASSERT_TRUE(times.empty() || e.byteTimesUs.front() >= times.back());
    bytes += e.bytes;
    times.insert(times.end(), e.byteTimesUs.begin(), e.byteTimesUs.end());
  }
  // Each whole RMC: the second it names and when its '$' was complete.
  std::vector<std::pair<int, int64_t>> rmcs;
  int beyondNextPulse = 0;
  for (size_t at = bytes.find("$GPRMC,"); at != std::string::npos && at + 13 < bytes.size();
       at = bytes.find("$GPRMC,", at + 1)) {
    const std::string hhmmss = bytes.substr(at + 7, 6);
    rmcs.emplace_back(std::stoi(hhmmss.substr(4, 2)) + 60 * std::stoi(hhmmss.substr(2, 2)),
                      times[at]);
  }
  ASSERT_GE(rmcs.size(), 30u);
  const int64_t burstUs =
      static_cast<int64_t>(receiver.SentencesFor(0).size()) * 10 * kSecond / 115200;
  for (size_t i = 0; i < rmcs.size(); ++i) {
    const int second = rmcs[i].first;  // 00:00:00 is second 0
    EXPECT_EQ(second, static_cast<int>(i)) << "bursts in line order, each named for its second";
    const int64_t start = receiver.SecondStartUs(second);
    const int64_t extra = second == 7 ? 1500000 : 0;
    EXPECT_GE(rmcs[i].second, start + 900000 + extra) << second;
    // 900 ms + up to 1500 ms of spread (+ 1500 ms for second 7), or just
    // after the burst before it when that one still holds the line.
    const int64_t latest = std::max(start + 900000 + 1500000 + extra,
                                    i > 0 ? rmcs[i - 1].second + burstUs : int64_t{0});
    EXPECT_LE(rmcs[i].second, latest + 87) << second;
    if (rmcs[i].second > start + kSecond) ++beyondNextPulse;
  }
  EXPECT_GE(rmcs[7].second, receiver.SecondStartUs(9) + 400000);
  EXPECT_GE(beyondNextPulse, 10);
}

// --- Tails with the edge's wake-up ---------------------------------------------

TEST(SimFaults, AnAdapterHandsOverATailWithTheNextCtsChange) {
  SimReceiverConfig config;
  SimReceiver probe(config);
  const int64_t length = static_cast<int64_t>(probe.SentencesFor(0).size());
  // Byte i complete at start + (i + 1) × 10 bits / 115200 bit/s; the burst
  // ends 5 ms before the pulse of second 1.
  const int64_t durationUs = length * 10 * kSecond / 115200;
  config.sentenceDelayUs = kSecond - 5000 - durationUs;
  const int64_t startUs = kSecond + config.sentenceDelayUs;
  const int64_t edgeUs = 2 * kSecond;
  int tailBytes = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (startUs + (i + 1) * 10 * kSecond / 115200 >= edgeUs - 16000) ++tailBytes;
  }
  ASSERT_GT(tailBytes, 100);
  ASSERT_LT(tailBytes, length);

  for (int64_t window : {int64_t{0}, int64_t{16000}}) {
    sim::VirtualClock clock;
    SimReceiver receiver(config);
    SimSerialDevice port(clock, receiver, 3);
    port.SetTailWindow(window);
    ASSERT_EQ(port.Open("sim:COM3"), 0u);
    port.SetEventMask(portevent::kCts | portevent::kRxChar);
    const std::vector<Wake> wakes = RunPort(clock, port, edgeUs + 50000);
    std::string all;
    std::string withEdge;
    for (const Wake& w : wakes) {
      all += w.bytes;
      if ((w.mask & portevent::kCts) && w.stamp == edgeUs) {
        withEdge = w.bytes;
        EXPECT_EQ((w.mask & portevent::kRxChar) != 0, window > 0);
      } else if (window > 0) {
        // Nothing else comes later than the latency timer lets it.
        EXPECT_TRUE(w.bytes.empty() || w.atUs < edgeUs) << w.atUs;
      }
    }
    EXPECT_EQ(all, probe.SentencesFor(0)) << window;
    if (window == 0) {
      EXPECT_EQ(withEdge, "");
    } else {
      EXPECT_EQ(withEdge, probe.SentencesFor(0).substr(static_cast<size_t>(length - tailBytes)));
    }
  }
}

TEST(SimFaults, ATimeCarriesTheStampOfTheChunkWithItsDollar) {
  GnssData gnss;
  test::FakeTimeDecoder decoder(gnss);
  const std::string rmc = SimReceiver().SentencesFor(3).substr(0, 70);
  const size_t cut = rmc.find(",A,");
  ASSERT_NE(cut, std::string::npos);
  decoder.Feed("garbage$GP", 111);  // a '$' that starts nothing useful
  decoder.Feed(rmc.substr(0, cut), 222);
  decoder.Feed(SimReceiver().SentencesFor(3).substr(cut), 333);
  ASSERT_EQ(gnss.timeSerial.load(), 1u);
  EXPECT_EQ(gnss.utcTime, (SystemTime{2034, 1, 0, 1, 0, 0, 3, 0}));
  EXPECT_EQ(gnss.timeArrivalCount, 222);
}

TEST(SimFaults, TheDriverStampsTailsWithTheEdgeThatBroughtThem) {
  // The whole burst completes within 50 ms before the next pulse: with the
  // adapter, its RMC is read in that pulse's wake-up and carries its stamp.
  SimReceiverConfig config;
  config.sentenceDelayUs = 955000;
  for (int64_t window : {int64_t{0}, int64_t{50000}}) {
    test::PulseRig rig;
    SimReceiver receiver(config);
    test::PulseSimDriver driver(rig, receiver);
    driver.tailWindowUs = window;
    driver.RunUntil(2 * kSecond + 1000);
    ASSERT_EQ(rig.gnss.timeSerial.load(), 1u) << window;
    EXPECT_EQ(rig.gnss.utcTime, receiver.UtcOfSecond(0)) << window;
    if (window == 0) {
      // Read 5 ms at a time from its first byte: the chunk ends with the
      // last byte complete 5 ms after the first one.
      const int64_t start = kSecond + 955000;
      const int64_t first = start + 10 * kSecond / 115200;
      int64_t k = 1;
      while (start + (k + 1) * 10 * kSecond / 115200 <= first + 5000) ++k;
      EXPECT_EQ(rig.gnss.timeArrivalCount, start + k * 10 * kSecond / 115200)
          << "the read of its '$'";
    } else {
      EXPECT_EQ(rig.gnss.timeArrivalCount, 2 * kSecond) << "the edge of second 1";
    }
  }
}

}  // namespace
}  // namespace orlix
