#include "platform/linux/serial_device_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/serial/port_kind.h"
#include "platform/linux/port_map.h"
#include "platform/linux/tty_sysfs.h"
#include "seams/error_text.h"
#include "seams/thread_priority.h"

namespace orlix {

namespace {

// Interrupts the CTS thread's TIOCMIWAIT when the port closes. The handler
// does nothing; what matters is that the ioctl returns with EINTR.
constexpr int kInterruptSignal = SIGUSR2;
void IgnoreInterrupt(int) {}
void InstallInterruptHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = IgnoreInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the ioctl must return
    sigaction(kInterruptSignal, &action, nullptr);
  });
}

speed_t SpeedCode(int32_t speed) {
  switch (speed) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

void SetModemLines(int fd, int lines, bool on) {
  // Fails with ENOTTY on a pty; there is nothing to raise there.
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines);
}

class KernelModemLines : public ModemLines {
 public:
  int WaitForCtsChange(int fd) override {
    return ioctl(fd, TIOCMIWAIT, TIOCM_CTS) == 0 ? 0 : errno;
  }
  int Get(int fd, int& lines) override { return ioctl(fd, TIOCMGET, &lines) == 0 ? 0 : errno; }
};

KernelModemLines kernelModemLines;

}  // namespace

LinuxSerialDevice::LinuxSerialDevice(SystemClock& clock, ModemLines* modemLines)
    : clock_(clock), modemLines_(modemLines != nullptr ? *modemLines : kernelModemLines) {
  InstallInterruptHandler();
}

LinuxSerialDevice::~LinuxSerialDevice() {
  Close();
}

std::string LinuxSerialDevice::DevicePath(int port) {
  {
    std::lock_guard<std::mutex> hold(pathLock_);
    if (port != 0 && !portDevice_.empty()) return portDevice_;
  }
  std::string path = PortDevicePath(port);
  return path.empty() ? "/dev/null-port-" + std::to_string(port) : path;
}

void LinuxSerialDevice::SetPortDevice(std::string path) {
  std::lock_guard<std::mutex> hold(pathLock_);
  portDevice_ = std::move(path);
}

void LinuxSerialDevice::ChoosePortDevice(std::string path) {
  portChosen_ = true;
  SetPortDevice(std::move(path));
}

std::string LinuxSerialDevice::PortDevice() const {
  std::lock_guard<std::mutex> hold(pathLock_);
  return portDevice_;
}

void LinuxSerialDevice::SetPortDeviceRoots(PortDeviceRoots roots) {
  std::lock_guard<std::mutex> hold(pathLock_);
  roots_ = std::move(roots);
}

bool LinuxSerialDevice::ReportsOpenFailures(const std::string& path) const {
  std::lock_guard<std::mutex> hold(pathLock_);
  return !portDevice_.empty() && path == portDevice_;
}

bool LinuxSerialDevice::IsAccessDenied(uint32_t error) const {
  return error == EACCES || error == EPERM || error == EBUSY;
}

uint32_t LinuxSerialDevice::Open(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  PortDeviceRoots roots;
  bool byPath = false;
  {
    std::lock_guard<std::mutex> hold(pathLock_);
    byPath = !portDevice_.empty() && path == portDevice_;
    roots = roots_;
  }
  if (!byPath) {
    std::string unused;
    return OpenDevice(path, nullptr, unused);
  }
  // By its path: checked before anything is opened, and told once per
  // streak of failures of one cause (the link retries every few seconds).
  const PortDeviceCheck check = CheckPortDevice(path, roots);
  std::string cause = check.cause;
  const uint32_t error = check.ok ? OpenDevice(check.device, &check, cause)
                                  : static_cast<uint32_t>(check.error != 0 ? check.error : ENOTTY);
  if (error == 0) {
    portDeviceFailing_ = false;
    return 0;
  }
  if (!portDeviceFailing_ || cause != portDeviceCause_) {
    portDeviceFailing_ = true;
    portDeviceCause_ = cause;
    if (onPortDeviceProblem)
      onPortDeviceProblem("PortDevice " + path + " cannot be opened: " + cause +
                          "; the program keeps trying");
  }
  return error;
}

