#include "platform/linux/metrics_file_writer_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // The temporary's name ends in ".xxxxxxxx", not in .prom: the textfile
  // collectors skip it.
  std::string stage;
  const int error = ReplaceFileAt(dir.fd, name, text, exists ? &info : nullptr, 0644, stage);
  if (error != 0) return Failed(error, stage + WriteFailureText(error));
  return {};
}

}  // namespace orlix
