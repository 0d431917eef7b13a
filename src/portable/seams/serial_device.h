// The serial port seam: one port at a time, configured from a profile's line
// settings, with a blocking wait for port events in which a CTS change is
// time-stamped as early as the OS allows. Results are the OS's error codes
// (0 for success).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "seams/error_text.h"

namespace orlix {

namespace portevent {
inline constexpr uint32_t kRxChar = 0x0001;  // bytes received
inline constexpr uint32_t kCts = 0x0008;     // the CTS line changed
}  // namespace portevent

namespace serialerr {
// A wait that BreakWait interrupted (ERROR_IO_INCOMPLETE on Windows,
// ECANCELED on Linux).
inline const uint32_t kWaitBroken = SystemErrorNumber(SystemFailure::kWaitBroken);
}  // namespace serialerr

// A change of the CTS line: the performance-counter value at which it was
// seen and the level right after it (1 high, 0 low), read as close to the
// edge as the system allows; -1 when it can't be told. The pulse handling
// takes only the on-time edge.
struct CtsEdge {
  int64_t count = 0;
  int level = -1;
  // For an edge caught by polling the line: half the bracket between the
  // last read that saw the old level and the first that saw the new one, in
  // counter units (count is the bracket's middle). -1 for an edge the
  // system reported.
  int64_t halfBracket = -1;
};

struct LineSettings {
  int32_t speed = 0;
  uint8_t parity = 0;
  uint8_t stopBits = 0;
  int8_t dataBits = 8;
};

// What the port is, as far as the system can tell: a UART (on the
// motherboard or a card, its modem lines read from the chip) or a USB
// adapter (its modem lines reach the PC in the adapter's packets, late by a
// fraction of a millisecond and scattered).
enum class PortKind : uint8_t { kUnknown, kUart, kUsbAdapter };

// Where the last failed Read, Write or WaitEvent failed: when the request
// was issued, or when its result was fetched after the wait.
enum class IoStage { kIssue, kCompletion };

class SerialDevice {
 public:
  static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

  virtual ~SerialDevice() = default;

  // The name the port is opened by ("\\.\COM5", "/dev/ttyUSB0", ...).
  virtual std::string DevicePath(int port) = 0;
  virtual uint32_t Open(const std::string& path) = 0;
  virtual bool IsOpen() const = 0;
  // True for the error an open gets when another program holds the port
  // or the user may not use it.
  virtual bool IsAccessDenied(uint32_t error) const = 0;
  // True when the device journals a failed opening of `path` itself, once
  // per streak of failures with its cause in words (a port by its name on
  // Linux): the link's own line of each retry then goes to detail level 5.
  virtual bool ReportsOpenFailures(const std::string& /*path*/) const { return false; }

  // The open port's kind, and what told it (the driver's name: "serial8250",
  // "ftdi_sio", "\\Device\\VCP0"); kUnknown and "" when the system cannot tell
  // or no port is open.
  virtual PortKind Kind() const { return PortKind::kUnknown; }
  virtual std::string KindSource() const { return {}; }

  // The open port's handle as the journal shows it; kNoHandle when closed.
  virtual uint32_t HandleForJournal() const { return IsOpen() ? 1u : kNoHandle; }

  // Creates the events of the read and the write requests (the write's
  // first) when they do not exist yet. 0, or the system's error with
  // `which` 1 (write event) or 2 (read event). Devices without such events
  // have nothing to do.
  virtual uint32_t CreateRequestEvents(int& which) {
    which = 0;
    return 0;
  }
  // The event of the receive thread's wait for port events; 0 or the error.
  virtual uint32_t CreateWaitEvent() { return 0; }

  // Set-up, in the order the link calls them.
  virtual uint32_t SetupQueues(uint32_t inBytes, uint32_t outBytes) = 0;
  virtual uint32_t ReadLineState() = 0;
  // Applies speed, parity, stop and data bits; no flow control; DTR and RTS on.
  virtual uint32_t ApplyLineState(const LineSettings& settings) = 0;
  virtual void Purge() = 0;
  // Reads return at once with what is there, or after 10 ms with nothing;
  // writes may take writeMultiplierMs per byte plus 2000 ms.
  virtual uint32_t SetTimeouts(uint32_t writeMultiplierMs) = 0;
  virtual void SetDtr(bool on) = 0;
  // The events the next waits report. Setting 0 makes a pending wait return.
  virtual uint32_t SetEventMask(uint32_t mask) = 0;

  // Blocks until a port event. `mask` receives the events; on a CTS change
  // `edge` receives the edge, stamped and with its level.
  // A wait broken by BreakWait or by a mask change returns an error.
  virtual uint32_t WaitEvent(uint32_t& mask, CtsEdge& edge) = 0;
  // Makes a blocked WaitEvent return with an error (the watchdog's kick).
  virtual void BreakWait() = 0;

  // Catching the pulse by polling (PPSCapture 1). A device that cannot do
  // it keeps these defaults: the link then waits for the line's changes.
  //
  // WaitEvent that also returns, with 0 and an empty mask, once the
  // performance counter nears `deadline` with no event: up to a system
  // tick early (SleepUntilCount does the rest) or a millisecond late. A
  // wait broken or cleared returns as WaitEvent's does. A pending request
  // stays the device's for the next wait.
  virtual uint32_t WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t /*deadline*/) {
    return WaitEvent(mask, edge);
  }
  // Sleeps until the performance counter reaches `count` (at once when it
  // has), with the system's finest timer: 0 or the error.
  virtual uint32_t SleepUntilCount(int64_t /*count*/) {
    return SystemErrorNumber(SystemFailure::kNotSupported);
  }
  // Reads the modem status now: `level` receives CTS (1 high, 0 low).
  // 0 or the error; nothing else is done, so that the read is as short as
  // the system allows.
  virtual uint32_t ReadCts(int& level) {
    level = -1;
    return SystemErrorNumber(SystemFailure::kNotSupported);
  }

  // Reads up to `size` bytes; `got` is 0 when nothing came within ~20 ms.
  virtual uint32_t Read(uint8_t* buffer, size_t size, size_t& got) = 0;
  // Writes some of the bytes; `put` says how many. A write still pending is
  // given up when keepRunning is cleared.
  virtual uint32_t Write(const uint8_t* data, size_t length, size_t& put,
                         const std::atomic<bool>& keepRunning) = 0;
  // The step at which the last failed Read, Write or WaitEvent failed, and
  // the system's last error when a pending write was given up.
  virtual IoStage LastFailureStage() const { return IoStage::kIssue; }
  virtual uint32_t LastSystemError() const { return 0; }

  // 0, or the error of closing. The port counts as closed either way.
  virtual uint32_t Close() = 0;
};

}  // namespace orlix
