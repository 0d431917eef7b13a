#include "platform/linux/registry_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "seams/error_text.h"

namespace orlix {

namespace {

// Settings files are small; anything larger is not one.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

// The system's own number; a path through something that is not a folder
// names no file either, and the settings start afresh there as well.
long FromErrno(int error) {
  if (error == ENOTDIR) return regerr::kFileNotFound;
  return error != 0 ? error : regerr::kWriteFault;
}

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

size_t FileRegistry::ProblemCount() {
  std::lock_guard<std::mutex> hold(problemsLock_);
  return problemCount_;
}

void FileRegistry::Refuse(std::string message) {
  std::lock_guard<std::mutex> hold(problemsLock_);
  problems_.assign(1, RegDocument::Problem{0, std::move(message)});
  problemCount_ = 1;
}

long FileRegistry::Unreadable(int error) {
  const long status = FromErrno(error);
  // A file that does not exist is the first start's: the defaults are
  // written there without a word. Any other failure leaves the program
  // without the settings its user gave, and no port opened: it is said.
  if (status != regerr::kFileNotFound) {
    Refuse("cannot be read (" + ErrorText(static_cast<uint32_t>(error)) +
           "); not used, the defaults are used");
  }
  return status;
}

void JournalSettingsProblems(FileRegistry& registry, Journal& journal) {
  const std::vector<RegDocument::Problem> problems = registry.Problems();
  const size_t count = registry.ProblemCount();
  const char* path = registry.path().c_str();
  for (const auto& problem : problems) {
    if (problem.line == 0) {
      journal.Trace(2, "Settings file %s: %s", path, problem.message.c_str());
    } else {
      journal.Trace(2, "Settings file %s line %d: %s; ignored, defaults kept for it", path,
                    problem.line, problem.message.c_str());
    }
  }
  if (count > problems.size()) {
    journal.Trace(2, "Settings file %s: %zu more problem lines not shown", path,
                  count - problems.size());
  }
}

long FileRegistry::Load(RegDocument& doc) {
  // A FIFO or a device at the settings path would block the start (or
  // wake a device): only a regular file is opened, and without waiting.
  {
    std::lock_guard<std::mutex> hold(problemsLock_);
    problems_.clear();
    problemCount_ = 0;
  }
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return Unreadable(errno);
  if (!S_ISREG(info.st_mode)) {
    Refuse(kNotRegular);
    return regerr::kInvalidData;
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Unreadable(errno);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Refuse(kNotRegular);
    return regerr::kInvalidData;
  }
  if (info.st_size > kMaxFileSize) {
    close(fd);
    Refuse("larger than 4 MiB; not read, the defaults are used");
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
      return Unreadable(error);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > static_cast<size_t>(kMaxFileSize)) break;
  }
  close(fd);
  doc = RegDocument::Parse(text);
  std::lock_guard<std::mutex> hold(problemsLock_);
  problems_ = doc.problems();
  problemCount_ = doc.problemCount();
  return regerr::kSuccess;
}

long FileRegistry::Store(const RegDocument& doc) {
  // A settings path that is a symbolic link is written through: the new
  // text replaces the link's target, and the link stays.
  std::string target = path_;
  struct stat info {};
  if (lstat(path_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(path_.c_str(), nullptr);
    if (resolved == nullptr) {
      Refuse("a symbolic link to a file that does not exist; not written");
      return regerr::kAccessDenied;
    }
    target = resolved;
    std::free(resolved);
  }
  const size_t slash = target.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  if (!MakeDirectories(directory)) return FromErrno(errno);

  mode_t mode = 0644;
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      Refuse(kNotRegular);
      return regerr::kAccessDenied;
    }
    mode = info.st_mode & 07777;
  }

  std::string temporary = target + ".XXXXXX";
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
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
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
