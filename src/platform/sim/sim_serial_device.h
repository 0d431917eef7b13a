// A serial port wired to the simulated receiver, in virtual time. Nothing
// here blocks or moves time: the simulation advances the clock and the
// receiver, the port queues what the receiver did, and each wait hands out
// one queued event (a CTS change stamped with the performance counter's
// value at the instant it happened, and whatever bytes arrived with it).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "platform/sim/sim_receiver.h"
#include "platform/sim/stamp_latency.h"
#include "platform/sim/virtual_clock.h"
#include "seams/serial_device.h"

namespace orlix::sim {

class SimSerialDevice : public SerialDevice {
 public:
  // The receiver answers on `receiverPort`; other ports open but stay silent,
  // and `missingPort` does not exist at all (0: every port exists).
  SimSerialDevice(sim::VirtualClock& clock, SimReceiver& receiver, int receiverPort);

  // Moves the receiver to the clock's current time and queues its events.
  void Collect();
  // True when a wait would return now.
  bool HasWork() const;
  // The time of the next event (in virtual µs): the receiver's, or the
  // hand-over of held bytes.
  int64_t NextEventTime() const;

  void SetMissingPort(int port) { missingPort_ = port; }
  // Each CTS edge is stamped up to this much after it happened, at random
  // (a UART's interrupt: a few µs; a USB adapter's polling: about 1 ms).
  void SetStampLatency(int64_t maxUs, uint64_t seed = 1) {
    stampLatencyUs_ = maxUs;
    random_ = seed != 0 ? seed : 1;
    modelled_ = false;
  }
  // Each CTS edge is stamped with a latency drawn from this model (see
  // stamp_latency.h), rounded to the counter's microsecond; a polled
  // stamp may come before the edge.
  void SetStampLatency(const LatencyModel& model, uint64_t seed) {
    stampLatencyUs_ = 0;
    sampler_ = LatencySampler(model, seed);
    modelled_ = model.shape != LatencyShape::kNone;
  }
  // A USB-to-serial adapter: it hands over received bytes when its latency
  // timer runs out (windowUs after they came, e.g. 16 ms for an FTDI chip)
  // or at once with a change of the modem status, in one packet. The bytes
  // completed within windowUs before a CTS change thus come in the same
  // wait as the change (kCts | kRxChar, the bytes with the read after it).
  // 0 (the default): a UART, every byte at once.
  void SetTailWindow(int64_t windowUs) { tailWindowUs_ = windowUs; }
  // What the system would say the port is (every port of this device), and
  // the name it would tell it by: "ftdi_sio", "\\Device\\Serial0".
  void SetKind(PortKind kind, std::string source = {}) {
    kind_ = kind;
    kindSource_ = std::move(source);
  }
  PortKind Kind() const override { return open_ ? kind_ : PortKind::kUnknown; }
  std::string KindSource() const override { return open_ ? kindSource_ : std::string(); }
  // How long one read of the modem status takes (µs, at least 1); the line
  // is sampled in its middle. 0 makes ReadCts fail as a port without modem
  // status does.
  void SetStatusReadUs(int64_t us) { statusReadUs_ = us; }
  // Runs after each read of the modem status (a test stops the link there).
  void SetOnStatusRead(std::function<void()> hook) { onStatusRead_ = std::move(hook); }
  // The modem status reads made, and the sleeps to a counter value.
  int StatusReads() const { return statusReads_; }
  int Sleeps() const { return sleeps_; }
  // What the program wrote to any port (the receiver's port hands it on).
  const std::string& Written() const { return written_; }

  std::string DevicePath(int port) override { return "sim:COM" + std::to_string(port); }
  uint32_t Open(const std::string& path) override;
  bool IsOpen() const override { return open_; }
  bool IsAccessDenied(uint32_t error) const override { return error == 5; }
  uint32_t SetupQueues(uint32_t, uint32_t) override { return 0; }
  uint32_t ReadLineState() override { return 0; }
  uint32_t ApplyLineState(const LineSettings& settings) override;
  void Purge() override;
  uint32_t SetTimeouts(uint32_t) override { return 0; }
  void SetDtr(bool) override {}
  uint32_t SetEventMask(uint32_t mask) override;
  uint32_t WaitEvent(uint32_t& mask, CtsEdge& edge) override;
  void BreakWait() override { broken_ = true; }
  // The wait moves virtual time up to the deadline; until it is called
  // again, a deadline it was given and did not reach makes HasWork true
  // once the clock gets there (a thread in that wait would wake).
  uint32_t WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) override;
  uint32_t SleepUntilCount(int64_t count) override;
  uint32_t ReadCts(int& level) override;
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got) override;
  uint32_t Write(const uint8_t* data, size_t length, size_t& put,
                 const std::atomic<bool>& keepRunning) override;
  uint32_t Close() override;

 private:
  static constexpr int64_t kReadWaitUs = 10000;

  struct Pending {
    bool cts = false;
    bool level = false;   // CTS after the change
    int64_t stampUs = 0;  // the counter's value when it is stamped
    int64_t atUs = 0;     // the virtual time of that stamp
    std::string bytes;    // bytes; with a CTS change, those that come with it
  };
  // Moves the held bytes completed before `beforeUs` to the queue.
  void Release(int64_t beforeUs);
  // The virtual time at which the performance counter reaches `count`.
  int64_t TimeOfCount(int64_t count) const;

  sim::VirtualClock& clock_;
  SimReceiver& receiver_;
  PortKind kind_ = PortKind::kUnknown;
  std::string kindSource_;
  int receiverPort_;
  int missingPort_ = 0;
  bool open_ = false;
  bool connected_ = false;  // open on the receiver's port
  uint32_t mask_ = 0;
  bool maskCleared_ = false;
  bool broken_ = false;
  std::deque<Pending> pending_;
  std::string input_;  // bytes a read finds
  std::string written_;
  int64_t stampLatencyUs_ = 0;
  int64_t tailWindowUs_ = 0;
  std::string held_;                 // bytes the adapter has not handed over yet
  std::deque<int64_t> heldTimesUs_;  // when each was complete
  uint64_t random_ = 1;
  bool modelled_ = false;
  LatencySampler sampler_;
  bool cts_ = false;  // the line as it is now
  int64_t statusReadUs_ = 2;
  std::function<void()> onStatusRead_;
  int statusReads_ = 0;
  int sleeps_ = 0;
  bool deadlineArmed_ = false;
  int64_t deadlineUs_ = 0;
};

}  // namespace orlix::sim
