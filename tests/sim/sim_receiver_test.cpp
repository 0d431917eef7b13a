/*
 * Tests of SimReceiver and the NMEA sentence builder. The receiver is driven forward in virtual
 * time with AdvanceTo, which appends SimEvents (CTS level changes and byte chunks) to a caller's
 * vector. The helpers reduce those events to the CTS transitions, the joined byte stream or the CR
 * LF-split lines. The tests then check sentence content and checksums, pulse and byte timing,
 * repeatability by seed, injected faults, and the mapping of receiver seconds to UTC.
 */
#include "platform/sim/sim_receiver.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "platform/sim/sim_nmea.h"

namespace orlix::sim {
namespace {

// With stepUs 0 the receiver is advanced to each next event time in turn; otherwise it moves in
// fixed steps from NowUs. Either way the final AdvanceTo brings it to exactly untilUs, even when
// the last event or step stops short of it.
std::vector<SimEvent> RunReceiver(SimReceiver& receiver, int64_t untilUs, int64_t stepUs = 0) {
  std::vector<SimEvent> events;
  if (stepUs == 0) {
    while (receiver.NextEventTime() <= untilUs)
      receiver.AdvanceTo(receiver.NextEventTime(), events);
  } else {
    // With NowUs 0, a step of 250000 and untilUs 30000000, the calls go to 250000, 500000, and so
    // on up to 30000000. The loop never passes untilUs.
    for (int64_t t = receiver.NowUs() + stepUs; t <= untilUs; t += stepUs) {
      receiver.AdvanceTo(t, events);
    }
  }
  receiver.AdvanceTo(untilUs, events);
  return events;
}

// Keeps only kCtsChange events, as (time, new level) pairs in the order the receiver emitted them.
std::vector<std::pair<int64_t, bool>> CtsChanges(const std::vector<SimEvent>& events) {
  std::vector<std::pair<int64_t, bool>> changes;
  for (const SimEvent& e : events) {
    if (e.kind == SimEvent::Kind::kCtsChange) changes.emplace_back(e.timeUs, e.cts);
  }
  return changes;
}

// Joins the bytes field of every event, whatever its kind, so the result is the stream in arrival
// order.
std::string Bytes(const std::vector<SimEvent>& events) {
  std::string bytes;
  for (const SimEvent& e : events) bytes += e.bytes;
  return bytes;
}

// Splits on CR LF and drops the CR LF itself. Any text after the last CR LF is not returned.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(bytes.substr(from, end - from));
  }
  return lines;
}

