#include "platform/sim/sim_receiver.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/model/civil_time.h"

namespace orlix::sim {

namespace {

constexpr int64_t kSecondUs = 1000000;
// Start bit, 8 data bits, the parity bit if there is one, stop bit.
int64_t BitsPerByte(uint8_t parity) {
  return parity == 0 ? 10 : 11;
}

// The parity bit that goes with a byte.
bool ParityBit(uint8_t parity, uint8_t byte) {
  const bool oddOnes = (std::popcount(byte) & 1) != 0;
  switch (parity) {
    case 1:  // odd: the ones, parity bit included, are odd in number
      return !oddOnes;
    case 2:
      return oddOnes;
    case 3:
      return true;
    default:
      return false;
  }
}

// What a UART set to portParity makes of a byte sent with `parity` at the
// same speed: the bit after the data is the sender's parity bit (or its
// stop bit), and the port takes it for its own parity bit (or its stop
// bit). A wrong one is a parity or framing error, read as 0x00.
uint8_t ReadWithParity(uint8_t byte, uint8_t parity, uint8_t portParity) {
  const bool sent = parity == 0 ? true : ParityBit(parity, byte);
  const bool expected = portParity == 0 ? true : ParityBit(portParity, byte);
  return sent == expected ? byte : 0;
}
// A bounce: the line drops and comes back within a millisecond of the edge.
constexpr int64_t kBounceFallUs = 300;
constexpr int64_t kBounceRiseUs = 700;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

SimReceiver::SimReceiver(const SimReceiverConfig& config)
    : config_(config), portSpeed_(config.speed), portParity_(config.parity), random_(config.seed) {
  // An inverted receiver rests with the line high.
  cts_ = config.invertedPulses;
}

// SplitMix64: small, fast, and the same sequence on every platform.
uint64_t SimReceiver::Random() {
  uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int64_t SimReceiver::SecondStartUs(int64_t second) const {
  return config_.firstSecondUs + second * kSecondUs;
}

SystemTime SimReceiver::UtcOfSecond(int64_t second) const {
  int64_t base = ToUnixSeconds(config_.firstSecondUtc);
  // From a removed leap second on, every second is named one further.
  if (removedSecond_ >= 0 && second >= removedSecond_) ++base;
  if (leapSecond_ >= 0 && second >= leapSecond_) {
    // 23:59:60 repeats the count of the 23:59:59 before it.
    SystemTime t = FromUnixSeconds(base + second - 1);
    if (second == leapSecond_) t.wSecond = 60;
    return t;
  }
  return FromUnixSeconds(base + second);
}

SystemTime SimReceiver::ReportedUtcOfSecond(int64_t second) const {
  const auto misnamed = misnamedSeconds_.find(second);
  const int64_t named = second + (misnamed != misnamedSeconds_.end() ? misnamed->second : 0);
  SystemTime t = UtcOfSecond(named);
  if (weeksEarly_ != 0) {
    const bool leap = t.wSecond == 60;
    if (leap) t.wSecond = 59;
    t = FromUnixSeconds(ToUnixSeconds(t) - weeksEarly_ * 604800);
    if (leap) t.wSecond = 60;
  }
  return t;
}

int64_t SimReceiver::SecondAt(int64_t timeUs) const {
  return FloorDiv(timeUs - config_.firstSecondUs, kSecondUs);
}

SystemTime SimReceiver::UtcAt(int64_t timeUs) const {
  const int64_t second = SecondAt(timeUs);
  const int64_t intoSecond = timeUs - SecondStartUs(second);
  SystemTime t = UtcOfSecond(second);
  t.wMilliseconds = static_cast<uint16_t>(intoSecond / 1000);
  return t;
}

SimTsipFix SimReceiver::TsipFixFor(int64_t second) const {
  SimTsipFix fix;
  fix.utc = ReportedUtcOfSecond(second);
  // GPS time has no leap second: 23:59:60 is sent as the GPS second after
  // 23:59:59, with the offset that holds from then on.
  const bool leap = fix.utc.wSecond == 60;
  if (leap) fix.utc.wSecond = 59;
  fix.gpsUtcOffset = config_.gpsUtcOffset + (leapSecond_ >= 0 && second >= leapSecond_ ? 1 : 0) -
                     (removedSecond_ >= 0 && second >= removedSecond_ ? 1 : 0);
  fix.leapSecond = leap;
  fix.utcOffsetKnown = utcOffsetKnown_;
  fix.timingUtc = config_.timingUtc;
  fix.timeValid = config_.timeValid && second >= config_.timeNotSetSeconds;
  fix.fix3D = config_.fix3D;
  fix.satellites = config_.satellites;
  return fix;
}

std::string SimReceiver::SentencesFor(int64_t second) const {
  if (config_.protocol == SimProtocol::kTsip) {
    const SimTsipFix fix = TsipFixFor(second);
    if (config_.tsipReports == SimTsipReports::kTiming) {
      return BuildTsipPrimaryTiming(fix) + BuildTsipSupplementalTiming(fix) +
             BuildTsipSatSelection(fix);
    }
    // The time report first: it names the second whose pulse has just gone.
    std::string reports = BuildTsipGpsTime(fix);
    const int period = std::max(config_.healthPeriodSeconds, 1);
    if (second % period == 0) reports += BuildTsipHealth(fix);
    if (fix.timeValid) reports += BuildTsipLastFix(fix) + BuildTsipPosition(fix);
    reports += BuildTsipSatSelection(fix);
    return reports;
  }
  SimFix fix;
  fix.utc = ReportedUtcOfSecond(second);
  fix.timeValid = config_.timeValid;
  fix.rmcMode = config_.rmcMode;
  fix.fix3D = config_.fix3D;
  fix.satellites = config_.satellites;
  std::string burst = BuildRmc(fix) + BuildGga(fix) + BuildGsa(fix) + BuildGsv(fix);
  if (badChecksums_) {
    // The last checksum digit of each sentence is made wrong.
    for (size_t star = burst.find('*'); star != std::string::npos;
         star = burst.find('*', star + 1)) {
      if (star + 2 < burst.size()) burst[star + 2] = burst[star + 2] == '0' ? '1' : '0';
    }
  }
  return burst;
}

void SimReceiver::AddCtsChange(int64_t timeUs, bool level) {
  // Never in the past of what has been reported already.
  ctsChanges_.emplace(std::max(timeUs, nowUs_ + 1), level);
}

void SimReceiver::PlanSecond(int64_t second) {
  const int64_t start = SecondStartUs(second);

  // The draws happen every second, used or not, so that switching a fault
  // on does not change the random course of the rest of the run.
  const uint64_t jitterDraw = Random();
  const uint64_t lossDraw = Random();
  // Drawn only when asked for, so that runs without it keep their course.
  const int64_t spread =
      config_.sentenceDelaySpreadUs > 0
          ? static_cast<int64_t>(Random() %
                                 static_cast<uint64_t>(config_.sentenceDelaySpreadUs + 1))
          : 0;
  driftUs_ += pulseDriftUsPerSecond_;
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  const int64_t offset =
      jitter > 0 ? static_cast<int64_t>(jitterDraw % static_cast<uint64_t>(2 * jitter + 1)) - jitter
                 : 0;
  const bool lost =
      droppedPulses_.count(second) != 0 || (lossDraw % 1000) < config_.missingPulsesPerMille;

  if (pulses_ && !lost) {
    const auto moved = movedPulses_.find(second);
    const int64_t rise =
        start + offset + driftUs_ + (moved != movedPulses_.end() ? moved->second : 0);
    // An inverted receiver holds the line high and drops it for the pulse.
    const bool on = !config_.invertedPulses;
    AddCtsChange(rise, on);
    if (bounces_.count(second) != 0) {
      AddCtsChange(rise + kBounceFallUs, !on);
      AddCtsChange(rise + kBounceRiseUs, on);
    }
    AddCtsChange(rise + config_.pulseWidthUs, !on);
  }

  if (silent_ || droppedSentences_.count(second) != 0) return;
  const auto delayed = delayedSentences_.find(second);
  const int64_t extra =
      delayed != delayedSentences_.end() ? std::max<int64_t>(delayed->second, 0) : 0;
  QueueBurst(SentencesFor(second),
             start + std::max<int64_t>(config_.sentenceDelayUs, 0) + spread + extra);
}

void SimReceiver::QueueBurst(std::string bytes, int64_t earliestUs) {
  Burst burst;
  burst.text = std::move(bytes);
  burst.startUs = std::max({earliestUs, lineFreeUs_, nowUs_});
  const int64_t speed = std::max<uint32_t>(config_.speed, 1);
  const int64_t length = static_cast<int64_t>(burst.text.size());
  burst.durationUs = length * BitsPerByte(config_.parity) * kSecondUs / speed;
  lineFreeUs_ = burst.startUs + burst.durationUs;
  Frame(burst);
  if (!burst.bytes.empty()) bursts_.push_back(std::move(burst));
}

void SimReceiver::Frame(Burst& burst) {
  const int64_t speed = std::max<uint32_t>(config_.speed, 1);
  const int64_t length = static_cast<int64_t>(burst.text.size());
  if (portSpeed_ == config_.speed) {
    burst.bytes = burst.text;
    if (portParity_ != config_.parity) {
      for (char& c : burst.bytes) {
        c = static_cast<char>(ReadWithParity(static_cast<uint8_t>(c), config_.parity, portParity_));
      }
    }
    burst.stepNumerator = BitsPerByte(config_.parity) * kSecondUs;
    burst.stepDenominator = speed;
    return;
  }
  // At the wrong speed the port frames the line's bits anew: as many
  // characters as its own rate fits in the burst, none of them meaningful.
  const int64_t count = std::max<int64_t>(1, length * int64_t{portSpeed_} / speed);
  burst.bytes.resize(static_cast<size_t>(count));
  for (char& c : burst.bytes) c = static_cast<char>(Random() & 0xFF);
  burst.stepNumerator = burst.durationUs;
  burst.stepDenominator = count;
}

void SimReceiver::SetPortLine(uint32_t speed, uint8_t parity) {
  if (speed == portSpeed_ && parity == portParity_) return;
  portSpeed_ = speed;
  portParity_ = parity;
  for (Burst& burst : bursts_)
    if (burst.sent == 0 && !burst.text.empty()) Frame(burst);
}

void SimReceiver::Receive(std::string_view bytes, int64_t timeUs) {
  if (config_.protocol != SimProtocol::kTsip || portSpeed_ != config_.speed ||
      portParity_ != config_.parity)
    return;
  timeUs = std::max(timeUs, nowUs_);
  // The seconds begun by then have their reports on the line already.
  PlanUpTo(timeUs);
  const int64_t speed = std::max<uint32_t>(config_.speed, 1);
  const int64_t doneUs =
      timeUs + static_cast<int64_t>(bytes.size()) * BitsPerByte(config_.parity) * kSecondUs / speed;
  std::vector<TsipPacketReader::Packet> commands;
  commandReader_.Feed(bytes, commands);
  for (const TsipPacketReader::Packet& command : commands) Answer(command, doneUs);
}

void SimReceiver::Answer(const TsipPacketReader::Packet& command, int64_t timeUs) {
  std::string answer;
  switch (command.id) {
    case 0x35:  // set I/O options; without data, a query
      if (command.data.size() == 4) {
        std::copy(command.data.begin(), command.data.end(), ioOptions_.begin());
      }
      answer = BuildTsipIoOptions(ioOptions_);
      break;
    case 0x1F:
      answer = BuildTsipSoftwareVersion();
      break;
    case 0x27:
      answer = BuildTsipSignalLevels(config_.satellites);
      break;
    default:
      return;  // not a command this receiver knows
  }
  commands_.push_back(command.id);
  if (silent_) return;
  QueueBurst(std::move(answer), timeUs + std::max<int64_t>(config_.answerDelayUs, 0));
}

void SimReceiver::PlanUpTo(int64_t timeUs) {
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  while (SecondStartUs(nextSecond_) - jitter <= timeUs) PlanSecond(nextSecond_++);
}

int64_t SimReceiver::NextEventTime() const {
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  int64_t next = std::max(SecondStartUs(nextSecond_) - jitter, nowUs_ + 1);
  if (!ctsChanges_.empty()) next = std::min(next, ctsChanges_.begin()->first);
  if (!bursts_.empty()) next = std::min(next, bursts_.front().NextByteUs());
  return next;
}

void SimReceiver::AdvanceTo(int64_t timeUs, std::vector<SimEvent>& events) {
  if (timeUs <= nowUs_) return;
  PlanUpTo(timeUs);
  const size_t first = events.size();
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  for (;;) {
    const int64_t ctsUs = ctsChanges_.empty() ? kNever : ctsChanges_.begin()->first;
    const int64_t byteUs = bursts_.empty() ? kNever : bursts_.front().NextByteUs();
    if (std::min(ctsUs, byteUs) > timeUs) break;
    if (ctsUs <= byteUs) {
      const bool level = ctsChanges_.begin()->second;
      ctsChanges_.erase(ctsChanges_.begin());
      if (level == cts_) continue;
      cts_ = level;
      SimEvent event;
      event.kind = SimEvent::Kind::kCtsChange;
      event.timeUs = ctsUs;
      event.cts = cts_;
      events.push_back(std::move(event));
      continue;
    }
    if (events.size() == first || events.back().kind != SimEvent::Kind::kBytes) {
      events.push_back(SimEvent{});
    }
    Burst& burst = bursts_.front();
    events.back().timeUs = byteUs;
    events.back().bytes += burst.bytes[burst.sent++];
    events.back().byteTimesUs.push_back(byteUs);
    if (burst.sent == burst.bytes.size()) bursts_.pop_front();
  }
  nowUs_ = timeUs;
}

}  // namespace orlix::sim
