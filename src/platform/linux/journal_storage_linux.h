// The journal on Linux: "ORLIX.txt" in a directory of its own, reached from
// that directory opened once (the process's current directory is never
// changed), under the file rules of paths.h: never through a link, never in
// a directory someone else can write. The debugger output is standard
// error, when asked for.
#pragma once

#include <mutex>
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

  // Why the journal file could not be opened or written the last time
  // (path and cause), empty when it could.
  std::string problem() const;

 private:
  bool OpenDirectory();
  void Note(std::string problem);

  std::string directory_;  // with its trailing '/'
  DebugSink sink_;
  int directoryFd_ = -1;
  int fd_ = -1;
  mutable std::mutex problemLock_;
  std::string problem_;
  std::string name_ = "ORLIX.txt";  // the file open
  std::string writeProblem_;        // the streak of failed writes said last
};

}  // namespace orlix
