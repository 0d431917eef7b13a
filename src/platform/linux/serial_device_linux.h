// A serial port on Linux: termios in raw mode, and CTS edges from
// TIOCMIWAIT on a thread of their own, stamped with the monotonic clock the
// moment the ioctl returns and handed to the receive thread's wait. For
// PPSCapture 1 the receive thread also reads CTS itself (TIOCMGET) around
// the expected edge.
#pragma once

#include <termios.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/port_device.h"
#include "seams/serial_device.h"
#include "seams/system_clock.h"

namespace orlix {

// What the CTS watcher asks of a port's modem lines: the kernel's ioctls, or
// a stand-in that drives the watcher without a serial port (the latency
// benchmark). Both calls take the open port's descriptor.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  // Blocks until CTS changes: 0, or the errno (EINTR when the watch is being
  // stopped: the wait must return on the device's interrupt signal).
  virtual int WaitForCtsChange(int fd) = 0;
  // The modem lines now, as TIOCM_* bits: 0, or the errno.
  virtual int Get(int fd, int& lines) = 0;
};

class LinuxSerialDevice : public SerialDevice {
 public:
  // The clock stamps CTS edges; it must be the engine's performance counter.
  // Without modemLines the kernel's are watched.
  explicit LinuxSerialDevice(SystemClock& clock, ModemLines* modemLines = nullptr);
  ~LinuxSerialDevice() override;

  // The port by its path (PortDevice or --port) while one is set: every
  // port number then opens it; else the number's device (port_map.h).
  std::string DevicePath(int port) override;
  // A port by its path is checked first (port_device.h) and opened as the
  // device the check found.
  uint32_t Open(const std::string& path) override;
  bool ReportsOpenFailures(const std::string& path) const override;
  bool IsOpen() const override { return fd_.load() >= 0; }
  // The file descriptor stands for the handle.
  uint32_t HandleForJournal() const override {
    const int fd = fd_.load();
    return fd >= 0 ? static_cast<uint32_t>(fd) : kNoHandle;
  }
  bool IsAccessDenied(uint32_t error) const override;
  uint32_t SetupQueues(uint32_t inBytes, uint32_t outBytes) override;
  uint32_t ReadLineState() override;
  uint32_t ApplyLineState(const LineSettings& settings) override;
  void Purge() override;
  uint32_t SetTimeouts(uint32_t writeMultiplierMs) override;
  void SetDtr(bool on) override;
  uint32_t SetEventMask(uint32_t mask) override;
  uint32_t WaitEvent(uint32_t& mask, CtsEdge& edge) override;
  void BreakWait() override;
  // PPSCapture 1: the wait's poll ends at the deadline; the sleep is
  // clock_nanosleep on CLOCK_MONOTONIC to an absolute time; the status is
  // TIOCMGET (through ModemLines::Get).
  uint32_t WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) override;
  uint32_t SleepUntilCount(int64_t count) override;
  uint32_t ReadCts(int& level) override;
  uint32_t Read(uint8_t* buffer, size_t size, size_t& got) override;
  uint32_t Write(const uint8_t* data, size_t length, size_t& put,
                 const std::atomic<bool>& keepRunning) override;
  uint32_t Close() override;
  // From the driver sysfs names for the open tty (the roots' sysClassTty).
  PortKind Kind() const override;
  std::string KindSource() const override;

  // False when the port has no modem lines to watch (a pty, some adapters).
  bool WatchesCts() const { return ctsWatched_.load(); }

  // Called once per opening when CTS cannot be waited on (TIOCMGET or
  // TIOCMIWAIT failed): no pulse will come from this port. It runs on the
  // thread that found out; it must not call back into the device.
  std::function<void(const std::string& path, uint32_t error)> onCtsWaitFailed;
  // The error of the last opening's CTS wait; 0 while it works.
  uint32_t CtsWaitError() const { return ctsWaitError_.load(); }
  std::string OpenPath() const;

  // The port chosen by its path; empty: by number. Takes effect at the
  // next opening.
  void SetPortDevice(std::string path);
  std::string PortDevice() const;
  // The user chose a port in the status view: its stored name (empty for
  // none) replaces --port and the settings for the rest of the run.
  void ChoosePortDevice(std::string path);
  bool PortChosen() const { return portChosen_.load(); }
  // Where the check of a port by its path looks (tests give their own).
  void SetPortDeviceRoots(PortDeviceRoots roots);
  // One line per streak of failures to open the port by its path, with the
  // cause in words ("PortDevice ... cannot be opened: ..."); a new cause
  // starts a new streak, an opening ends it. It runs on the thread that
  // opens; it must not call back into the device.
  std::function<void(const std::string& line)> onPortDeviceProblem;

 private:
  // deadline: the counter value at which an empty wait ends; -1: none.
  uint32_t Wait(uint32_t& mask, CtsEdge& edge, int64_t deadline);
  void WatchCts();
  void CtsWaitFailed(uint32_t error);
  void Wake();
  void StopCtsWatch();
  uint32_t OpenDevice(const std::string& path, const PortDeviceCheck* checked, std::string& cause);

  // Counts the calls that use the descriptors, so that Close, which runs on
  // another thread than the receive thread, never closes one under them.
  class Use {
   public:
    explicit Use(LinuxSerialDevice& device) : device_(device) { ++device_.users_; }
    ~Use() { --device_.users_; }
    bool Refused() const { return device_.closing_.load(); }

   private:
    LinuxSerialDevice& device_;
  };

  SystemClock& clock_;
  ModemLines& modemLines_;
  std::atomic<int> fd_{-1};
  std::atomic<int> wakeFd_{-1};
  std::atomic<int> users_{0};
  std::atomic<bool> closing_{false};
  termios lineState_{};
  uint32_t writeMultiplierMs_ = 0;

  std::mutex lock_;  // guards the fields below
  uint32_t mask_ = 0;
  bool broken_ = false;
  std::deque<int64_t> edges_;
  std::deque<int> edgeLevels_;  // the CTS level after each of edges_

  std::thread ctsThread_;
  std::atomic<bool> ctsStop_{false};
  std::atomic<bool> ctsDone_{true};
  std::atomic<bool> ctsWatched_{false};
  std::atomic<uint32_t> ctsWaitError_{0};
  mutable std::mutex pathLock_;
  std::string path_;  // of the open port, for the journal
  PortKind kind_ = PortKind::kUnknown;
  std::string driver_;  // the open tty's driver, as sysfs names it
  std::string portDevice_;
  std::atomic<bool> portChosen_{false};
  PortDeviceRoots roots_;
  bool portDeviceFailing_ = false;  // the opening thread's only
  std::string portDeviceCause_;
};

}  // namespace orlix