uint32_t LinuxSerialDevice::OpenDevice(const std::string& path, const PortDeviceCheck* checked,
                                       std::string& cause) {
  // A checked device is opened as the check found it: no link is followed
  // now, and a file swapped in since is refused before it is used.
  const int fd =
      open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (checked ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int error = errno;
    cause = path + ": " + ErrorText(static_cast<uint32_t>(error));
    return static_cast<uint32_t>(error);
  }
  if (checked != nullptr) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != checked->number) {
      close(fd);
      cause = path + " changed while it was being opened";
      return ENOTTY;
    }
  }
  // Exclusive, as a COM port is: another program holding it makes this fail.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    cause = path + ": held by another program (" + ErrorText(static_cast<uint32_t>(error)) + ")";
    return static_cast<uint32_t>(error);
  }
  ioctl(fd, TIOCEXCL);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ioctl(fd, TIOCNXCL);
    close(fd);
    cause = "no event descriptor (" + ErrorText(static_cast<uint32_t>(error)) + ")";
    return static_cast<uint32_t>(error);
  }
  fd_ = fd;
  wakeFd_ = wake;
  closing_ = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    mask_ = 0;
    broken_ = false;
    edges_.clear();
    edgeLevels_.clear();
  }
  // The port's kind, from the driver of the tty with the device's number.
  std::string driver;
  {
    std::string sysClassTty;
    {
      std::lock_guard<std::mutex> hold(pathLock_);
      sysClassTty = roots_.sysClassTty;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode)) {
      const size_t slash = path.rfind('/');
      const std::string tty = TtyWithDevice(
          info.st_rdev, slash == std::string::npos ? path : path.substr(slash + 1), sysClassTty);
      if (!tty.empty()) driver = TtyDriver(tty, sysClassTty);
    }
  }
  {
    std::lock_guard<std::mutex> hold(pathLock_);
    path_ = path;
    driver_ = driver;
    kind_ = PortKindOfLinuxDriver(driver);
  }
  ctsWaitError_ = 0;
  int lines = 0;
  const int linesError = modemLines_.Get(fd, lines);
  if (linesError == 0) {
    ctsStop_ = false;
    ctsDone_ = false;
    ctsWatched_ = true;
    ctsThread_ = std::thread([this] { WatchCts(); });
  } else {
    ctsWatched_ = false;
    CtsWaitFailed(static_cast<uint32_t>(linesError));
  }
  return 0;
}

PortKind LinuxSerialDevice::Kind() const {
  if (fd_.load() < 0) return PortKind::kUnknown;
  std::lock_guard<std::mutex> hold(pathLock_);
  return kind_;
}

std::string LinuxSerialDevice::KindSource() const {
  if (fd_.load() < 0) return {};
  std::lock_guard<std::mutex> hold(pathLock_);
  return driver_;
}

std::string LinuxSerialDevice::OpenPath() const {
  std::lock_guard<std::mutex> hold(pathLock_);
  return path_;
}

void LinuxSerialDevice::CtsWaitFailed(uint32_t error) {
  ctsWaitError_ = error;
  if (onCtsWaitFailed) onCtsWaitFailed(OpenPath(), error);
}

void LinuxSerialDevice::WatchCts() {
  // The edge is stamped here: this thread deserves the receive thread's
  // priority. When it is refused, the receive thread's journal line says so.
  RaiseThreadPriority();
  while (!ctsStop_.load()) {
    const int error = modemLines_.WaitForCtsChange(fd_);
    if (error == 0) {
      // Stamp first: everything after this adds to the error of the setting.
      const int64_t stamp = clock_.PerformanceCounter();
      // The level now tells which way the line went (a pulse narrower than
      // this wake-up shows the level it started from).
      int lines = 0;
      const int level = modemLines_.Get(fd_, lines) == 0 ? ((lines & TIOCM_CTS) ? 1 : 0) : -1;
      {
        std::lock_guard<std::mutex> hold(lock_);
        edges_.push_back(stamp);
        edgeLevels_.push_back(level);
      }
      Wake();
    } else if (error != EINTR) {
      ctsWatched_ = false;
      if (!ctsStop_.load()) CtsWaitFailed(static_cast<uint32_t>(error));
      break;
    }
  }
  ctsDone_ = true;
}

