// A GNSS receiver in virtual time, as a serial port sees it: the CTS line
// rises at the start of each UTC second and falls 100 ms later, and a burst
// naming that second follows a chosen delay after it, paced at the line's
// byte rate (10 bits per byte, 11 with a parity bit): NMEA sentences (RMC,
// GGA, GSA, GSV), or TSIP reports (GPS time, last fix, position, satellite
// selection, and health every few seconds; or the timing packets of a
// timing receiver) for a TSIP receiver, which also answers the commands
// written to it. A port opened at another speed than the receiver's sees
// garbage instead, and what it writes is not understood; at the right
// speed with another parity, the bytes the port's UART flags come as 0x00.
// Faults come on demand: silence, no pulses, missing pulses, jitter,
// bounces, bad checksums, a second named wrongly. Everything random comes
// from a seeded generator, so a scenario runs the same way every time.
//
// A port backend drives it with "advance to virtual time t; what happened":
// NextEventTime says when to look next, AdvanceTo returns the CTS changes
// and the received bytes up to that time, in order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_nmea.h"
#include "platform/sim/sim_tsip.h"
#include "seams/system_clock.h"

namespace orlix::sim {

enum class SimProtocol { kNmea, kTsip };

// What a TSIP receiver sends each second: GPS time (0x41), health every
// few seconds, last fix (0x8F-20), position (0x4A) and satellite selection
// (0x6D), as navigation receivers do; or the primary and supplemental
// timing packets (0x8F-AB, 0x8F-AC) and the satellite selection, as
// Trimble's timing receivers do.
enum class SimTsipReports { kGpsTime, kTiming };

struct SimReceiverConfig {
  // UTC of second 0 and the virtual time (µs) at which it starts: a date
  // the program may write (not before the day it was built). Keep the
  // start well above 0: a counter value of 0 means "none" to the pulse
  // handling.
  SystemTime firstSecondUtc{2034, 1, 0, 1, 0, 0, 0, 0};
  int64_t firstSecondUs = 1000000;
  uint32_t speed = 115200;  // the receiver's own line speed
  // Its parity (0 none, 1 odd, 2 even, 3 mark, 4 space), 8 data bits and
  // one stop bit. A port with the right speed and another parity sees most
  // bytes, and those the port's UART flags come as 0x00.
  uint8_t parity = 0;
  int64_t sentenceDelayUs = 60000;  // start of the burst after the second's start
  // (up to ~2.5 s with the spread: a burst may start after later pulses)
  int64_t pulseWidthUs = 100000;       // CTS high time
  bool invertedPulses = false;         // CTS low during the pulse instead
  int64_t jitterUs = 0;                // each pulse moved by up to ± this (< 100 ms)
  unsigned missingPulsesPerMille = 0;  // pulses lost at random
  // Each second's burst comes up to this much later still, at random.
  int64_t sentenceDelaySpreadUs = 0;
  uint64_t seed = 1;
  bool timeValid = true;
  char rmcMode = 0;  // see SetRmcMode
  bool fix3D = true;
  std::vector<SimSatellite> satellites = DefaultSatellites();
  SimProtocol protocol = SimProtocol::kNmea;
  // TSIP: GPS minus UTC (the time report gives GPS time), the seconds
  // between two health reports (sent in the seconds that divide by it), and
  // how long after the last byte of a command its answer starts at the
  // earliest (the line may still be busy with the second's reports).
  int gpsUtcOffset = 18;
  int healthPeriodSeconds = 5;
  int64_t answerDelayUs = 20000;
  SimTsipReports tsipReports = SimTsipReports::kGpsTime;
  // Timing packets: the date and time in UTC (else in GPS time).
  bool timingUtc = false;
  // The receiver's first seconds: it has no time yet (and says so).
  int64_t timeNotSetSeconds = 0;
};

struct SimEvent {
  enum class Kind { kCtsChange, kBytes };
  Kind kind = Kind::kBytes;
  // CTS change: when the line moved. Bytes: when the last one was complete.
  int64_t timeUs = 0;
  bool cts = false;   // CTS change: the level after it
  std::string bytes;  // raw bytes as received, not necessarily text
  // Bytes: when each one was complete (the last one is timeUs).
  std::vector<int64_t> byteTimesUs;
};

class SimReceiver {
 public:
  explicit SimReceiver(const SimReceiverConfig& config = {});

