#include "platform/linux/metrics_file_writer_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/linux/paths.h"

namespace orlix {

namespace {

MetricsWriteResult Failed(int error, const std::string& detail = {}) {
  return {static_cast<uint32_t>(error != 0 ? error : EIO), detail};
}

// Closes a descriptor at the end of its scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

MetricsWriteResult LinuxMetricsFileWriter::Replace(const std::string& path,
                                                   const std::string& text) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size())
    return Failed(EINVAL, "not the path of a file");
  const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);

  std::string problem;
  const Descriptor dir(OpenTrustedDirectory(directory, false, problem));
  if (dir.fd < 0) return Failed(errno, "its directory " + problem);

  struct stat info {};
  const bool exists = fstatat(dir.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(info.st_mode)) return Failed(ELOOP, "a symbolic link; not followed");
  if (exists && !S_ISREG(info.st_mode)) return Failed(EINVAL, "not a regular file");
  // The new file keeps the owner, group and mode of the one it replaces.
  const mode_t mode = exists ? (info.st_mode & 07777) : 0644;

  // A fresh name that nothing can be waiting at (O_EXCL never follows a
  // link), and that the textfile collectors skip: it does not end in .prom.
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    temporary = name + suffix;
    fd = openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    return Failed(error, "its temporary file cannot be made: " + WriteFailureText(error));
  }

  int error = 0;
  std::string failed;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (error == 0 && exists && (info.st_uid != geteuid() || info.st_gid != getegid()) &&
      fchown(fd, info.st_uid, info.st_gid) != 0) {
    error = errno;
    failed = "its owner and group cannot be kept: ";
  }
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(dir.fd, temporary.c_str(), 0);
    return Failed(error, failed + WriteFailureText(error));
  }
  // The rename itself made durable.
  fsync(dir.fd);
  return {};
}

}  // namespace orlix