TEST(SimNmea, ChecksumOfAWellKnownSentence) {
  // A widely published GGA example: NmeaSentence adds the '$', the '*' with the two-digit checksum
  // and the CR LF.
  EXPECT_EQ(NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
}

// A sentence as a line, without its CR LF.
std::string Line(std::string_view body) {
  // Drops the trailing two characters, the CR LF that NmeaSentence appends.
  const std::string sentence = NmeaSentence(body);
  return sentence.substr(0, sentence.size() - 2);
}

TEST(SimNmea, OneSecondOfSentences) {
  SimReceiver receiver;
  EXPECT_EQ(Lines(receiver.SentencesFor(3)),
            (std::vector<std::string>{
                Line("GPRMC,000003.00,A,4807.038,N,01131.000,E,0.02,0.00,010134,,,A"),
                Line("GPGGA,000003.00,4807.038,N,01131.000,E,1,04,0.9,545.4,M,46.9,M,,"),
                Line("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1"),
                Line("GPGSV,2,1,06,04,40,083,46,05,17,308,41,09,07,344,39,12,22,228,45,1"),
                Line("GPGSV,2,2,06,17,63,120,33,25,03,045,,1"),
            }));
  // Every line carries a checksum that matches its body.
  for (const std::string& line : Lines(receiver.SentencesFor(3))) {
    const size_t star = line.find('*');
    ASSERT_NE(star, std::string::npos);
    char hex[3];
    // The checksum covers the text between '$' and '*' and is printed as two uppercase hex digits;
    // hex holds those two and the terminator.
    std::snprintf(hex, sizeof hex, "%02X", NmeaChecksum(line.substr(1, star - 1)));
    EXPECT_EQ(line.substr(star + 1), hex) << line;
  }
}

TEST(SimNmea, NoValidTimeAndNoFix) {
  SimReceiver receiver;
  receiver.SetTimeValid(false);
  receiver.SetFix3D(false);
  const std::vector<std::string> lines = Lines(receiver.SentencesFor(0));
  // Invalid time gives RMC status V. Without a 3D fix, GGA reports quality 0 with 00 satellites,
  // and GSA reports mode 1 with no satellite ids.
  EXPECT_EQ(lines[0].substr(0, 19), "$GPRMC,000000.00,V,");
  EXPECT_NE(lines[1].find(",E,0,00,"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 23), "$GPGSA,A,1,,,,,,,,,,,,,");
}

TEST(SimReceiver, PulseAtEachSecondAndFallingEdge100MsLater) {
  SimReceiver receiver;
  // Second 0's pulse rises at 1 s, so 3.5 s holds three pulses, each falling 100 ms after it
  // rises. The run ends after the last falling edge, so CTS is low.
  const std::vector<SimEvent> events = RunReceiver(receiver, 3500000);
  EXPECT_EQ(CtsChanges(events), (std::vector<std::pair<int64_t, bool>>{{1000000, true},
                                                                       {1100000, false},
                                                                       {2000000, true},
                                                                       {2100000, false},
                                                                       {3000000, true},
                                                                       {3100000, false}}));
  EXPECT_TRUE(receiver.Cts() == false);
}

TEST(SimReceiver, BytesFollowTheDelayAtTheLineRate) {
  SimReceiverConfig config;
  config.speed = 9600;
  config.sentenceDelayUs = 50000;
  SimReceiver receiver(config);
  const std::string burst = receiver.SentencesFor(0);
  // Stepping byte by byte: each byte alone, 10 bits at 9600 bit/s apart.
  std::vector<SimEvent> events;
  while (receiver.NextEventTime() <= 1990000) receiver.AdvanceTo(receiver.NextEventTime(), events);
  std::vector<int64_t> byteTimes;
  std::string bytes;
  for (const SimEvent& e : events) {
    if (e.kind != SimEvent::Kind::kBytes) continue;
    bytes += e.bytes;
    byteTimes.push_back(e.timeUs);
  }
  EXPECT_EQ(bytes, burst);
  ASSERT_EQ(byteTimes.size(), burst.size());
  // 10 bits at 9600 bit/s is 1041.67 µs, floored to 1041. The first byte completes at 1 s, plus
  // the 50 ms delay, plus that.
  EXPECT_EQ(byteTimes.front(), 1050000 + 1041);  // 10 / 9600 s, in whole µs
  // The last byte's time is computed from the whole bit count and then floored once, not as a sum
  // of per-byte floored steps.
  EXPECT_EQ(byteTimes.back(), 1050000 + static_cast<int64_t>(burst.size()) * 10000000 / 9600);
  // At 9600 bit/s the burst outlasts the pulse: the falling edge comes
  // between two bytes, in time order.
  int64_t last = 0;
  bool fallingAmidBytes = false;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_GE(events[i].timeUs, last);
    last = events[i].timeUs;
    if (events[i].kind == SimEvent::Kind::kCtsChange && !events[i].cts && i > 0 &&
        i + 1 < events.size() && events[i - 1].kind == SimEvent::Kind::kBytes &&
        events[i + 1].kind == SimEvent::Kind::kBytes) {
      fallingAmidBytes = true;
    }
  }
  EXPECT_TRUE(fallingAmidBytes);
}

