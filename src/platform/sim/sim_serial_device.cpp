#include "platform/sim/sim_serial_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace orlix::sim {

SimSerialDevice::SimSerialDevice(sim::VirtualClock& clock, SimReceiver& receiver, int receiverPort)
    : clock_(clock), receiver_(receiver), receiverPort_(receiverPort) {}

int64_t SimSerialDevice::NextEventTime() const {
  int64_t next = receiver_.NextEventTime();
  if (deadlineArmed_) next = std::min(next, deadlineUs_);
  if (heldTimesUs_.empty()) return next;
  return std::min(next, heldTimesUs_.front() + tailWindowUs_);
}

void SimSerialDevice::Release(int64_t beforeUs) {
  size_t count = 0;
  while (count < heldTimesUs_.size() && heldTimesUs_[count] < beforeUs) ++count;
  if (count == 0) return;
  Pending pending;
  pending.bytes = held_.substr(0, count);
  held_.erase(0, count);
  heldTimesUs_.erase(heldTimesUs_.begin(), heldTimesUs_.begin() + static_cast<ptrdiff_t>(count));
  pending_.push_back(std::move(pending));
}

void SimSerialDevice::Collect() {
  std::vector<SimEvent> events;
  receiver_.AdvanceTo(clock_.NowUs(), events);
  if (!connected_) return;
  for (SimEvent& event : events) {
    Pending pending;
    if (event.kind == SimEvent::Kind::kCtsChange) {
      cts_ = event.cts;
      pending.cts = true;
      pending.level = event.cts;
      pending.atUs = event.timeUs;
      if (stampLatencyUs_ > 0) {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        pending.atUs += static_cast<int64_t>(random_ % static_cast<uint64_t>(stampLatencyUs_ + 1));
      } else if (modelled_) {
        pending.atUs += std::llround(sampler_.NextNs() / 1000.0);
        // A polled stamp may lead the edge, never the port's opening.
        pending.atUs = std::max<int64_t>(pending.atUs, 0);
      }
      // In the performance counter's units: it may run fast or slow, and
      // it stood still while the PC slept.
      pending.stampUs = clock_.CounterAt(pending.atUs);
      if (tailWindowUs_ > 0) {
        // What the adapter holds from longer ago went out with its timer;
        // the rest goes with this change.
        Release(event.timeUs - tailWindowUs_);
        pending.bytes = std::move(held_);
        held_.clear();
        heldTimesUs_.clear();
      }
    } else if (tailWindowUs_ > 0) {
      held_ += event.bytes;
      heldTimesUs_.insert(heldTimesUs_.end(), event.byteTimesUs.begin(), event.byteTimesUs.end());
      continue;
    } else {
      pending.bytes = std::move(event.bytes);
    }
    pending_.push_back(std::move(pending));
  }
  if (tailWindowUs_ > 0) Release(clock_.NowUs() - tailWindowUs_ + 1);
}

bool SimSerialDevice::HasWork() const {
  if (!open_) return false;
  return broken_ || maskCleared_ || (mask_ != 0 && !pending_.empty()) ||
         (deadlineArmed_ && clock_.NowUs() >= deadlineUs_);
}

int64_t SimSerialDevice::TimeOfCount(int64_t count) const {
  // The counter keeps microseconds give or take its rate error: a step
  // short is made up one microsecond at a time.
  int64_t at = clock_.NowUs() + (count - clock_.CounterAt(clock_.NowUs()));
  while (clock_.CounterAt(at) < count) ++at;
  return at;
}

uint32_t SimSerialDevice::WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) {
  mask = 0;
  deadlineArmed_ = true;
  deadlineUs_ = TimeOfCount(deadline);
  for (;;) {
    if (broken_ || maskCleared_ || mask_ == 0 || !pending_.empty() || !connected_) {
      const uint32_t result = WaitEvent(mask, edge);
      deadlineArmed_ = true;  // still to come, or come while the wait was busy
      return result;
    }
    if (clock_.NowUs() >= deadlineUs_) {
      deadlineArmed_ = false;
      return 0;
    }
    const int64_t next = std::min(receiver_.NextEventTime(), deadlineUs_);
    if (next > clock_.NowUs()) clock_.Advance(next - clock_.NowUs());
    Collect();
  }
}

uint32_t SimSerialDevice::SleepUntilCount(int64_t count) {
  ++sleeps_;
  const int64_t at = TimeOfCount(count);
  if (at > clock_.NowUs()) clock_.Advance(at - clock_.NowUs());
  Collect();
  return 0;
}

