// The serial link: opening and closing the port with a profile, reading and
// writing, and the receive thread that waits for CTS edges and bytes, runs
// the pulse handling and the decoders, and judges the link's health.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/edge_poller.h"
#include "core/serial/port_profile.h"
#include "core/serial/port_writer.h"
#include "core/serial/receive_buffer.h"
#include "core/serial/receive_driver.h"
#include "core/settings/settings.h"
#include "seams/serial_device.h"
#include "seams/system_clock.h"

namespace orlix {

// The link's shared status. Flags that one thread sets to stop or wake
// another are atomics.
struct LinkStatus {
  std::atomic<bool> keepRunning{false};
  std::atomic<bool> linkIsTsip{false};
  std::atomic<bool> linkResetRequest{true};
  // The receive thread runs (stands for a non-zero thread handle).
  std::atomic<bool> threadRunning{false};
  // The thread's wait for port events exists (stands for a non-null wait event).
  std::atomic<bool> waitActive{false};
  std::atomic<uint32_t> lastEventTime{0};
  int decoderFailures = 0;  // receive thread only
};

// What the link runs for the rest of the engine; all on the receive thread
// except the opening and closing calls.
class ReceiveHandlers {
 public:
  virtual ~ReceiveHandlers() = default;
  // Before a port is opened: reset the receiver data and its identification.
  virtual void OnPortOpening(const PortProfile& profile) = 0;
  // The port is configured (an NMEA profile asks for the firmware here).
  virtual void OnPortOpened(const PortProfile& profile) = 0;
  // The port is being closed: the receiver texts are emptied.
  virtual void OnPortClosing() = 0;
  // The receive thread starts: state, liveness and pulse counts start over.
  virtual void OnThreadStart(uint32_t startTick) = 0;
  // The decoder of the protocol the profile names: the one place where a
  // profile picks its driver. Asked at each opening, before OnPortOpening.
  virtual ReceiveDriver& DriverFor(const PortProfile& profile) = 0;
  // A CTS change, stamped with the performance counter, with its level.
  virtual void OnCtsEdge(const CtsEdge& edge) = 0;
  // The receiver has reported a valid time.
  virtual bool TimeValid() = 0;
  // Where the pulses' grid expects the next on-time edge, for catching it
  // by polling (PPSCapture 1); false while no grid is in use.
  virtual bool ExpectedEdge(EdgeExpectation& /*next*/) { return false; }
};

class SerialLink;

// How the receive thread is run: a real thread, or steps that a simulation
// drives itself.
class LinkThreads {
 public:
  virtual ~LinkThreads() = default;
  // Starts the receive thread (SerialLink::RunReceiveThread); false if it can't.
  virtual bool Launch(SerialLink& link) = 0;
  // Returns once the receive thread has ended.
  virtual void WaitForEnd(SerialLink& link) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Raises the receive thread (the caller) to the highest priority granted;
  // 0 or the system's error code.
  virtual uint32_t RaisePriority() { return 0; }
};

// Real threads: the receive thread at the highest priority the OS gives.
class RealLinkThreads : public LinkThreads {
 public:
  bool Launch(SerialLink& link) override;
  void WaitForEnd(SerialLink& link) override;
  void Sleep(uint32_t milliseconds) override;
  uint32_t RaisePriority() override;
};

class SerialLink : public PortWriter {
 public:
  static constexpr uint32_t kSilenceLimitMs = 3000;
  static constexpr int kMaxDecoderFailures = 5;
  static constexpr uint32_t kWatchdogLimitMs = 2000;

  SerialLink(SerialDevice& device, Journal& journal, SystemClock& clock, Settings& settings,
             StatusWindowLink& window, ReceiveHandlers& handlers, LinkThreads& threads);

  // 1: open (or already open); 2: the device can't be opened; 0: any later failure.
  int InitSerie(const PortProfile& profile);
  void CloseSerie();
  bool ReadFromComm(uint8_t* buffer, size_t size, size_t& count);
  bool WriteToComm(const uint8_t* data, size_t length) override;
  bool LinkIsTsip() const override { return status.linkIsTsip.load(); }
  void DumpBytes(const uint8_t* data, size_t count, bool sent);

  // Once a second (the status window's timer): breaks a wait on a port that
  // has fallen silent.
  void LinkWatchdog(uint32_t lastGoodDataTick);

  // The receive thread, whole or in its three parts.
  void RunReceiveThread();
  bool ThreadStart();  // false: end at once
  bool ReceiveStep();  // one wait and what follows; false: leave the loop
  void ThreadEnd();

  static constexpr size_t kReadSize = ReceiveBuffer::kCapacity;

  LinkStatus status;

  // What the receive thread has read and the driver not consumed yet; only
  // the receive thread touches it while the thread runs.
  ReceiveBuffer& Buffer() { return buffer_; }
  // PPSCapture 1's polling, as far as it has gone since the thread started.
  const EdgePoller& Poller() const { return poller_; }

 private:
  // Free space in the handlers' receive buffer: the most one pass may read.
  size_t RoomInReceiveBuffer();
  // The stamp of a read that has just returned (see ReceiveStep).
  int64_t ReadStamp(bool edgeWake, const CtsEdge& edge);
  bool Decode(size_t count);
  bool SilenceCheck();
  // Shows the open port's kind and, once per port and kind, journals it
  // (for a USB adapter at level 2, with the PPSOffset to start from).
  void TellKind(const std::string& path);
  // PPSCapture 1: whether the next edge is to be polled for, and the
  // window planned; the journal says once per opening why not.
  bool PollingPlanned();
  // Sleeps to the window, polls, and hands on the edge caught.
  bool CatchEdge();

  SerialDevice& device_;
  Journal& journal_;
  SystemClock& clock_;
  Settings& settings_;
  StatusWindowLink& window_;
  ReceiveHandlers& handlers_;
  LinkThreads& threads_;
  uint32_t lastSuccessTick_ = 0;  // receive thread only
  std::string kindTold_;          // the port and kind last journalled
  std::atomic<bool> priorityRefusalJournalled_{false};
  uint32_t lastReadError_ = 0;  // receive thread only
  uint8_t readBuffer_[kReadSize] = {};
  // Where each read of the current wake-up begins in readBuffer_.
  ReceiveBuffer::Read reads_[kReadSize] = {};
  size_t readCount_ = 0;
  ReceiveBuffer buffer_;
  ReceiveDriver* driver_ = nullptr;  // the open port's, set at each opening
  std::string portPath_;             // the open port's, for the journal
  EdgePoller poller_;
  // Polling's state on the receive thread, and what was said of it since
  // the port was opened.
  bool polling_ = false;
  bool pollingFailed_ = false;
  bool usbSaid_ = false;
  bool unknownKindSaid_ = false;
  bool missSaid_ = false;
};

}  // namespace orlix