TEST(SimReceiver, CoarseStepsGiveTheSameStream) {
  SimReceiverConfig config;
  config.jitterUs = 400;
  config.missingPulsesPerMille = 100;
  config.seed = 7;
  SimReceiver fine(config);
  SimReceiver coarse(config);
  // Event-by-event and 250 ms steps must yield the same edges and bytes; only how the bytes are
  // chunked into events may differ.
  const std::vector<SimEvent> a = RunReceiver(fine, 30000000);
  const std::vector<SimEvent> b = RunReceiver(coarse, 30000000, 250000);
  EXPECT_EQ(CtsChanges(a), CtsChanges(b));
  EXPECT_EQ(Bytes(a), Bytes(b));
  // Bytes that came within one step are handed over together.
  EXPECT_LT(b.size(), a.size());
}

TEST(SimReceiver, SameSeedSameRunOtherSeedOtherRun) {
  SimReceiverConfig config;
  config.jitterUs = 500;
  config.missingPulsesPerMille = 50;
  config.seed = 42;
  SimReceiver first(config);
  SimReceiver second(config);
  config.seed = 43;
  SimReceiver other(config);
  const auto a = CtsChanges(RunReceiver(first, 60000000));
  EXPECT_EQ(a, CtsChanges(RunReceiver(second, 60000000)));
  EXPECT_NE(a, CtsChanges(RunReceiver(other, 60000000)));
  for (const auto& [time, rising] : a) {
    if (!rising) continue;
    // The offset from the nominal whole second: an edge 300 µs early, at 4999700, gives 999700,
    // which passes the upper bound.
    const int64_t intoSecond = (time - 1000000) % 1000000;
    EXPECT_TRUE(intoSecond <= 500 || intoSecond >= 1000000 - 500) << time;
  }
  // Some pulses were lost, most were not.
  EXPECT_LT(a.size(), 120u);
  // Sixty seconds give 120 changes with no loss. Each lost pulse removes two, so between 1 and 14
  // losses pass.
  EXPECT_GT(a.size(), 90u);
}

TEST(SimReceiver, DroppedMovedAndBouncingPulses) {
  SimReceiver receiver;
  receiver.DropPulse(1);
  receiver.AddBounce(2);
  receiver.MovePulse(3, 5000);
  // Second 1's pulse (due at 2 s) is gone. Second 2 falls at 300 µs and rises again at 700 µs
  // before its normal fall. Second 3 and its falling edge are both shifted by 5 ms.
  EXPECT_EQ(CtsChanges(RunReceiver(receiver, 4500000)),
            (std::vector<std::pair<int64_t, bool>>{{1000000, true},
                                                   {1100000, false},
                                                   {3000000, true},
                                                   {3000300, false},
                                                   {3000700, true},
                                                   {3100000, false},
                                                   {4005000, true},
                                                   {4105000, false}}));
}

TEST(SimReceiver, WrongPortSpeedSeesGarbage) {
  SimReceiver receiver;  // 115200
  receiver.SetPortSpeed(9600);
  const std::string burst = receiver.SentencesFor(0);
  std::vector<SimEvent> events;
  receiver.AdvanceTo(1900000, events);
  const std::string seen = Bytes(events);
  // The port samples at its own rate, so it sees the burst's length scaled by 9600/115200; for
  // example, 1152 bytes sent would yield 96 bytes.
  EXPECT_EQ(seen.size(), burst.size() * 9600 / 115200);
  EXPECT_EQ(seen.find("$GP"), std::string::npos);
  EXPECT_EQ(seen.find("\r\n"), std::string::npos);

  // Back at the right speed, the next burst is clean again.
  receiver.SetPortSpeed(115200);
  events.clear();
  receiver.AdvanceTo(2900000, events);
  EXPECT_EQ(Bytes(events), receiver.SentencesFor(1));
}

