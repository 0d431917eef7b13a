// Modem lines that a program drives instead of a serial port's hardware: an
// edge is a count on an eventfd, the CTS level a flag. The wait is a poll,
// which the serial device's interrupt signal ends with EINTR as it ends
// TIOCMIWAIT. For the latency benchmark and the tests of the edge watcher.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/linux/serial_device_linux.h"

namespace orlix {

class ScriptedModemLines : public ModemLines {
 public:
  ScriptedModemLines() : edgeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ScriptedModemLines() override { close(edgeFd_); }
  ScriptedModemLines(const ScriptedModemLines&) = delete;
  ScriptedModemLines& operator=(const ScriptedModemLines&) = delete;

  // CTS moves to `high` now: the watcher's wait returns.
  void Edge(bool high) {
    cts_ = high;
    const uint64_t one = 1;
    ssize_t ignored = write(edgeFd_, &one, sizeof one);
    (void)ignored;
  }
  // The next wait fails with this errno instead (0: waits work again).
  void FailWaits(int error) {
    waitError_ = error;
    Edge(cts_.load());
  }

  int WaitForCtsChange(int) override {
    pollfd wait{edgeFd_, POLLIN, 0};
    for (;;) {
      if (poll(&wait, 1, -1) < 0) return errno;
      uint64_t count = 0;
      const bool edge = read(edgeFd_, &count, sizeof count) == sizeof count;
      if (waitError_.load() != 0) return waitError_.load();
      if (edge) return 0;
      if (errno != EAGAIN) return errno;
    }
  }
  int Get(int, int& lines) override {
    lines = cts_.load() ? TIOCM_CTS : 0;
    return 0;
  }

 private:
  int edgeFd_;
  std::atomic<bool> cts_{false};
  std::atomic<int> waitError_{0};
};

}  // namespace orlix
