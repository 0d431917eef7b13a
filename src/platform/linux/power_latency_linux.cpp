/*
 * Holds or lets go of a CPU latency request through one descriptor, opened at most once and closed
 * only by the destructor. Open records its errno, or ENODEV when the file is not a character
 * device. Hold opens on first use and reports that same error on every later call.
 */
#include "platform/linux/power_latency_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orlix {

namespace {
// The kernel's default CPU latency request: no constraint.
constexpr int32_t kNoConstraintUs = 2000 * 1000000;
}  // namespace

LinuxPowerLatency::~LinuxPowerLatency() {
  if (fd_ >= 0) close(fd_);
}

uint32_t LinuxPowerLatency::Open() {
  if (opened_) return openError_;
  opened_ = true;
  // O_NOFOLLOW refuses a symbolic link in the last component of the path.
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    openError_ = static_cast<uint32_t>(errno);
    return openError_;
  }
  struct stat info {};
  // A file that is not a character device is closed again and reported as ENODEV.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    close(fd);
    openError_ = ENODEV;
    return openError_;
  }
  fd_ = fd;
  return 0;
}

uint32_t LinuxPowerLatency::Hold(bool on) {
  if (!opened_) Open();
  if (fd_ < 0) return openError_ != 0 ? openError_ : static_cast<uint32_t>(EBADF);
  // The kernel takes the value as 4 bytes in the machine's order.
  const int32_t value = on ? 0 : kNoConstraintUs;
  for (;;) {
    const ssize_t n = write(fd_, &value, sizeof value);
    // Only a full 4-byte write counts; a short write is reported as EIO, and EINTR is retried.
    if (n == static_cast<ssize_t>(sizeof value)) return 0;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(EIO);
  }
}

}  // namespace orlix
