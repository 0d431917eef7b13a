// The journal on Linux: "ORLIX.txt" in a directory of its own, by absolute
// names (the process's current directory is never changed). The debugger
// output is standard error, when asked for.
#pragma once

#include <string>

#include "seams/journal_storage.h"

namespace orlix {

class FileJournalStorage : public JournalStorage {
 public:
  enum class DebugSink { kNone, kStandardError, kStandardOutput };

  FileJournalStorage(std::string directory, DebugSink sink);
  ~FileJournalStorage() override;

  std::string ModuleDirectory() override { return directory_; }
  void EnterModuleDirectory() override {}
  void LeaveModuleDirectory() override {}
  uint32_t Open(const char* name) override;
  bool IsOpen() const override { return fd_ >= 0; }
  int64_t Size() override;
  bool Write(const char* data, size_t length) override;
  void Close() override;
  void Remove(const char* name) override;
  void Rename(const char* from, const char* to) override;
  void DebugOutput(const char* text) override;

 private:
  std::string directory_;  // with its trailing '/'
  DebugSink sink_;
  int fd_ = -1;
};

}  // namespace orlix