void LinuxSerialDevice::Wake() {
  const uint64_t one = 1;
  if (wakeFd_ >= 0) {
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
}

void LinuxSerialDevice::StopCtsWatch() {
  if (!ctsThread_.joinable()) return;
  ctsStop_ = true;
  // The thread may not be in the ioctl yet when a signal comes: repeat.
  while (!ctsDone_.load()) {
    pthread_kill(ctsThread_.native_handle(), kInterruptSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ctsThread_.join();
}

uint32_t LinuxSerialDevice::SetupQueues(uint32_t, uint32_t) {
  return fd_ >= 0 ? 0 : static_cast<uint32_t>(EBADF);
}

uint32_t LinuxSerialDevice::ReadLineState() {
  if (tcgetattr(fd_, &lineState_) != 0) return static_cast<uint32_t>(errno);
  return 0;
}

uint32_t LinuxSerialDevice::ApplyLineState(const LineSettings& settings) {
  termios state = lineState_;
  cfmakeraw(&state);
  const speed_t speed = SpeedCode(settings.speed);
  if (speed == B0) return EINVAL;
  cfsetispeed(&state, speed);
  cfsetospeed(&state, speed);
  state.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  state.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
    case 5:
      state.c_cflag |= CS5;
      break;
    case 6:
      state.c_cflag |= CS6;
      break;
    case 7:
      state.c_cflag |= CS7;
      break;
    default:
      state.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 1:
      state.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      state.c_cflag |= PARENB;
      break;
    case 3:
      state.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      state.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.parity != 0) state.c_iflag |= INPCK;
  // One and a half stop bits do not exist here; two is the nearest.
  if (settings.stopBits != 0) state.c_cflag |= CSTOPB;
  state.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  state.c_cc[VMIN] = 0;
  state.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &state) != 0) return static_cast<uint32_t>(errno);
  SetModemLines(fd_, TIOCM_DTR | TIOCM_RTS, true);
  return 0;
}

void LinuxSerialDevice::Purge() {
  tcflush(fd_, TCIOFLUSH);
}

uint32_t LinuxSerialDevice::SetTimeouts(uint32_t writeMultiplierMs) {
  writeMultiplierMs_ = writeMultiplierMs;
  return 0;
}

void LinuxSerialDevice::SetDtr(bool on) {
  if (fd_ >= 0) SetModemLines(fd_, TIOCM_DTR, on);
}

uint32_t LinuxSerialDevice::SetEventMask(uint32_t mask) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    mask_ = mask;
    if (mask == 0) {
      edges_.clear();
      edgeLevels_.clear();
    }
  }
  // The receive thread sets its mask as it starts, perhaps while the port
  // closes: the wake descriptor must not be closed (and its number reused)
  // under the write.
  Use use(*this);
  if (!use.Refused()) Wake();
  return 0;
}

void LinuxSerialDevice::BreakWait() {
  // The watchdog calls this from its own thread, perhaps while the port
  // closes: the wake descriptor must not be closed (and its number reused)
  // under the write.
  Use use(*this);
  if (use.Refused()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    broken_ = true;
  }
  Wake();
}

uint32_t LinuxSerialDevice::WaitEvent(uint32_t& mask, CtsEdge& edge) {
  return Wait(mask, edge, -1);
}

uint32_t LinuxSerialDevice::WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) {
  return Wait(mask, edge, deadline < 0 ? 0 : deadline);
}

