#include "platform/linux/port_device.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/linux/port_map.h"
#include "seams/error_text.h"

namespace orlix {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string Parent(const std::string& dir) {
  const size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file of any known kind";
}

PortDeviceCheck Refused(int error, std::string cause) {
  PortDeviceCheck check;
  check.error = error;
  check.cause = std::move(cause);
  return check;
}

// Why `dir` or a directory above it, up to `top`, could be changed by
// someone other than root; empty when none could: each is a real directory
// of root that nobody else can write.
std::string UnsafeDirectory(const std::string& dir, const std::string& top) {
  for (std::string at = dir;; at = Parent(at)) {
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return "in " + at + ", no directory";
    if (info.st_uid != 0) return "in " + at + ", a directory not owned by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return "in " + at + ", a directory that users other than root can write";
    if (at == top || at == "/") break;
  }
  return {};
}

// Why a symbolic link in `dir` may not be followed; empty when it may: it
// lies under the device tree, in directories only root can change.
std::string LinkRefusal(const std::string& dir, const std::string& devRoot) {
  if (dir != devRoot && dir.compare(0, devRoot.size() + 1, devRoot + "/") != 0)
    return "outside " + devRoot;
  return UnsafeDirectory(dir, devRoot);
}

}  // namespace

PortDeviceCheck CheckPortDevice(const std::string& path, const PortDeviceRoots& roots) {
  if (path.empty() || path.front() != '/')
    return Refused(ENOTTY, path + " is not an absolute path");
  std::deque<std::string> rest = Components(path);
  std::string at = "/";  // resolved so far: no link in it
  int links = 0;
  struct stat info {};
  if (lstat(at.c_str(), &info) != 0) return Refused(errno, "/ cannot be examined");
  while (!rest.empty()) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      at = Parent(at);
      continue;
    }
    const std::string next = Join(at, part);
    if (lstat(next.c_str(), &info) != 0) {
      const int error = errno;
      if (error == ENOENT) return Refused(error, next + " does not exist");
      return Refused(
          error, next + " cannot be examined (" + ErrorText(static_cast<uint32_t>(error)) + ")");
    }
    if (S_ISLNK(info.st_mode)) {
      const std::string refusal = LinkRefusal(at, roots.dev);
      if (!refusal.empty())
        return Refused(ENOTTY, next + " is a symbolic link " + refusal + ": not followed");
      if (++links > kMaxLinks) return Refused(ELOOP, next + ": too many symbolic links");
      char target[PATH_MAX];
      const ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
      if (length <= 0) return Refused(errno, next + " cannot be read as a link");
      const std::string text(target, static_cast<size_t>(length));
      std::deque<std::string> parts = Components(text);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (text.front() == '/') at = "/";
      continue;
    }
    if (!rest.empty() && !S_ISDIR(info.st_mode))
      return Refused(ENOTDIR, next + " is " + KindOf(info.st_mode) + ", not a directory");
    at = next;
  }
  // The walk may have ended on "." or "..": what it stands on now.
  if (lstat(at.c_str(), &info) != 0)
    return Refused(errno,
                   at + " cannot be examined (" + ErrorText(static_cast<uint32_t>(errno)) + ")");
  if (!S_ISCHR(info.st_mode))
    return Refused(ENOTTY, at + " is " + KindOf(info.st_mode) + ", not a character device");
  // The device is opened by this path later: nobody but root may be able
  // to put another file in its place meanwhile.
  const std::string unsafe = UnsafeDirectory(Parent(at), "/");
  if (!unsafe.empty()) return Refused(ENOTTY, at + " lies " + unsafe);
  const size_t slash = at.rfind('/');
  const std::string tty = TtyWithDevice(info.st_rdev, at.substr(slash + 1), roots.sysClassTty);
  if (tty.empty()) {
    return Refused(ENOTTY, at + " is a character device (" + std::to_string(major(info.st_rdev)) +
                               ":" + std::to_string(minor(info.st_rdev)) +
                               ") but no serial port: " + roots.sysClassTty +
                               " has no tty with a device for it");
  }
  PortDeviceCheck check;
  check.ok = true;
  check.device = at;
  check.ttyName = tty;
  check.number = info.st_rdev;
  return check;
}

int PortNumberByPath(const std::string& path, const PortDeviceRoots& roots) {
  const PortDeviceCheck check = CheckPortDevice(path, roots);
  const int number =
      check.ok ? PortNumberOfDevice(check.device.substr(check.device.rfind('/') + 1)) : 0;
  return number != 0 ? number : kPortByPathNumber;
}

}  // namespace orlix
