#include "platform/linux/journal_storage_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orlix {

namespace {

void MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

FileJournalStorage::FileJournalStorage(std::string directory, DebugSink sink)
    : directory_(std::move(directory)), sink_(sink) {
  if (directory_.empty()) directory_ = "./";
  if (directory_.back() != '/') directory_ += '/';
}

FileJournalStorage::~FileJournalStorage() {
  Close();
}

uint32_t FileJournalStorage::Open(const char* name) {
  Close();
  MakeDirectories(directory_);
  const std::string path = directory_ + name;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ < 0 ? static_cast<uint32_t>(errno) : 0;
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
    if (put <= 0) return false;
    data += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

void FileJournalStorage::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void FileJournalStorage::Remove(const char* name) {
  unlink((directory_ + name).c_str());
}

void FileJournalStorage::Rename(const char* from, const char* to) {
  rename((directory_ + from).c_str(), (directory_ + to).c_str());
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
