/*
 * Implements the Linux start-up hooks and the helpers they use. AcquireSingleInstance takes an
 * exclusive flock on the lock file and keeps the descriptor until the destructor. It records
 * either a lock problem or that another instance holds the lock, and ShowError then reports that
 * problem in place of the caller's text. QueryOsVersion fills the version record from uname
 * through ArchitectureCode and ParseKernelRelease. The remaining hooks forward to the front end's
 * callbacks when they are set.
 */
#include "platform/linux/startup_hooks_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/paths.h"
#include "seams/error_text.h"

namespace orlix {

LinuxStartupHooks::~LinuxStartupHooks() {
  // Closing the descriptor releases the flock, so the lock lasts as long as this object or the
  // process.
  if (lockFd_ >= 0) close(lockFd_);
}

void LinuxStartupHooks::WriteStandardError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
}

uint32_t LinuxStartupHooks::InstanceHandle() {
  return static_cast<uint32_t>(getpid());
}

uint32_t ArchitectureCode(const std::string& machine) {
  if (machine == "x86_64") return 9;
  // "arm64" is tested before the "arm" prefix below so that it gives 12, not 5; "aarch64" does not
  // start with "arm".
  if (machine == "aarch64" || machine == "arm64") return 12;
  if (machine.rfind("arm", 0) == 0) return 5;
  // Matches names like i386 to i686: four characters, an 'i', any character, then "86"; "i686"
  // gives 0.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return 0;
  return 0xffff;  // unknown, as Windows says it
}

void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor,
                        uint32_t& build) {
  unsigned a = 0, b = 0, c = 0;
  // sscanf stops at the first character that does not fit the pattern, so "5.15" leaves build at
  // 0. Any field it never reaches keeps its zero.
  std::sscanf(release.c_str(), "%u.%u.%u", &a, &b, &c);
  major = a;
  minor = b;
  build = c;
}

OsVersionInfo LinuxStartupHooks::QueryOsVersion() {
  OsVersionInfo info;
  struct utsname names {};
  if (uname(&names) != 0) {
    info.error = static_cast<uint32_t>(errno);
    return info;
  }
  info.ok = true;
  info.architecture = ArchitectureCode(names.machine);
  ParseKernelRelease(names.release, info.major, info.minor, info.build);
  info.servicePack = std::string(names.sysname) + " " + names.release;
  return info;
}

bool LinuxStartupHooks::AcquireSingleInstance() {
  if (lockPath_.empty()) {
    lockProblem_ = noLockBecause_.empty() ? "no place for the lock file" : noLockBecause_;
    return false;
  }
  // Under the file rules of paths.h: the lock's directory opened once, the
  // lock never through a link nor in a directory someone else can write.
  const size_t slash = lockPath_.rfind('/');
  // Splits at the last slash: "x.lock" gives "." and "x.lock", "/x.lock" gives "/" and "x.lock",
  // "/run/orlix/x.lock" gives "/run/orlix" and "x.lock".
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : lockPath_.substr(0, slash));
  const std::string name = slash == std::string::npos ? lockPath_ : lockPath_.substr(slash + 1);
  std::string problem;
  const int dir = OpenTrustedDirectory(directory, true, problem);
  if (dir < 0) {
    lockProblem_ = "cannot create the lock file " + lockPath_ + ": its directory " + problem;
    return false;
  }
  const int fd = OpenTrustedFile(dir, name, O_RDWR | O_CREAT, 0644, lockPath_, problem);
  close(dir);
  if (fd < 0) {
    lockProblem_ = "cannot create the lock file " + problem;
    return false;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only that case
  // marks another instance and leaves lockProblem_ empty.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      lockProblem_ = "cannot lock " + lockPath_ + ": " + ErrorText(errno);
    else
      anotherInstance_ = true;
    close(fd);
    return false;
  }
  // The process ID, for whoever wonders which instance holds it.
  if (ftruncate(fd, 0) == 0) {
    char pid[24];
    const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (write(fd, pid, static_cast<size_t>(length)) < 0) {
      // Only informative.
    }
  }
  lockFd_ = fd;
  return true;
}

void LinuxStartupHooks::ShowError(const std::string& text) {
  // A lock that could not be made is not another instance: say which.
  if (!lockProblem_.empty())
    std::fprintf(stderr, "orlix: %s; the single-instance check failed\n", lockProblem_.c_str());
  else
    std::fprintf(stderr, "orlix: %s\n", text.c_str());
}

void LinuxStartupHooks::RunControlWindow(bool noGui) {
  if (controlWindow) controlWindow(noGui);
}

void LinuxStartupHooks::EndControlWindow() {
  if (endControlWindow) endControlWindow();
}

void NotifyServiceManager(const char* state) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (socketPath == nullptr || (socketPath[0] != '/' && socketPath[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socketPath);
  // The name must fit sun_path. The address length passed to sendto counts only the name's bytes,
  // with no terminator, as an abstract name needs.
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the result is ignored, so the
  // notification is best effort.
  sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

}  // namespace orlix
