/*
 * Keeps the journal file in one directory on Windows: the directory given, or the program file's
 * own directory, which ModuleDirectory finds on first use. Either way the directory ends in a
 * separator, so file names are simply appended to it. Open closes any earlier file, then opens or
 * creates the named file for writing while others may still read it, and moves to its end so that
 * Write appends. EnterModuleDirectory saves the current directory for LeaveModuleDirectory to
 * restore, so the two are called as a pair.
 */
#include "platform/win32/journal_storage_win32.h"

#include <cstdlib>

namespace orlix {

Win32JournalStorage::Win32JournalStorage(std::string directory) : directory_(std::move(directory)) {
  // "C:\logs" becomes "C:\logs\"; an empty string stays empty, and ModuleDirectory fills it later.
  if (!directory_.empty() && directory_.back() != '\\' && directory_.back() != '/')
    directory_ += '\\';
}

Win32JournalStorage::~Win32JournalStorage() {
  Close();
}

std::string Win32JournalStorage::ModuleDirectory() {
  if (directory_.empty()) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    char drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], extension[_MAX_EXT];
    _splitpath(path, drive, dir, name, extension);
    directory_ = std::string(drive) + dir;
  }
  return directory_;
}

void Win32JournalStorage::EnterModuleDirectory() {
  GetCurrentDirectoryA(sizeof savedDirectory_, savedDirectory_);
  SetCurrentDirectoryA(ModuleDirectory().c_str());
}

void Win32JournalStorage::LeaveModuleDirectory() {
  SetCurrentDirectoryA(savedDirectory_);
}

uint32_t Win32JournalStorage::Open(const char* name) {
  Close();
  // By full name: should the directory not be current, the file still never
  // lands in whatever directory the process happens to be in.
  const std::string path = ModuleDirectory() + name;
  file_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  // OPEN_ALWAYS keeps an existing file's contents instead of truncating them, so new lines go
  // after the old ones.
  SetFilePointer(file_, 0, nullptr, FILE_END);
  return 0;
}

int64_t Win32JournalStorage::Size() {
  LARGE_INTEGER size;
  // -1 reports a failure, including the case where no file is open.
  if (!GetFileSizeEx(file_, &size)) return -1;
  return size.QuadPart;
}

bool Win32JournalStorage::Write(const char* data, size_t length) {
  DWORD written = 0;
  // A short write counts as a failure, just as a failed call does.
  return WriteFile(file_, data, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

void Win32JournalStorage::Close() {
  // Resetting the handle makes a second Close, or a Close before Open, do nothing.
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

void Win32JournalStorage::Remove(const char* name) {
  DeleteFileA((ModuleDirectory() + name).c_str());
}

void Win32JournalStorage::Rename(const char* from, const char* to) {
  MoveFileA((ModuleDirectory() + from).c_str(), (ModuleDirectory() + to).c_str());
}

void Win32JournalStorage::DebugOutput(const char* text) {
  OutputDebugStringA(text);
}

}  // namespace orlix
