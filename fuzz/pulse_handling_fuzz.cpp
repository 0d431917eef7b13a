// Random edge and time sequences through the pulse handling, checked
// against the truth they were made from.
//
// The input plays a receiver that tells the truth but is a poor one: its
// pulses fall on the true second give or take a jitter below PPSaccuracy,
// some are lost, some bounce or ring within the bounce window; its RMC names
// the second of the pulse before it and is sometimes missing (also in the
// second of a lost pulse); it falls
// silent, loses its fix, comes back after a long gap; the host's time
// service comes and goes. Whatever the sequence:
//  - the clock is set only at an edge that lies within PPSaccuracy of a true
//    second, and to that very second (with milliseconds 0);
//  - two settings are at least 15 s apart;
//  - nothing is set while the host's own time service keeps the clock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/clock/pulse_handler.h"
#include "core/clock/pulse_state.h"
#include "core/clock/time_broadcast.h"
#include "core/clock/time_plausibility.h"
#include "core/gnss/gnss_data.h"
#include "core/journal/discarding_storage.h"
#include "core/journal/journal.h"
#include "core/model/civil_time.h"
#include "core/settings/settings.h"
#include "platform/sim/recording_datagram_sender.h"
#include "platform/sim/virtual_clock.h"

namespace {

using namespace orlix;

class NullState : public StateChanger {
 public:
  void ChangeState(int newState) override { state_ = newState; }
  int CurrentState() const override { return state_; }

 private:
  int state_ = 0;
};

// Reads the input a byte at a time; zeros once it is used up.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Next16() { return static_cast<uint16_t>(Next() | Next() << 8); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// True second k, counted from the start of the run (second 0 is 2024-02-28
// 23:59:00 UTC: the run crosses a leap day).
constexpr int64_t kFirstSecond = 1709164740;
constexpr int64_t kUs = 1000000;
// The counter starts well above 0 (0 means "no edge yet" to the handler).
constexpr int64_t kCounterOrigin = 1000 * kUs;

[[noreturn]] void Fail() {
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  Settings settings;
  settings.TraceLevel = 3;  // every line formatted, as at the highest useful level
  settings.PPSaccuracy = 10 + in.Next16() % 5000;  // µs
  settings.PPSrebound = in.Next16() % 20000;
  const int64_t accuracy = settings.PPSaccuracy.load();

  sim::VirtualClock clock;
  DiscardingJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  GnssData gnss;
  NullState state;
  NoStatusWindow window;
  sim::RecordingDatagramSender sender;
  TimeBroadcast broadcast(journal, settings, sender);
  std::atomic<int> internetTimeState{0};
  PulseState pulse;
  PulseHandler handler(journal, clock, settings, gnss, state, window, broadcast, internetTimeState,
                       pulse);
  // The run's days are the ones this program may write (as if built on the
  // first of them), whatever the day of the build.
  handler.SetPlausibilityWindow(PlausibilityWindow(kFirstSecond - kFirstSecond % 86400));
  handler.Start();

  int64_t second = 10;       // the true second the receiver is in
  int64_t lastEdge = 0;      // counter of the last edge given
  int64_t lastSetEdge = -1;  // counter of the edge of the last setting
  size_t settingsSeen = 0;

  // The receiver's time of second k, its first byte 60 ms after the true
  // start of that second (whether or not its pulse came).
  auto reportTime = [&](int64_t k) {
    gnss.receiverSilent = false;
    gnss.timeValid = true;
    gnss.StoreTime(FromUnixSeconds(kFirstSecond + k), kCounterOrigin + k * kUs + 60000);
  };

  auto edge = [&](int64_t count) {
    if (count <= lastEdge) count = lastEdge + 1;  // the counter never goes back
    lastEdge = count;
    const int serviceState = internetTimeState.load();
    handler.HandlePulse(count);
    const std::vector<SystemTime> set = clock.Settings();
    if (set.size() == settingsSeen) return;
    if (set.size() != settingsSeen + 1) Fail();  // one edge, one setting at most
    settingsSeen = set.size();
    if (serviceState != 0) Fail();
    // The true second nearest the edge, and the edge's distance to it.
    const int64_t sinceOrigin = count - kCounterOrigin;
    const int64_t nearest = (sinceOrigin + kUs / 2) / kUs;
    const int64_t offset = sinceOrigin - nearest * kUs;
    if (std::llabs(offset) > accuracy) Fail();
    if (ToUnixSeconds(set.back()) != kFirstSecond + nearest) Fail();
    if (set.back().wMilliseconds != 0) Fail();
    if (lastSetEdge >= 0 && count - lastSetEdge < PulseAction::kSecondsBetweenSettings * kUs)
      Fail();
    lastSetEdge = count;
  };

  while (in.more()) {
    const uint8_t op = in.Next();
    const uint8_t arg = in.Next();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        // The next second's pulse, jittered, then (mostly) its RMC.
        ++second;
        const int64_t jitter = (static_cast<int8_t>(arg) * (accuracy / 2)) / 128;
        edge(kCounterOrigin + second * kUs + jitter);
        if ((op & 0x80) == 0) reportTime(second);
        break;
      }
      case 3:
        // A lost pulse; the RMC of its second comes, or is lost too.
        ++second;
        if ((arg & 1) == 0) reportTime(second);
        break;
      case 4: {
        // A bounce or ringing: an edge within the bounce window after the
        // last one.
        const int64_t window = EdgeGate::kBounceLimit10Us * 10 - 1;
        edge(lastEdge + 1 + (static_cast<int64_t>(arg) * window) / 256);
        break;
      }
      case 5:
        // The receiver falls silent or loses its time, or comes back.
        if (arg & 1) {
          gnss.receiverSilent = true;
        } else if (arg & 2) {
          gnss.timeValid = false;
        } else {
          reportTime(second);
        }
        break;
      case 6:
        // A long gap without pulses; the receiver's time goes on.
        second += 2 + arg;
        reportTime(second);
        break;
      default:
        if (arg & 1) {
          internetTimeState = (arg >> 1) % 3 - 1;
        } else {
          gnss.fix3D = (arg & 2) != 0;
        }
        break;
    }
  }
  return 0;
}