namespace {
// A span of the counter as a timespec (the counter's rate: `frequency`).
timespec SpanOf(int64_t count, int64_t frequency) {
  if (count < 0) count = 0;
  const int64_t ns =
      frequency == 1000000000
          ? count
          : static_cast<int64_t>(static_cast<double>(count) * 1e9 / static_cast<double>(frequency));
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
}  // namespace

uint32_t LinuxSerialDevice::SleepUntilCount(int64_t count) {
  const int64_t left = count - clock_.PerformanceCounter();
  if (left <= 0) return 0;
  // The counter is the engine's; the sleep is to an absolute time of the
  // monotonic clock, so that a signal that ends it early loses nothing.
  const timespec span = SpanOf(left, clock_.PerformanceFrequency());
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += span.tv_sec;
  until.tv_nsec += span.tv_nsec;
  if (until.tv_nsec >= 1000000000) {
    until.tv_nsec -= 1000000000;
    ++until.tv_sec;
  }
  for (;;) {
    const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (error == 0) return 0;
    if (error != EINTR) return static_cast<uint32_t>(error);
  }
}

uint32_t LinuxSerialDevice::ReadCts(int& level) {
  level = -1;
  Use use(*this);
  if (use.Refused()) return EBADF;
  int lines = 0;
  const int error = modemLines_.Get(fd_.load(), lines);
  if (error != 0) return static_cast<uint32_t>(error);
  level = (lines & TIOCM_CTS) ? 1 : 0;
  return 0;
}

uint32_t LinuxSerialDevice::Wait(uint32_t& mask, CtsEdge& edge, int64_t deadline) {
  mask = 0;
  Use use(*this);
  for (;;) {
    if (use.Refused()) return 0;  // closing: the wait completes empty
    uint32_t wanted;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (broken_) {
        broken_ = false;
        return serialerr::kWaitBroken;
      }
      wanted = mask_;
      if (wanted == 0) return 0;  // the mask was cleared: the wait completes empty
      if ((wanted & portevent::kCts) && !edges_.empty()) {
        edge.count = edges_.front();
        edges_.pop_front();
        edge.level = edgeLevels_.empty() ? -1 : edgeLevels_.front();
        if (!edgeLevels_.empty()) edgeLevels_.pop_front();
        mask |= portevent::kCts;
      }
    }
    pollfd fds[2] = {{fd_, static_cast<short>((wanted & portevent::kRxChar) ? POLLIN : 0), 0},
                     {wakeFd_, POLLIN, 0}};
    int ready = 0;
    if (mask != 0) {
      ready = poll(fds, 2, 0);
    } else if (deadline < 0) {
      ready = poll(fds, 2, -1);
    } else {
      const int64_t left = deadline - clock_.PerformanceCounter();
      if (left <= 0) return 0;  // the deadline: the wait completes empty
      const timespec span = SpanOf(left, clock_.PerformanceFrequency());
      ready = ppoll(fds, 2, &span, nullptr);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      return static_cast<uint32_t>(errno);
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      ssize_t ignored = read(wakeFd_, &count, sizeof count);
      (void)ignored;
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return EIO;
    if (fds[0].revents & POLLIN) mask |= portevent::kRxChar;
    // A hang-up with nothing left to read: the device went away.
    if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) return EIO;
    if (mask != 0) return 0;
  }
}

uint32_t LinuxSerialDevice::Read(uint8_t* buffer, size_t size, size_t& got) {
  got = 0;
  Use use(*this);
  if (use.Refused()) return EBADF;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t n = read(fd_, buffer, size);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return static_cast<uint32_t>(errno);
    // Nothing yet: give the line 10 ms, as the port's read time-out does.
    pollfd fd = {fd_, POLLIN, 0};
    if (poll(&fd, 1, 10) <= 0) return 0;
  }
  return 0;
}

uint32_t LinuxSerialDevice::Write(const uint8_t* data, size_t length, size_t& put,
                                  const std::atomic<bool>& keepRunning) {
  put = 0;
  Use use(*this);
  if (use.Refused()) return EBADF;
  const int64_t limitMs = 2000 + int64_t{writeMultiplierMs_} * static_cast<int64_t>(length);
  int64_t waitedMs = 0;
  for (;;) {
    const ssize_t n = write(fd_, data, length);
    if (n >= 0) {
      put = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return static_cast<uint32_t>(errno);
    pollfd fd = {fd_, POLLOUT, 0};
    poll(&fd, 1, 100);
    waitedMs += 100;
    if (!keepRunning.load()) return serialerr::kWaitBroken;
    if (waitedMs > limitMs) return ETIMEDOUT;
  }
}

uint32_t LinuxSerialDevice::Close() {
  if (fd_.load() < 0) return 0;
  closing_ = true;
  Wake();
  StopCtsWatch();
  while (users_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // TIOCEXCL outlives the descriptor while another process keeps the tty
  // open: without this, every later opening by a user without
  // CAP_SYS_ADMIN (the service's) fails with EBUSY.
  ioctl(fd_.load(), TIOCNXCL);
  const int result = close(fd_.load());
  const int error = errno;
  fd_ = -1;
  close(wakeFd_.load());
  wakeFd_ = -1;
  return result == 0 ? 0 : static_cast<uint32_t>(error);
}

}  // namespace orlix
