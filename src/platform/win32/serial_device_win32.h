// A COM port with overlapped I/O. Every request block and buffer that the
// driver may still complete into belongs to this object, not to a caller's
// stack, so a request left pending when a thread ends can never write into
// freed memory.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "seams/serial_device.h"
#include "seams/system_clock.h"

namespace orlix {

class Win32SerialDevice : public SerialDevice {
 public:
  explicit Win32SerialDevice(SystemClock& clock);
  ~Win32SerialDevice() override;

  std::string DevicePath(int port) override;
  uint32_t Open(const std::string& path) override;
  bool IsOpen() const override { return port_.load() != INVALID_HANDLE_VALUE; }
  bool IsAccessDenied(uint32_t error) const override { return error == ERROR_ACCESS_DENIED; }
  uint32_t HandleForJournal() const override;
  uint32_t CreateRequestEvents(int& which) override;
  uint32_t CreateWaitEvent() override;
  IoStage LastFailureStage() const override { return lastStage_.load(); }
  uint32_t LastSystemError() const override { return lastSystemError_.load(); }
  uint32_t SetupQueues(uint32_t inBytes, uint32_t outBytes) override;
  uint32_t ReadLineState() override;
  uint32_t ApplyLineState(const LineSettings& settings) override;
  void Purge() override;
  uint32_t SetTimeouts(uint32_t writeMultiplierMs) override;
  void SetDtr(bool on) override;
  uint32_t SetEventMask(uint32_t mask) override;
  uint32_t WaitEvent(uint32_t& mask, CtsEdge& edge) override;
  void BreakWait() override;
  // PPSCapture 1: the wait ends up to a tick (15.6 ms) before its deadline,
  // its pending request kept; the sleep is a high-resolution waitable
  // timer (a normal one where the system has none); the status is
  // GetCommModemStatus.
  uint32_t WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) override;
  uint32_t SleepUntilCount(int64_t count) override;
  uint32_t ReadCts(int& level) override;
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got) override;
  uint32_t Write(const uint8_t* data, size_t length, size_t& put,
                 const std::atomic<bool>& keepRunning) override;
  uint32_t Close() override;
  // From the SERIALCOMM value whose data is the open port's COM name.
  PortKind Kind() const override;
  std::string KindSource() const override;

 private:
  static constexpr size_t kReadSize = 1024;
  int ReadCtsLevel();  // 1 high, 0 low, -1 not known
  // deadline: the counter value at which an empty wait ends; -1: none.
  uint32_t Wait(uint32_t& mask, CtsEdge& edge, int64_t deadline);

  SystemClock& clock_;
  std::atomic<HANDLE> port_{INVALID_HANDLE_VALUE};
  // The device name SERIALCOMM gives the open port (the opening thread's;
  // read by the same thread).
  std::string device_;
  // The events live as long as this object: a request left pending may
  // still complete into one after the port is closed. All three are
  // manual-reset: ReadFile and WriteFile reset theirs when a request is
  // issued, and under Wine a request can signal its event a moment before
  // its result is readable, so an auto-reset event, consumed by the wait
  // that saw it, would leave the read waiting for a signal that never comes
  // again (measured: the pty test then reads nothing). The wait event is
  // reset by hand, since the watchdog may signal it while no wait runs.
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  std::atomic<HANDLE> waitEvent_{nullptr};
  HANDLE sleepTimer_ = nullptr;  // the receive thread's, made at its first sleep
  std::atomic<IoStage> lastStage_{IoStage::kIssue};
  std::atomic<uint32_t> lastSystemError_{0};
  DCB dcb_{};

  OVERLAPPED waitRequest_{};
  DWORD waitMask_ = 0;
  bool waitPending_ = false;

  OVERLAPPED readRequest_{};
  uint8_t readBuffer_[kReadSize] = {};
  bool readPending_ = false;
  std::vector<uint8_t> readLeft_;  // completed bytes the last caller had no room for

  OVERLAPPED writeRequest_{};
  std::vector<uint8_t> writeBuffer_;
};

}  // namespace orlix
