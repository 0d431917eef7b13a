// Catching the pulse's on-time edge by polling the modem status
// (PPSCapture 1). Once the pulses' grid tells when the next on-time edge is
// due, the receive thread sleeps until shortly before it, then reads CTS in a
// tight loop, reading the counter before and after each read. The edge lies
// between the start of the last read that saw the old level and the end of
// the first that saw the new one: its stamp is the middle of that bracket,
// and half the bracket is its uncertainty. Whatever the system reports of
// the same change afterwards (its own wait's stamp) is known as its echo and
// not handed on a second time.
#pragma once

#include <atomic>
#include <cstdint>

#include "seams/serial_device.h"
#include "seams/system_clock.h"

namespace orlix {

// Where the pulses' grid expects the next on-time edge.
struct EdgeExpectation {
  int64_t referenceCount = 0;  // the counter at the last on-time edge on the grid
  int64_t periodCount = 0;     // one second of the counter
  int level = -1;              // the CTS level after the on-time edge
};

class EdgePoller {
 public:
  // The window: from kLeadUs before the expected edge to kTrailUs after it.
  // A waited stamp lags by tens to hundreds of microseconds and a grid built
  // on it expects the edge that much late; the lead covers that with room.
  static constexpr int64_t kLeadUs = 1000;
  static constexpr int64_t kTrailUs = 1000;
  // The wait for port events ends this long before the window; the finest
  // timer the system has sleeps the rest.
  static constexpr int64_t kCoarseWakeUs = 2000;
  // A bracket wider than twice this (the thread was held up between two
  // reads) gives no polled stamp: the system's is as good.
  static constexpr int64_t kMaxHalfBracketUs = 100;
  // Polling goes on while the grid's last pulse is at most this many
  // seconds old (one pulse may be lost); after that the grid is as good as
  // lost and the edges are waited for until one is on it again.
  static constexpr int kMaxSecondsAhead = 2;
  // The system's own report of a polled edge comes within this after it.
  static constexpr int64_t kEchoUs = 50000;

  enum class Outcome {
    kCaught,        // the edge, stamped by the bracket
    kFirstReadNew,  // the first read already saw the new level: no polled stamp
    kWideBracket,   // the bracket was too wide to be worth more than the wait's stamp
    kMissed,        // no change within the window
    kStopped,       // the link is stopping
    kFailed,        // the sleep or a read failed (error)
  };
  struct Result {
    Outcome outcome = Outcome::kMissed;
    CtsEdge edge;
    int reads = 0;
    uint32_t error = 0;
  };

  EdgePoller(SerialDevice& device, SystemClock& clock) : device_(device), clock_(clock) {}

  // The receive thread starts: the counter's rate; nothing is pending.
  void Start(int64_t frequency);
  // The window of the next edge the grid expects, one not polled for yet:
  // its start, in counter units. False when `next` names no edge or no
  // level to wait for, or its reference is more than kMaxSecondsAhead old.
  bool Plan(const EdgeExpectation& next, int64_t now, int64_t& windowStart);
  // The counter value at which the wait for port events should end.
  int64_t CoarseWake() const { return windowStart_ - Ticks(kCoarseWakeUs); }
  // Sleeps to the planned window's start and polls to its end; stops
  // between two reads once keepRunning is cleared.
  Result Poll(const std::atomic<bool>& keepRunning);
  // A CTS change that the system reported: true when it is the echo of the
  // edge last caught by polling (already handed on); `edge` then takes the
  // polled stamp.
  bool IsEcho(CtsEdge& edge);

  int64_t Ticks(int64_t microseconds) const { return microseconds * frequency_ / 1000000; }

  // What the polling did since the receive thread started: each outcome's
  // count, the reads, the counter time spent reading (from the window's
  // start to the poll's end: the busy share of a core), the caught edges'
  // half brackets, and the last edge caught.
  struct Tally {
    int outcomes[6] = {};
    int64_t reads = 0;
    int64_t busyCount = 0;
    int64_t halfBracketSum = 0;  // over the edges caught
    CtsEdge lastCaught;
  };
  const Tally& tally() const { return tally_; }
  int Count(Outcome outcome) const { return tally_.outcomes[static_cast<int>(outcome)]; }

 private:
  Result PollWindow(const std::atomic<bool>& keepRunning);

  SerialDevice& device_;
  SystemClock& clock_;
  int64_t frequency_ = 1000000;
  int64_t target_ = 0;
  int64_t windowStart_ = 0;
  int64_t windowEnd_ = 0;
  int level_ = -1;
  int64_t lastTarget_ = 0;  // 0: none polled for yet
  bool echoPending_ = false;
  CtsEdge polled_;
  int64_t echoFrom_ = 0;
  int64_t echoUntil_ = 0;
  Tally tally_;
};

}  // namespace orlix
