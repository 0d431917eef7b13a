// Runs a written sequence of pulses and receiver times through the real pulse
// handling, with a clock that only records what it would have been set to.
//
// Input, one event per line (blank lines and lines starting with '#' are
// ignored):
//   EDGE <us> [0|1]                a CTS edge at that time of a 10 MHz counter,
//                                  with the line's level after it (rising: 1)
//   TIME <yyyy/mm/dd hh:mm:ss> [<us>]
//                                  an RMC with status A arrived, its first
//                                  byte at that time; without one it is not
//                                  stamped and names the second before the
//                                  next edge; ss may be 60
//   STATUS A|V                     an RMC with status A or V: V marks the
//                                  receiver's time as not valid
//   OFFSET 0|1                     GPS time with (1) or without (0) its UTC offset
//   SILENT 0|1                     the receiver is silent
//   FIX3D 0|1                      the receiver reports a 3D fix
//   INET 0|1|-1                    the host's own Internet-time state
//   BROADCAST 0|1                  the Broadcast setting
// Output: every journal line as "<level> <message>", each clock setting as
// "SET yyyy/mm/dd hh:mm:ss" just before its journal line, each datagram as
// "BCAST <text>".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "core/clock/pulse_handler.h"
#include "core/clock/time_broadcast.h"
#include "core/journal/journal.h"
#include "core/model/gnss_state.h"
#include "platform/sim/memory_journal_storage.h"
#include "seams/nanoseconds.h"

namespace {

using namespace orlix;

constexpr int64_t kCounterFrequency = 10000000;  // 10 MHz

// The counter stands where the last edge was; nothing here moves the machine's clock.
class DryRunClock : public SystemClock {
 public:
  int64_t counter = 0;
  uint32_t TickMs() override { return static_cast<uint32_t>(counter / (kCounterFrequency / 1000)); }
  int64_t PerformanceCounter() override { return counter; }
  int64_t PerformanceFrequency() override { return kCounterFrequency; }
  SystemTime LocalNow() override { return SystemTime{}; }
  // No system clock here: the counter's time since the recording began.
  int64_t RealTimeNs() override { return counter * (kNsPerSecond / kCounterFrequency); }
  bool UtcToLocal(const SystemTime& utc, SystemTime& local) override {
    local = utc;
    return true;
  }
  uint32_t SetSystemTime(const SystemTime& t) override {
    std::printf("SET %4.4d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d\n", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
    return 0;
  }
};

class PrintingSender : public DatagramSender {
 public:
  OpenResult Open() override { return OpenResult::kOk; }
  void Close() override {}
  uint32_t Send(const char* data, size_t length) override {
    std::printf("BCAST %.*s\n", static_cast<int>(length), data);
    return 0;
  }
};

class State : public StateChanger {
 public:
  explicit State(Journal& journal) : journal_(journal) {}
  void ChangeState(int newState) override {
    if (newState == state_) return;
    journal_.Trace(3, "+++ Change State FROM %d TO %d", state_, newState);
    state_ = newState;
  }
  int CurrentState() const override { return state_; }

