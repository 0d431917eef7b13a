// Many simulated receivers, each with faults drawn from its seed, through
// the whole engine (port probing, receive loop, decoders, pulse handling):
// every value ever written into the clock is the true UTC of the moment it
// was written, to a millisecond, and the clock is never steered.
//
// The seeds and the life of each receiver are parameters, so that a seed
// that fails can be run again alone, and a long campaign run apart:
//   ORLIX_PROPERTY_FIRST_SEED  the first seed (default 1)
//   ORLIX_PROPERTY_SEEDS       how many seeds (default: the CI set, about a
//                              minute in each configuration)
//   ORLIX_PROPERTY_LIFE_S      program seconds per receiver (default 1800)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/engine_test_access.h"
#include "core/clock/build_date.h"
#include "core/clock/pulse_handler.h"
#include "core/clock/time_plausibility.h"
#include "core/model/civil_time.h"
#include "platform/sim/simulation.h"
#include "support/sim_scenario.h"

namespace orlix {
namespace {

using sim::SimProtocol;
using sim::SimReceiver;
using sim::SimReceiverConfig;
using sim::SimTsipReports;
using sim::Simulation;
using sim::SimulationConfig;
using test::Scenario;
using test::TsipProfile;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kWeek = 604800;
// About a minute in each configuration on a two-core machine: 40 seeds in a
// Debug build (36 s), fewer where the same seed runs slower (measured:
// AddressSanitizer 3x, ThreadSanitizer 8x, the 32-bit build under qemu 3x).
#if defined(__SANITIZE_THREAD__)
constexpr int kCiSeeds = 8;
#elif defined(__SANITIZE_ADDRESS__) || defined(__i386__)
constexpr int kCiSeeds = 20;
#else
constexpr int kCiSeeds = 40;
#endif
constexpr int64_t kDefaultLifeSeconds = 1800;
// One seed in this many draws a receiver without faults (small jitter only).
constexpr uint64_t kCleanEvery = 6;

int64_t EnvOr(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoll(text, nullptr, 10);
}

// SplitMix64, as the simulated receiver draws its own faults.
struct Draw {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  int64_t Between(int64_t low, int64_t high) { return low + Below(high - low + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
};

std::string TextUs(int64_t us) {
  const int64_t seconds = us >= 0 ? us / kSecond : -((-us + kSecond - 1) / kSecond);
  const SystemTime t = FromUnixSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%06lld", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond,
                static_cast<long long>(us - seconds * kSecond));
  return text;
}

// A change of the receiver during its life, at a program second.
struct Turn {
  int64_t atSecond;
  std::function<void(SimReceiver&)> apply;
};

// One receiver's faults, drawn from its seed; `text` names them for the
// report of a failing seed.
struct Receiver {
  SimulationConfig config;
  bool clean = false;
  int64_t jitterBoundUs = 0;
  int64_t tailWindowUs = 0;
  double counterPpm = 0;
  int64_t resolutionNs = 1;
  bool setEdge = false;
  uint32_t edge = PulseHandler::kEdgeRising;
  int64_t leapSecond = -1;  // the receiver's second that is 23:59:60 or left out
  bool leapRemoved = false;
  int64_t weeksEarly = 0;
  std::vector<Turn> turns;
  std::vector<std::function<void(SimReceiver&)>> atStart;
  std::string text;
};

// The last second of 30 June or 31 December (23:59:59) in or after `from`.
int64_t NextLeapDayEnd(int64_t from, Draw& draw) {
  const SystemTime t = FromUnixSeconds(from);
  int year = t.wYear + static_cast<int>(draw.Below(18));
  bool june = draw.Chance(50);
  for (;;) {
    const int64_t end = DaysFromCivil(year, june ? 6 : 12, june ? 30 : 31) * 86400 + 86399;
    if (end >= from) return end;
    if (!june) ++year;
    june = !june;
  }
}

// The end of the leap-second day before the one that ends at `end`.
int64_t PreviousLeapDayEnd(int64_t end) {
  const SystemTime t = FromUnixSeconds(end);
  const int64_t day =
      t.wMonth == 12 ? DaysFromCivil(t.wYear, 6, 30) : DaysFromCivil(t.wYear - 1, 12, 31);
  return day * 86400 + 86399;
}

Receiver DrawReceiver(uint64_t seed, int64_t life) {
  Receiver r;
  SimReceiverConfig& c = r.config.receiver;
  Draw draw{seed * 7919};
  c.seed = seed;
  r.clean = seed % kCleanEvery == 0;
  const int64_t first = kBuildDaySeconds - 86400;  // the window's first second
  // The window's last second: 1024 weeks after its first, and no more, so
  // that a date sent 1024 weeks early names no other second inside it.
  const int64_t last = first + 1024 * kWeek - 1;

  // The true date: anywhere from two days before the build day to the end
  // of the window; near either end of that span more often than chance.
  int64_t start = 0;
  const int64_t low = r.clean ? first : kBuildDaySeconds - 2 * 86400;
  const int64_t high = last - life - 60;
  switch (draw.Below(4)) {
    case 0:
      start = low + draw.Below(3 * 86400);
      break;
    case 1:
      start = high - draw.Below(86400);
      break;
    default:
      start = low + draw.Below(high - low);
  }
  char line[160];

  // Protocol and line.
  const bool tsip = draw.Chance(25);
  if (tsip) {
    c.protocol = SimProtocol::kTsip;
    c.speed = 9600;
    c.parity = 1;  // odd, as the profile
    if (draw.Chance(50)) {
      c.tsipReports = SimTsipReports::kTiming;
      c.timingUtc = draw.Chance(50);
      r.text += c.timingUtc ? " tsip-timing-utc" : " tsip-timing-gps";
    } else {
      r.text += " tsip";
    }
  } else {
    const uint32_t speeds[] = {115200, 57600, 38400, 19200, 9600};
    c.speed = r.clean ? 115200 : speeds[draw.Below(5)];
    std::snprintf(line, sizeof line, " nmea-%u", static_cast<unsigned>(c.speed));
    r.text += line;
  }

  // The leap second: its day's end falls within the life.
  if (!r.clean && draw.Chance(25)) {
    const int64_t at = 60 + draw.Below(std::max<int64_t>(life - 120, 1));
    int64_t dayEnd = NextLeapDayEnd(std::max(start + at, first + 86400), draw);
    // The whole life stays inside the window: a true date beyond it, sent
    // 1024 weeks early, is a date inside it, and no program can tell.
    while (dayEnd - at + life > last) dayEnd = PreviousLeapDayEnd(dayEnd);
    r.leapRemoved = draw.Chance(50);
    r.leapSecond = at;
    // Second at-1 is 23:59:59 before an inserted 23:59:60; a removed one
    // is second `at` itself, left out.
    start = r.leapRemoved ? dayEnd - at : dayEnd - (at - 1);
    if (r.leapRemoved) {
      r.atStart.push_back([at](SimReceiver& x) { x.RemoveLeapSecond(at); });
    } else {
      r.atStart.push_back([at](SimReceiver& x) { x.InsertLeapSecond(at); });
    }
    std::snprintf(line, sizeof line, " leap%s@%lld", r.leapRemoved ? "-" : "+",
                  static_cast<long long>(at));
    r.text += line;
    if (draw.Chance(60)) {
      // The sentences right after 23:59:59 are lost.
      const int64_t from = r.leapRemoved ? at : at - 1 + draw.Below(2);
      const int64_t count = 1 + draw.Below(3);
      r.atStart.push_back([from, count](SimReceiver& x) {
        for (int64_t s = from; s < from + count; ++s) x.DropSentences(s);
      });
      std::snprintf(line, sizeof line, " leap-lost%lldx%lld", static_cast<long long>(from),
                    static_cast<long long>(count));
      r.text += line;
    }
  }
  c.firstSecondUtc = FromUnixSeconds(start);
  std::snprintf(line, sizeof line, " from %s", TextUs(start * kSecond).substr(0, 19).c_str());
  r.text += line;

  // Jitter: small, or (now and then) as a USB adapter's. The writings are
  // judged against the true second within the jitter too: an edge off by
  // 4 ms is the receiver's error, not a wrong second.
  r.jitterBoundUs = r.clean ? draw.Below(50) : (draw.Chance(10) ? 4000 : draw.Below(400));
  c.jitterUs = r.jitterBoundUs;
  std::snprintf(line, sizeof line, " jitter%lld", static_cast<long long>(r.jitterBoundUs));
  r.text += line;
  if (r.clean) {
    r.text = " clean" + r.text;
    return r;
  }

  // Sentence delays: a base delay, per-second ones that cross the next
  // edges, and a USB adapter that hands over a burst's tail with the edge.
  c.sentenceDelayUs = draw.Below(900001);
  std::snprintf(line, sizeof line, " delay%lldms",
                static_cast<long long>(c.sentenceDelayUs / 1000));
  r.text += line;
  if (draw.Chance(30)) {
    c.sentenceDelaySpreadUs = draw.Between(1000, 1500000);
    std::snprintf(line, sizeof line, " spread%lldms",
                  static_cast<long long>(c.sentenceDelaySpreadUs / 1000));
    r.text += line;
  }
  for (int i = static_cast<int>(draw.Below(4)); i > 0; --i) {
    const int64_t second = 5 + draw.Below(life - 5);
    const int64_t extra = draw.Between(100000, 1500000);
    r.atStart.push_back([second, extra](SimReceiver& x) { x.DelaySentences(second, extra); });
    std::snprintf(line, sizeof line, " late%lld+%lldms", static_cast<long long>(second),
                  static_cast<long long>(extra / 1000));
    r.text += line;
  }
  if (draw.Chance(40)) {
    r.tailWindowUs = draw.Between(1000, 16000);
    std::snprintf(line, sizeof line, " tails%lldms", static_cast<long long>(r.tailWindowUs / 1000));
    r.text += line;
  }

  // Pulses: width from 10 µs to 900 ms, either polarity. Up to 450 ms the
  // default settings must cope; wider, PPSEdge names the on-time edge.
  if (draw.Chance(50)) {
    switch (draw.Below(4)) {
      case 0:
        c.pulseWidthUs = draw.Between(10, 1000);
        break;
      case 1:
        c.pulseWidthUs = draw.Between(1000, 110000);
        break;
      case 2:
        c.pulseWidthUs = draw.Between(110000, 450000);
        break;
      default:
        c.pulseWidthUs = draw.Between(450001, 900000);
    }
    std::snprintf(line, sizeof line, " width%lldus", static_cast<long long>(c.pulseWidthUs));
    r.text += line;
  }
  c.invertedPulses = draw.Chance(30);
  if (c.invertedPulses) r.text += " inverted";
  if (c.pulseWidthUs > 450000) {
    r.setEdge = true;
    r.edge = c.invertedPulses ? PulseHandler::kEdgeFalling : PulseHandler::kEdgeRising;
    r.text += c.invertedPulses ? " PPSEdge=1" : " PPSEdge=0";
  }
  c.missingPulsesPerMille = static_cast<unsigned>(draw.Below(40));
  for (int i = static_cast<int>(draw.Below(3)); i > 0; --i) {
    const int64_t second = 5 + draw.Below(life - 5);
    r.atStart.push_back([second](SimReceiver& x) { x.AddBounce(second); });
  }

  // The PC's counter runs fast or slow; the PC sets whole milliseconds.
  if (draw.Chance(50)) {
    r.counterPpm = static_cast<double>(draw.Between(-500000, 500000)) / 1000.0;
    std::snprintf(line, sizeof line, " counter%+.3fppm", r.counterPpm);
    r.text += line;
  }
  if (draw.Chance(30)) {
    r.resolutionNs = 1000000;
    r.text += " whole-ms";
  }

  // Wrong data with good checksums.
  if (draw.Chance(15)) {
    r.weeksEarly = 1024;
    r.text += " rollover";
  }
  for (int i = static_cast<int>(draw.Below(5)); i > 0; --i) {
    const int64_t offsets[] = {1, -1, 2, -2, 3600, -3600, 86400, 1024 * kWeek};
    const int64_t second = 10 + draw.Below(life - 10);
    const int64_t offset = offsets[draw.Below(8)];
    r.atStart.push_back([second, offset](SimReceiver& x) { x.MisnameSecond(second, offset); });
    std::snprintf(line, sizeof line, " misnamed%lld%+lld", static_cast<long long>(second),
                  static_cast<long long>(offset));
    r.text += line;
  }
  // Lost pulses and sentences, alone and together.
  for (int i = static_cast<int>(draw.Below(6)); i > 0; --i) {
    const int64_t second = 10 + draw.Below(life - 10);
    const int kind = static_cast<int>(draw.Below(3));
    const int64_t lag = draw.Below(2);
    r.atStart.push_back([second, kind, lag](SimReceiver& x) {
      if (kind != 1) x.DropPulse(second);
      if (kind != 0) x.DropSentences(second - lag);
    });
    std::snprintf(line, sizeof line, " lost%lld%s", static_cast<long long>(second),
                  kind == 0   ? "p"
                  : kind == 1 ? "s"
                              : "ps");
    r.text += line;
  }

  // Streaks during the life: status V with a pulse that runs free, and a
  // TSIP receiver without its UTC offset.
  for (int i = static_cast<int>(draw.Below(3)); i > 0; --i) {
    const int64_t from = 20 + draw.Below(life - 20);
    const int64_t length = draw.Between(10, 300);
    const int64_t drift = (draw.Chance(50) ? 1 : -1) * draw.Between(20, 400);
    r.turns.push_back({from, [drift](SimReceiver& x) {
                         x.SetTimeValid(false);
                         x.SetPulseDrift(drift);
                       }});
    r.turns.push_back({from + length, [](SimReceiver& x) {
                         x.SetTimeValid(true);
                         x.SetPulseDrift(0);
                       }});
    std::snprintf(line, sizeof line, " V%lld+%llds@%+lldus/s", static_cast<long long>(from),
                  static_cast<long long>(length), static_cast<long long>(drift));
    r.text += line;
  }
  if (tsip && draw.Chance(50)) {
    const int64_t from = draw.Below(life / 2);
    const int64_t length = draw.Between(10, 400);
    r.turns.push_back({from, [](SimReceiver& x) { x.SetUtcOffsetKnown(false); }});
    r.turns.push_back({from + length, [](SimReceiver& x) { x.SetUtcOffsetKnown(true); }});
    std::snprintf(line, sizeof line, " no-offset%lld+%llds", static_cast<long long>(from),
                  static_cast<long long>(length));
    r.text += line;
  }
  std::sort(r.turns.begin(), r.turns.end(),
            [](const Turn& a, const Turn& b) { return a.atSecond < b.atSecond; });
  return r;
}

// The true UTC (µs since 1970) at a virtual time; false within an inserted
// leap second, which no clock reading can name.
bool TrueUtcUs(const SimReceiver& receiver, int64_t atUs, int64_t& utcUs) {
  const int64_t second = receiver.SecondAt(atUs);
  const SystemTime t = receiver.UtcOfSecond(second);
  if (t.wSecond == 60) return false;
  utcUs = ToUnixSeconds(t) * kSecond + (atUs - receiver.SecondStartUs(second));
  return true;
}

struct Outcome {
  std::vector<std::string> wrong;
  size_t settings = 0;
};

Outcome RunReceiver(const Receiver& r, int64_t life) {
  Scenario s(r.config);
  Simulation& sim = s.simulation;
  EngineTestAccess::settings(sim.engine).TraceLevel = 2;
  if (r.setEdge) EngineTestAccess::settings(sim.engine).PPSEdge = r.edge;
  sim.serial.SetTailWindow(r.tailWindowUs);
  sim.clock.SetCounterRateError(r.counterPpm);
  sim.clock.SetSettingResolution(r.resolutionNs);
  std::unique_ptr<TsipProfile> profile;
  if (r.config.receiver.protocol == SimProtocol::kTsip) {
    profile = std::make_unique<TsipProfile>(sim, 9600);
  }
  for (const auto& apply : r.atStart) apply(sim.receiver);
  if (r.weeksEarly != 0) sim.receiver.SetWeeksEarly(r.weeksEarly);

  size_t next = 0;
  for (int64_t t = 0; t < life;) {
    while (next < r.turns.size() && r.turns[next].atSecond <= t)
      r.turns[next++].apply(sim.receiver);
    const int64_t until =
        std::min(life, next < r.turns.size() ? std::max(r.turns[next].atSecond, t + 1) : life);
    sim.RunFor((until - t) * kSecond);
    t = until;
  }

  Outcome out;
  const std::vector<int64_t> values = sim.clock.SettingsNs();
  const std::vector<int64_t> times = sim.clock.SettingTimes();
  out.settings = values.size();
  // A time before the window is taken for one 1024 weeks early, as the
  // program says it does: that is the value it must write then.
  const int64_t windowFirstUs = (kBuildDaySeconds - 86400) * kSecond;
  const int64_t toleranceUs = 1000 + (r.jitterBoundUs > 400 ? r.jitterBoundUs : 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const int64_t written = values[i] / 1000;
    int64_t truth = 0;
    if (!TrueUtcUs(sim.receiver, times[i], truth)) {
      out.wrong.push_back("set " + TextUs(written) + " during the leap second 23:59:60");
      continue;
    }
    const int64_t expected = truth < windowFirstUs ? truth + 1024 * kWeek * kSecond : truth;
    const int64_t error = written - expected;
    if (error > toleranceUs || error < -toleranceUs) {
      char off[48];
      std::snprintf(off, sizeof off, " (%+.3f ms)", static_cast<double>(error) / 1000.0);
      out.wrong.push_back("set " + TextUs(written) + ", true " + TextUs(expected) + off);
    }
  }
  // Stepping only: the clock's rate is never touched.
  if (EngineTestAccess::settings(sim.engine).Discipline.load() != 0)
    out.wrong.push_back("Discipline turned on");
  if (!sim.clock.RateAdjustments().empty()) out.wrong.push_back("the clock's rate was steered");
  return out;
}

TEST(ClockSafetyProperty, EveryWritingIsTheTrueUtcWithinAMillisecond) {
  const uint64_t firstSeed = static_cast<uint64_t>(EnvOr("ORLIX_PROPERTY_FIRST_SEED", 1));
  const int64_t seeds = EnvOr("ORLIX_PROPERTY_SEEDS", kCiSeeds);
  const int64_t life = std::max<int64_t>(EnvOr("ORLIX_PROPERTY_LIFE_S", kDefaultLifeSeconds), 120);
  int failing = 0;
  size_t totalSettings = 0;
  int cleanSeeds = 0;
  for (uint64_t seed = firstSeed; seed < firstSeed + static_cast<uint64_t>(seeds); ++seed) {
    const Receiver r = DrawReceiver(seed, life);
    Outcome out = RunReceiver(r, life);
    totalSettings += out.settings;
    if (r.clean) {
      ++cleanSeeds;
      if (out.settings == 0) out.wrong.push_back("a receiver without faults never set the clock");
    }
    if (out.wrong.empty()) continue;
    ++failing;
    std::string report;
    const size_t shown = std::min<size_t>(out.wrong.size(), 6);
    for (size_t i = 0; i < shown; ++i) report += "\n    " + out.wrong[i];
    if (out.wrong.size() > shown) {
      report += "\n    ... " + std::to_string(out.wrong.size() - shown) + " more";
    }
    ADD_FAILURE() << "seed " << seed << " (" << out.settings << " settings):" << r.text << report
                  << "\n  replay: ORLIX_PROPERTY_FIRST_SEED=" << seed
                  << " ORLIX_PROPERTY_SEEDS=1 ORLIX_PROPERTY_LIFE_S=" << life;
  }
  std::printf("%lld seeds from %llu, %lld s each: %d failing, %zu settings, %d without faults\n",
              static_cast<long long>(seeds), static_cast<unsigned long long>(firstSeed),
              static_cast<long long>(life), failing, totalSettings, cleanSeeds);
  // The faults do not stop the receivers as a whole from setting the clock.
  EXPECT_GT(totalSettings, static_cast<size_t>(seeds));
}

}  // namespace
}  // namespace orlix