  // The speed the port is opened with; any other than the receiver's gives
  // garbage. Bursts not yet on the line are framed anew at that speed.
  void SetPortSpeed(uint32_t speed) { SetPortLine(speed, portParity_); }
  // The same with the port's parity: at the receiver's speed but with
  // another parity, the bytes that the port's UART flags come as 0x00.
  void SetPortLine(uint32_t speed, uint8_t parity);
  uint32_t PortSpeed() const { return portSpeed_; }
  uint32_t Speed() const { return config_.speed; }

  // Moves the receiver to timeUs and appends what happened after the
  // previous time, up to and including timeUs. Consecutive bytes are given
  // as one event. Times before the current one are ignored.
  void AdvanceTo(int64_t timeUs, std::vector<SimEvent>& events);
  // The next time at which something may happen (a change of CTS, a byte,
  // or the start of the next second's plan, at which nothing may happen).
  int64_t NextEventTime() const;

  int64_t NowUs() const { return nowUs_; }
  bool Cts() const { return cts_; }

  // Changes apply to the seconds not yet begun: those that start more than
  // the jitter bound after the current time.
  void SetTimeValid(bool valid) { config_.timeValid = valid; }
  // The RMC mode indicator sent with it (e.g. 'E' for a receiver that dead
  // reckons under status A); 0: A while the time is valid, else N.
  void SetRmcMode(char mode) { config_.rmcMode = mode; }
  void SetFix3D(bool fix3D) { config_.fix3D = fix3D; }
  void SetSilent(bool silent) { silent_ = silent; }                  // no sentences
  void SetPulses(bool pulses) { pulses_ = pulses; }                  // no CTS pulses
  void SetBadChecksums(bool bad) { badChecksums_ = bad; }            // every checksum wrong
  void SetJitter(int64_t jitterUs) { config_.jitterUs = jitterUs; }  // < 100 ms
  void SetSentenceDelay(int64_t delayUs) { config_.sentenceDelayUs = delayUs; }
  void SetSentenceDelaySpread(int64_t spreadUs) { config_.sentenceDelaySpreadUs = spreadUs; }
  void SetPulseWidth(int64_t widthUs) { config_.pulseWidthUs = widthUs; }
  void SetInvertedPulses(bool inverted) { config_.invertedPulses = inverted; }
  // From now on the pulse moves by this much more each second (the
  // oscillator runs free, as when the receiver has lost its fix).
  // Back to 0, the pulse returns to the true second at once.
  void SetPulseDrift(int64_t usPerSecond) {
    pulseDriftUsPerSecond_ = usPerSecond;
    if (usPerSecond == 0) driftUs_ = 0;
  }
  // The dates the receiver names are this many weeks early (a GPS week
  // counter that rolled over: 1024).
  void SetWeeksEarly(int64_t weeks) { weeksEarly_ = weeks; }
  // A TSIP receiver sends GPS time with a UTC offset of 0 (no almanac yet).
  void SetUtcOffsetKnown(bool known) { utcOffsetKnown_ = known; }
  // A TSIP timing receiver gives its date and time in UTC, or in GPS time.
  void SetTimingUtc(bool utc) { config_.timingUtc = utc; }
  // Second n of the receiver is an inserted leap second, 23:59:60; its
  // first second should then be set so that n falls at the end of a day.
  void InsertLeapSecond(int64_t second) { leapSecond_ = second; }
  // A negative leap second: the UTC second that second n of the receiver
  // would have been (23:59:59) is left out, so that second n is 00:00:00
  // and follows 23:59:58; n should fall at the end of a day's last minute.
  void RemoveLeapSecond(int64_t second) { removedSecond_ = second; }
  // The seconds not planned yet start this much later (negative: sooner),
  // as when the clock that sets them is steered.
  void MoveSchedule(int64_t us) { config_.firstSecondUs += us; }
  void DropPulse(int64_t second) { droppedPulses_.insert(second); }
  // That second's sentences (or reports) are lost.
  void DropSentences(int64_t second) { droppedSentences_.insert(second); }
  // That second's burst starts this much later than the delay and spread
  // give it (it may cross the next pulses; it still names its own second,
  // and it never overtakes an earlier burst on the line).
  void DelaySentences(int64_t second, int64_t extraUs) { delayedSentences_[second] = extraUs; }
  // Two more CTS changes just after the rising edge of that second.
  void AddBounce(int64_t second) { bounces_.insert(second); }
  // That second's pulse comes offsetUs late, beside any jitter (an early
  // move is planned no earlier than the jitter bound allows).
  void MovePulse(int64_t second, int64_t offsetUs) { movedPulses_[second] = offsetUs; }
  // That second's sentences or reports name the UTC second offsetSeconds
  // away from the right one.
  void MisnameSecond(int64_t second, int64_t offsetSeconds) {
    misnamedSeconds_[second] = offsetSeconds;
  }