 private:
  Journal& journal_;
  int state_ = kStateNotFound;
};

constexpr const char* kUsage =
    "usage: orlix-pulse-replay [--accuracy US] [--rebound US]\n"
    "                          [--edge rising|falling|both|auto] [FILE]\n"
    "Runs EDGE/TIME/STATUS/OFFSET/SILENT/FIX3D/INET/BROADCAST events (standard\n"
    "input when no FILE) through the pulse handling with a dry-run clock.\n"
    "--accuracy: 1 to 100000 us (default 1000); --rebound: 0 to 400000 us (default\n"
    "10000); --edge: the PPSEdge setting (default auto).\n";

// Asked for: on standard output, and done. A wrong option: on standard error.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  settings.TraceLevel = 0xFFFFFFFFu;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--accuracy" || arg == "--rebound") && i + 1 < argc) {
      // The ranges the settings file allows: the pulse code relies on them.
      const bool accuracy = arg == "--accuracy";
      const SettingRow& row =
          SettingOf(accuracy ? SettingId::kPpsAccuracy : SettingId::kPpsRebound);
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long us = std::strtoull(text, &end, 10);
      const bool number = errno == 0 && end != text && *end == '\0' && text[0] != '-' &&
                          us <= std::numeric_limits<uint32_t>::max();
      const uint32_t value = static_cast<uint32_t>(us);
      if (!number || !SettingTakes(row, value)) {
        std::fprintf(stderr, "orlix-pulse-replay: %s takes %u to %u us, not '%s'\n", arg.c_str(),
                     static_cast<unsigned>(row.min), static_cast<unsigned>(row.max), text);
        return 2;
      }
      (accuracy ? settings.PPSaccuracy : settings.PPSrebound) = value;
    } else if (arg == "--edge" && i + 1 < argc) {
      // The words of the PPSEdge setting (here in lower case only).
      const std::string edge = argv[++i];
      const auto& choices = SettingOf(SettingId::kPpsEdge).choices;
      const auto choice = std::find_if(choices.begin(), choices.end(),
                                       [&](const SettingChoice& c) { return c.word == edge; });
      if (choice == choices.end()) return Usage();
      settings.PPSEdge = choice->number;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  std::ifstream file;
  if (path != nullptr) {
    file.open(path);
    if (!file) {
      std::fprintf(stderr, "orlix-pulse-replay: cannot read %s\n", path);
      return 1;
    }
  }
  std::istream& in = path != nullptr ? file : std::cin;

  DryRunClock clock;
  sim::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  journal.SetTap([](unsigned level, std::string_view message) {
    std::printf("%u %.*s\n", level, static_cast<int>(message.size()), message.data());
  });
  GnssData gnss;
  State state(journal);
  NoStatusWindow window;
  PrintingSender sender;
  TimeBroadcast broadcast(journal, settings, sender);
  broadcast.Open();
  std::atomic<int> internetTimeState{-1};
  PulseState pulse;
  PulseHandler pulses(journal, clock, settings, gnss, state, window, broadcast, internetTimeState,
                      pulse);
  // As the receive thread starts: silent receiver, no valid time, state 0.
  gnss.receiverSilent = true;
  gnss.timeValid = false;
  pulses.Start();

  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "EDGE") {
      long long us = 0;
      if (!(words >> us) || us < 0) {
        std::fprintf(stderr, "line %d: EDGE needs a time in microseconds\n", number);
        return 1;
      }
      int level = PulseHandler::kLevelUnknown;
      if (int value; words >> value)
        level = value != 0 ? PulseHandler::kLevelHigh : PulseHandler::kLevelLow;
      clock.counter = static_cast<int64_t>(us) * (kCounterFrequency / 1000000);
      pulses.HandlePulse(clock.counter, level);
    } else if (word == "TIME") {
      SystemTime t;
      int y, mo, d, h, mi, s;
      long long arrivalUs = -1;
      const int got = std::sscanf(line.c_str() + 4, " %d/%d/%d %d:%d:%d %lld", &y, &mo, &d, &h, &mi,
                                  &s, &arrivalUs);
      if (got < 6) {
        std::fprintf(stderr, "line %d: TIME needs yyyy/mm/dd hh:mm:ss\n", number);
        return 1;
      }
      t.wYear = static_cast<uint16_t>(y);
      t.wMonth = static_cast<uint16_t>(mo);
      t.wDay = static_cast<uint16_t>(d);
      t.wHour = static_cast<uint16_t>(h);
      t.wMinute = static_cast<uint16_t>(mi);
      t.wSecond = static_cast<uint16_t>(s);
      // Without a stamp the time is placed in the second before the next
      // edge, as a replayed time is.
      const int64_t arrival =
          got == 7 ? static_cast<int64_t>(arrivalUs) * (kCounterFrequency / 1000000) : 0;
      gnss.StoreTime(t, arrival);
      gnss.timeValid = true;
      gnss.timeMarkedInvalid = false;
    } else if (word == "STATUS") {
      std::string status;
      if (!(words >> status) || (status != "A" && status != "V")) {
        std::fprintf(stderr, "line %d: STATUS needs A or V\n", number);
        return 1;
      }
      gnss.timeMarkedInvalid = status == "V";
    } else if (word == "SILENT" || word == "FIX3D" || word == "INET" || word == "BROADCAST" ||
               word == "OFFSET") {
      int value = 0;
      if (!(words >> value)) {
        std::fprintf(stderr, "line %d: %s needs a value\n", number, word.c_str());
        return 1;
      }
      if (word == "SILENT") gnss.receiverSilent = value != 0;
      if (word == "FIX3D") gnss.fix3D = value != 0;
      if (word == "INET") internetTimeState = value;
      if (word == "BROADCAST") settings.Broadcast = value != 0 ? 1 : 0;
      if (word == "OFFSET") gnss.utcOffsetUnknown = value == 0;
    } else {
      std::fprintf(stderr, "line %d: unknown event '%s'\n", number, word.c_str());
      return 1;
    }
  }
  return 0;
}
