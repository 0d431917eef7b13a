// What the tests need from the machine they run on: a private directory and
// the host's own journal storage and settings registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seams/journal_storage.h"
#include "seams/registry.h"

namespace orlix::test {

// A new, empty directory, with its trailing separator; removed with its
// files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // The directory's path without its trailing separator.
  std::string Directory() const { return path_.substr(0, path_.size() - 1); }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::unique_ptr<JournalStorage> MakeHostJournalStorage(const std::string& directory);

// The host's registry backend for the settings, emptied of the program's key:
// a settings file in `directory` on Linux, the registry of the private Wine
// prefix on Windows.
std::unique_ptr<Registry> MakeHostRegistry(const TempDir& directory);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::string CurrentDirectory();
#ifndef _WIN32
// The names in a directory but "." and "..", sorted (none when it cannot be
// read).
std::vector<std::string> EntryNames(const std::string& directory);
#endif
bool ChangeDirectory(const std::string& path);

// A UDP socket bound to 127.0.0.1 on a port the system picks (0 when it
// could not be made).
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  uint16_t port() const { return port_; }
  // One datagram, or "" when none comes within a generous guard time.
  std::string Receive();

 private:
  uintptr_t socket_ = 0;
  bool open_ = false;
  uint16_t port_ = 0;
};

}  // namespace orlix::test
