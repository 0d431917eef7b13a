#include "platform/sim/sim_receiver.h"

#include <algorithm>

#include "core/clock/civil_time.h"

namespace orlix::sim {

namespace {

constexpr int64_t kSecondUs = 1000000;
constexpr int64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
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
    : config_(config), portSpeed_(config.speed), random_(config.seed) {}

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
  return FromUnixSeconds(ToUnixSeconds(config_.firstSecondUtc) + second);
}

int64_t SimReceiver::SecondAt(int64_t timeUs) const {
  return FloorDiv(timeUs - config_.firstSecondUs, kSecondUs);
}

SystemTime SimReceiver::UtcAt(int64_t timeUs) const {
  const int64_t second = SecondAt(timeUs);
  const int64_t intoSecond = timeUs - SecondStartUs(second);
  return FromUnixSeconds(ToUnixSeconds(config_.firstSecondUtc) + second,
                         static_cast<uint16_t>(intoSecond / 1000));
}

std::string SimReceiver::SentencesFor(int64_t second) const {
  SimFix fix;
  fix.utc = UtcOfSecond(second);
  fix.timeValid = config_.timeValid;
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

void SimReceiver::Add(int64_t timeUs, const Atom& atom) {
  // Never in the past of what has been reported already.
  atoms_.emplace(std::max(timeUs, nowUs_ + 1), atom);
}

void SimReceiver::PlanSecond(int64_t second) {
  const int64_t start = SecondStartUs(second);

  // The draws happen every second, used or not, so that switching a fault
  // on does not change the random course of the rest of the run.
  const uint64_t jitterDraw = Random();
  const uint64_t lossDraw = Random();
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  const int64_t offset =
      jitter > 0 ? static_cast<int64_t>(jitterDraw % static_cast<uint64_t>(2 * jitter + 1)) - jitter
                 : 0;
  const bool lost =
      droppedPulses_.count(second) != 0 || (lossDraw % 1000) < config_.missingPulsesPerMille;

  if (pulses_ && !lost) {
    const auto moved = movedPulses_.find(second);
    const int64_t rise = start + offset + (moved != movedPulses_.end() ? moved->second : 0);
    Add(rise, Atom{true, true, 0});
    if (bounces_.count(second) != 0) {
      Add(rise + kBounceFallUs, Atom{true, false, 0});
      Add(rise + kBounceRiseUs, Atom{true, true, 0});
    }
    Add(rise + config_.pulseWidthUs, Atom{true, false, 0});
  }

  if (silent_) return;
  const std::string burst = SentencesFor(second);
  const int64_t burstStart =
      std::max(start + std::max<int64_t>(config_.sentenceDelayUs, 0), lineFreeUs_);
  const int64_t speed = std::max<uint32_t>(config_.speed, 1);
  const int64_t length = static_cast<int64_t>(burst.size());
  const int64_t durationUs = length * kBitsPerByte * kSecondUs / speed;
  lineFreeUs_ = burstStart + durationUs;

  if (portSpeed_ == config_.speed) {
    for (int64_t i = 0; i < length; ++i) {
      Add(burstStart + (i + 1) * kBitsPerByte * kSecondUs / speed,
          Atom{false, false, burst[static_cast<size_t>(i)]});
    }
    return;
  }
  // At the wrong speed the port frames the line's bits anew: as many
  // characters as its own rate fits in the burst, none of them meaningful.
  const int64_t count = std::max<int64_t>(1, length * int64_t{portSpeed_} / speed);
  for (int64_t j = 0; j < count; ++j) {
    Add(burstStart + (j + 1) * durationUs / count,
        Atom{false, false, static_cast<char>(Random() & 0xFF)});
  }
}

void SimReceiver::PlanUpTo(int64_t timeUs) {
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  while (SecondStartUs(nextSecond_) - jitter <= timeUs) PlanSecond(nextSecond_++);
}

int64_t SimReceiver::NextEventTime() const {
  const int64_t jitter = std::max<int64_t>(config_.jitterUs, 0);
  const int64_t nextPlan = std::max(SecondStartUs(nextSecond_) - jitter, nowUs_ + 1);
  if (atoms_.empty()) return nextPlan;
  return std::min(atoms_.begin()->first, nextPlan);
}

void SimReceiver::AdvanceTo(int64_t timeUs, std::vector<SimEvent>& events) {
  if (timeUs <= nowUs_) return;
  PlanUpTo(timeUs);
  const size_t first = events.size();
  while (!atoms_.empty() && atoms_.begin()->first <= timeUs) {
    const int64_t when = atoms_.begin()->first;
    const Atom atom = atoms_.begin()->second;
    atoms_.erase(atoms_.begin());
    if (atom.isCts) {
      if (atom.level == cts_) continue;
      cts_ = atom.level;
      SimEvent event;
      event.kind = SimEvent::Kind::kCtsChange;
      event.timeUs = when;
      event.cts = cts_;
      events.push_back(std::move(event));
      continue;
    }
    if (events.size() == first || events.back().kind != SimEvent::Kind::kBytes) {
      events.push_back(SimEvent{});
    }
    events.back().timeUs = when;
    events.back().bytes += atom.byte;
  }
  nowUs_ = timeUs;
}

}  // namespace orlix::sim