  // Bytes the program wrote to the receiver, the first one leaving the port
  // at timeUs (not before the receiver's current time). A TSIP receiver
  // answers the set-I/O-options command (0x35) with its options (0x55), the
  // software-version request (0x1F) with its version (0x45) and the
  // signal-level request (0x27) with the levels (0x47); an NMEA receiver
  // takes nothing from the program. Bytes sent at another speed than the
  // receiver's are not understood.
  void Receive(std::string_view bytes, int64_t timeUs);
  // Identifiers of the TSIP commands understood so far, in order.
  const std::vector<uint8_t>& Commands() const { return commands_; }

  // Second n of the receiver: when it starts and which UTC second it is.
  int64_t SecondStartUs(int64_t second) const;
  SystemTime UtcOfSecond(int64_t second) const;
  // What the receiver's sentences name for that second, faults included.
  SystemTime ReportedUtcOfSecond(int64_t second) const;
  // The second running at a virtual time (negative before second 0).
  int64_t SecondAt(int64_t timeUs) const;
  // The true UTC at a virtual time, with milliseconds.
  SystemTime UtcAt(int64_t timeUs) const;

  // The sentences (or TSIP reports) of one second as the receiver would
  // send them now.
  std::string SentencesFor(int64_t second) const;
  // The fix a TSIP receiver reports in that second.
  SimTsipFix TsipFixFor(int64_t second) const;

 private:
  // Sentences (or garbage) on the line: byte i is complete at
  // startUs + (i + 1) * stepNumerator / stepDenominator.
  struct Burst {
    std::string text;  // what the receiver sends
    int64_t durationUs = 0;
    int64_t startUs = 0;
    int64_t stepNumerator = 1;
    int64_t stepDenominator = 1;
    std::string bytes;
    size_t sent = 0;
    int64_t NextByteUs() const {
      return startUs + static_cast<int64_t>(sent + 1) * stepNumerator / stepDenominator;
    }
  };

  uint64_t Random();
  void PlanUpTo(int64_t timeUs);
  void PlanSecond(int64_t second);
  // Puts bytes on the line from earliestUs, or as soon as it is free.
  void QueueBurst(std::string bytes, int64_t earliestUs);
  // The bytes the port sees of a burst, at the port's current speed.
  void Frame(Burst& burst);
  void AddCtsChange(int64_t timeUs, bool level);
  void Answer(const TsipPacketReader::Packet& command, int64_t timeUs);

  SimReceiverConfig config_;
  uint32_t portSpeed_;
  uint8_t portParity_;
  uint64_t random_;
  bool silent_ = false;
  bool pulses_ = true;
  bool badChecksums_ = false;
  std::set<int64_t> droppedPulses_;
  std::set<int64_t> droppedSentences_;
  int64_t pulseDriftUsPerSecond_ = 0;
  int64_t driftUs_ = 0;  // the drift reached so far
  int64_t weeksEarly_ = 0;
  bool utcOffsetKnown_ = true;
  int64_t leapSecond_ = -1;
  int64_t removedSecond_ = -1;
  std::map<int64_t, int64_t> delayedSentences_;
  std::set<int64_t> bounces_;
  std::map<int64_t, int64_t> movedPulses_;
  std::map<int64_t, int64_t> misnamedSeconds_;
  TsipPacketReader commandReader_;
  std::vector<uint8_t> commands_;
  std::array<uint8_t, 4> ioOptions_{0x02, 0x02, 0x00, 0x00};

  int64_t nowUs_ = 0;
  bool cts_ = false;
  int64_t nextSecond_ = 0;                   // the first second not planned yet
  int64_t lineFreeUs_ = 0;                   // when the last planned byte is through
  std::multimap<int64_t, bool> ctsChanges_;  // time, level after
  std::deque<Burst> bursts_;                 // in line order
};

}  // namespace orlix::sim
