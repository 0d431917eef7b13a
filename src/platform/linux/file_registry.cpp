/*
 * Loads and stores the settings document as one text file. Load reads the whole file, up to 4 MiB,
 * parses it and keeps the parse problems under a lock for Problems. Store writes the serialized
 * document to a temporary file beside the target, syncs it and renames it over the old file, so a
 * reader sees either the whole old file or the whole new one. Both report failures as regerr codes
 * through FromErrno.
 */
#include "platform/linux/file_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orlix {

namespace {

// Settings files are small; anything larger is not one.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

// A missing file or a missing directory in the path counts as not found, and permission or
// read-only errors count as access denied. Anything else becomes a write fault, even when reading.
long FromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return regerr::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return regerr::kAccessDenied;
    default:
      return regerr::kWriteFault;
  }
}

// Creates the parent chain first by recursion: for example, a/b/c makes a, then a/b, then a/b/c.
// An existing non-directory on the way fails, and EEXIST from a concurrent creator counts as
// success.
bool MakeDirectories(const std::string& directory) {
  if (directory.empty()) return true;
  struct stat info {};
  if (stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(directory.substr(0, slash)))
    return false;
  return mkdir(directory.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

std::vector<RegDocument::Problem> FileRegistry::Problems() {
  std::lock_guard<std::mutex> hold(problemsLock_);
  return problems_;
}

long FileRegistry::Load(RegDocument& doc) {
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  struct stat info {};
  // A directory, device or FIFO is refused as invalid data, and so is any file over 4 MiB.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
    close(fd);
    return regerr::kInvalidData;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      return FromErrno(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // The size is checked again while reading because the file can grow after fstat. The loop then
    // stops and parses what it has read.
    if (text.size() > static_cast<size_t>(kMaxFileSize)) break;
  }
  close(fd);
  doc = RegDocument::Parse(text);
  std::lock_guard<std::mutex> hold(problemsLock_);
  problems_ = doc.problems();
  return regerr::kSuccess;
}

long FileRegistry::Store(const RegDocument& doc) {
  const size_t slash = path_.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : path_.substr(0, slash);
  if (!MakeDirectories(directory)) return FromErrno(errno);

  mode_t mode = 0644;
  struct stat info {};
  // A file that is being replaced keeps its permission bits; a new file gets 0644.
  if (stat(path_.c_str(), &info) == 0) mode = info.st_mode & 07777;

  std::string temporary = path_ + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return FromErrno(errno);
  const std::string text = doc.Serialize();
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  // mkstemp creates the temporary file with mode 0600, so fchmod gives it the mode chosen above
  // before the rename makes it visible under the real name.
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return FromErrno(error);
  }
  // Make the rename itself durable.
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return regerr::kSuccess;
}

}  // namespace orlix
