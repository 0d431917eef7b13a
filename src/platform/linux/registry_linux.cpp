#include "platform/linux/registry_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/paths.h"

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
  std::vector<RegDocument::Problem> problems = problems_;
  if (!writeProblem_.empty()) problems.push_back(RegDocument::Problem{0, writeProblem_});
  return problems;
}

size_t FileRegistry::ProblemCount() {
  std::lock_guard<std::mutex> hold(problemsLock_);
  return problemCount_ + (writeProblem_.empty() ? 0 : 1);
}

std::string FileRegistry::WriteProblem() {
  std::lock_guard<std::mutex> hold(problemsLock_);
  return writeProblem_;
}

void FileRegistry::RefuseWrite(std::string message) {
  std::lock_guard<std::mutex> hold(problemsLock_);
  writeProblem_ = std::move(message);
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
    Refuse("cannot be read (" + ErrorText(static_cast<uint32_t>(error)) + "); " + NotUsed());
  }
  return status;
}

std::string FileRegistry::NotUsed() const {
  // At a start the defaults stand in for a file that cannot be read; while
  // running (a re-reading), the settings in use stay.
  return readOnce_.load() ? "not used, the settings in use are kept"
                          : "not used, the defaults are used";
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
  // Nor is it read through a link: whoever can plant one in the settings'
  // directory would choose what a root run reads.
  struct stat info {};
  if (lstat(path_.c_str(), &info) != 0) return Unreadable(errno);
  if (S_ISLNK(info.st_mode)) {
    Refuse("a symbolic link; not followed (neither read nor written); " + NotUsed());
    return regerr::kInvalidData;
  }
  const std::string notRegular = std::string(kNotRegularFile) + "; " + NotUsed();
  if (!S_ISREG(info.st_mode)) {
    Refuse(notRegular);
    return regerr::kInvalidData;
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return Unreadable(errno);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    Refuse(notRegular);
    return regerr::kInvalidData;
  }
  if (info.st_size > kMaxFileSize) {
    close(fd);
    Refuse("larger than 4 MiB; " + NotUsed());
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
  readOnce_ = true;
  doc = RegDocument::Parse(text);
  std::lock_guard<std::mutex> hold(problemsLock_);
  problems_ = doc.problems();
  problemCount_ = doc.problemCount();
  return regerr::kSuccess;
}

long FileRegistry::Store(const RegDocument& doc) {
  // The file is reached from its directory opened once, under the rules of
  // paths.h: a link at its name is refused (never written through: root's
  // run would otherwise replace whatever file the link names), and so is a
  // directory that someone else can write.
  const size_t slash = path_.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (!MakeDirectories(directory)) {
    const int error = errno;
    RefuseWrite("its directory cannot be made: " + WriteFailureText(error) + "; not written");
    return FromErrno(error);
  }
  std::string problem;
  const int dir = OpenTrustedDirectory(directory, false, problem);
  if (dir < 0) {
    const int error = errno;
    RefuseWrite("its directory " + problem + "; not written");
    return error == EPERM ? regerr::kAccessDenied : FromErrno(error);
  }
  struct stat info {};
  const bool exists = fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    close(dir);
    RefuseWrite("a symbolic link; not followed, not written");
    return regerr::kAccessDenied;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    close(dir);
    RefuseWrite(kNotRegular);
    return regerr::kAccessDenied;
  }
  // The rewritten file keeps the owner, group and mode of the one it
  // replaces (a root run must not leave the service's file root's).
  std::string stage;
  const int error =
      ReplaceFileAt(dir, name, doc.Serialize(), exists ? &info : nullptr, 0644, stage);
  close(dir);
  if (error != 0) {
    RefuseWrite((stage.empty() ? "cannot be written: " : stage) + WriteFailureText(error) +
                "; not written");
    return FromErrno(error);
  }
  {
    std::lock_guard<std::mutex> hold(problemsLock_);
    writeProblem_.clear();
  }
  return regerr::kSuccess;
}

}  // namespace orlix