TEST(SimReceiver, WrongParitySeesFlaggedBytesAsZero) {
  SimReceiverConfig config;
  config.protocol = SimProtocol::kTsip;
  config.tsipReports = SimTsipReports::kTiming;
  config.speed = 9600;
  config.parity = 1;  // 8-O-1
  SimReceiver receiver(config);
  const std::string burst = receiver.SentencesFor(0);
  // 11 bits a byte: the burst takes longer than at 8-N-1.
  receiver.SetPortLine(9600, 0);
  std::vector<SimEvent> events;
  receiver.AdvanceTo(1900000, events);
  const std::string seen = Bytes(events);
  ASSERT_EQ(seen.size(), burst.size());
  // At 8-O-1 each byte takes 11 bit times, and the burst starts 60 ms after the pulse at 1 s.
  EXPECT_EQ(events.back().timeUs,
            1060000 + static_cast<int64_t>(burst.size()) * 11 * 1000000 / 9600);
  // With odd parity, a byte with an odd number of ones has a parity bit of
  // 0, which the 8-N-1 port takes for a missing stop bit: DLE (one bit
  // set) among them. The others come through.
  for (size_t i = 0; i < burst.size(); ++i) {
    const auto sent = static_cast<uint8_t>(burst[i]);
    // An odd count of set bits means an even-parity-free byte: odd parity gives it a 0 parity bit,
    // which the port reads as a missing stop bit and delivers as 0.
    const bool flagged = (std::popcount(sent) & 1) != 0;
    EXPECT_EQ(static_cast<uint8_t>(seen[i]), flagged ? 0 : sent) << i;
  }
  EXPECT_EQ(seen.find('\x10'), std::string::npos);

  // The right parity: the burst as sent.
  receiver.SetPortLine(9600, 1);
  events.clear();
  receiver.AdvanceTo(2900000, events);
  EXPECT_EQ(Bytes(events), receiver.SentencesFor(1));
}

TEST(SimReceiver, SilenceAndNoPulsesTakeEffectFromTheNextSecond) {
  SimReceiver receiver;
  std::vector<SimEvent> events;
  // By 1.05 s second 0 is under way, so the changes below apply only from second 1 on.
  receiver.AdvanceTo(1050000, events);  // second 0 has begun: its pulse is up
  receiver.SetSilent(true);
  receiver.SetPulses(false);
  events.clear();
  receiver.AdvanceTo(5000000, events);
  // Only what second 0 still had to say: its sentences and the falling edge.
  EXPECT_EQ(CtsChanges(events), (std::vector<std::pair<int64_t, bool>>{{1100000, false}}));
  // Second 0's sentences are still delivered after SetSilent, because its burst was already
  // scheduled.
  EXPECT_EQ(Bytes(events), receiver.SentencesFor(0));
  // The receiver still moves on: NextEventTime never stalls.
  EXPECT_GT(receiver.NextEventTime(), 5000000);
}

TEST(SimReceiver, BadChecksumsOnDemand) {
  SimReceiver receiver;
  receiver.SetBadChecksums(true);
  for (const std::string& line : Lines(receiver.SentencesFor(0))) {
    const size_t star = line.find('*');
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", NmeaChecksum(line.substr(1, star - 1)));
    EXPECT_NE(line.substr(star + 1), hex) << line;
  }
}

TEST(SimReceiver, TimeMapping) {
  SimReceiver receiver;
  EXPECT_EQ(receiver.UtcOfSecond(59), (SystemTime{2034, 1, 0, 1, 0, 0, 59, 0}));
  // SystemTime fields run year, month, weekday, day, hour, minute, second, millisecond. Second -1
  // is the last second of 2033, just before second 0, which is 00:00:00 on 1 January 2034.
  EXPECT_EQ(receiver.UtcOfSecond(-1), (SystemTime{2033, 12, 6, 31, 23, 59, 59, 0}));
  EXPECT_EQ(receiver.SecondAt(999999), -1);
  EXPECT_EQ(receiver.SecondAt(2000000), 1);
  // Second 61 starts at 62 s; 250 ms into it reads 00:01:01.250.
  EXPECT_EQ(receiver.UtcAt(62250000), (SystemTime{2034, 1, 0, 1, 0, 1, 1, 250}));
}

}  // namespace
}  // namespace orlix::sim