uint32_t SimSerialDevice::ReadCts(int& level) {
  level = -1;
  if (statusReadUs_ <= 0) return SystemErrorNumber(SystemFailure::kNotSupported);
  ++statusReads_;
  const int64_t half = statusReadUs_ / 2;
  clock_.Advance(half);
  Collect();
  level = cts_ ? 1 : 0;
  clock_.Advance(statusReadUs_ - half);
  if (onStatusRead_) onStatusRead_();
  return 0;
}

uint32_t SimSerialDevice::Open(const std::string& path) {
  if (open_) return 170;  // ERROR_BUSY
  const std::string prefix = "sim:COM";
  const int port = std::atoi(path.c_str() + prefix.size());
  if (port <= 0 || port == missingPort_) return 2;  // ERROR_FILE_NOT_FOUND
  open_ = true;
  connected_ = port == receiverPort_;
  deadlineArmed_ = false;
  mask_ = 0;
  maskCleared_ = false;
  broken_ = false;
  pending_.clear();
  input_.clear();
  held_.clear();
  heldTimesUs_.clear();
  return 0;
}

uint32_t SimSerialDevice::ApplyLineState(const LineSettings& settings) {
  if (connected_) receiver_.SetPortLine(static_cast<uint32_t>(settings.speed), settings.parity);
  return 0;
}

void SimSerialDevice::Purge() {
  pending_.clear();
  input_.clear();
  held_.clear();
  heldTimesUs_.clear();
}

uint32_t SimSerialDevice::SetEventMask(uint32_t mask) {
  mask_ = mask;
  maskCleared_ = mask == 0;
  return 0;
}

uint32_t SimSerialDevice::WaitEvent(uint32_t& mask, CtsEdge& edge) {
  mask = 0;
  deadlineArmed_ = false;
  if (broken_) {
    broken_ = false;
    return serialerr::kWaitBroken;
  }
  if (maskCleared_ || mask_ == 0) {
    maskCleared_ = false;
    return 0;
  }
  // One wait reports what happened at one moment: a CTS change, and the
  // bytes that are already there.
  while (!pending_.empty()) {
    Pending event = std::move(pending_.front());
    pending_.pop_front();
    if (event.cts) {
      if (!(mask_ & portevent::kCts)) continue;
      mask |= portevent::kCts;
      // The wait returns once the edge is stamped, not before.
      if (event.atUs > clock_.NowUs()) clock_.Advance(event.atUs - clock_.NowUs());
      edge.count = event.stampUs;
      edge.level = event.level ? 1 : 0;
      // The adapter's packet with the change carried these bytes too.
      input_ += event.bytes;
      break;
    }
    input_ += event.bytes;
    if (mask_ & portevent::kRxChar) mask |= portevent::kRxChar;
    if (pending_.empty() || pending_.front().cts) break;
  }
  if (!input_.empty() && (mask_ & portevent::kRxChar)) mask |= portevent::kRxChar;
  return 0;
}

uint32_t SimSerialDevice::Read(uint8_t* buffer, size_t size, size_t& got) {
  // Nothing there yet: the read waits up to 10 ms for a byte, as the port's
  // read time-out makes it; in virtual time that wait moves the clock.
  if (input_.empty() && connected_) {
    const int64_t limit = clock_.NowUs() + kReadWaitUs;
    for (;;) {
      while (!pending_.empty() && !pending_.front().cts) {
        input_ += pending_.front().bytes;
        pending_.pop_front();
      }
      if (!input_.empty() || !pending_.empty()) break;
      const int64_t next = std::min(NextEventTime(), limit);
      if (next > clock_.NowUs()) clock_.Advance(next - clock_.NowUs());
      Collect();
      if (clock_.NowUs() >= limit && pending_.empty()) break;
    }
  }
  got = std::min(size, input_.size());
  std::memcpy(buffer, input_.data(), got);
  input_.erase(0, got);
  return 0;
}

uint32_t SimSerialDevice::Write(const uint8_t* data, size_t length, size_t& put,
                                const std::atomic<bool>&) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), length);
  written_.append(bytes);
  // The receiver hears only its own port; it answers in virtual time.
  if (connected_) receiver_.Receive(bytes, clock_.NowUs());
  put = length;
  return 0;
}

uint32_t SimSerialDevice::Close() {
  open_ = false;
  connected_ = false;
  pending_.clear();
  input_.clear();
  held_.clear();
  heldTimesUs_.clear();
  return 0;
}

}  // namespace orlix::sim
