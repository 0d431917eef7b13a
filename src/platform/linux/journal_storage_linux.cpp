#include "platform/linux/journal_storage_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/paths.h"

namespace orlix {

FileJournalStorage::FileJournalStorage(std::string directory, DebugSink sink)
    : directory_(std::move(directory)), sink_(sink) {
  if (directory_.empty()) directory_ = "./";
  if (directory_.back() != '/') directory_ += '/';
}

FileJournalStorage::~FileJournalStorage() {
  Close();
  if (directoryFd_ >= 0) close(directoryFd_);
}

std::string FileJournalStorage::problem() const {
  std::lock_guard<std::mutex> hold(problemLock_);
  return problem_;
}

void FileJournalStorage::Note(std::string problem) {
  std::lock_guard<std::mutex> hold(problemLock_);
  problem_ = std::move(problem);
}

// Once: every later open, rename and removal happens in this directory,
// whatever becomes of its name.
bool FileJournalStorage::OpenDirectory() {
  if (directoryFd_ >= 0) return true;
  std::string problem;
  directoryFd_ = OpenTrustedDirectory(directory_, true, problem);
  if (directoryFd_ < 0) Note(std::move(problem));
  return directoryFd_ >= 0;
}

uint32_t FileJournalStorage::Open(const char* name) {
  Close();
  if (!OpenDirectory()) return static_cast<uint32_t>(errno != 0 ? errno : EPERM);
  std::string problem;
  fd_ = OpenTrustedFile(directoryFd_, name, O_WRONLY | O_CREAT | O_APPEND, 0644, directory_ + name,
                        problem);
  if (fd_ < 0) {
    const int error = errno;
    Note(std::move(problem));
    return static_cast<uint32_t>(error != 0 ? error : EPERM);
  }
  name_ = name;
  Note({});
  return 0;
}

int64_t FileJournalStorage::Size() {
  struct stat info {};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

bool FileJournalStorage::Write(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd_, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A full disk is said as such: the lines are lost until it has room.
      const int error = put < 0 ? errno : ENOSPC;
      // Said once per streak: the journal retries every second.
      const std::string text = directory_ + name_ + ": " + WriteFailureText(error);
      if (text != writeProblem_) {
        DebugOutput(("orlix: the journal cannot be written: " + text + "\n").c_str());
        writeProblem_ = text;
      }
      Note(text);
      return false;
    }
    data += put;
    length -= static_cast<size_t>(put);
  }
  writeProblem_.clear();
  return true;
}

void FileJournalStorage::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Both act on names in the directory opened once, and neither follows a
// link: a link planted at either name is itself removed or replaced.
void FileJournalStorage::Remove(const char* name) {
  if (OpenDirectory()) unlinkat(directoryFd_, name, 0);
}

void FileJournalStorage::Rename(const char* from, const char* to) {
  if (OpenDirectory()) renameat(directoryFd_, from, directoryFd_, to);
}

void FileJournalStorage::DebugOutput(const char* text) {
  if (sink_ == DebugSink::kStandardError) {
    std::fputs(text, stderr);
  } else if (sink_ == DebugSink::kStandardOutput) {
    // Line by line, so that a pipe or a terminal sees each line as it comes.
    std::fputs(text, stdout);
    if (std::strchr(text, '\n') != nullptr) std::fflush(stdout);
  }
}

}  // namespace orlix
