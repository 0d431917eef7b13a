// The journal on Windows: "ORLIX.txt" in the program's directory, opened by
// relative name while that directory is current; the debugger output is
// OutputDebugStringA.
#pragma once

#include <windows.h>

#include <string>

#include "seams/journal_storage.h"

namespace orlix {

class Win32JournalStorage : public JournalStorage {
 public:
  // An empty directory means the directory of the program file.
  explicit Win32JournalStorage(std::string directory = {});
  ~Win32JournalStorage() override;

  std::string ModuleDirectory() override;
  void EnterModuleDirectory() override;
  void LeaveModuleDirectory() override;
  uint32_t Open(const char* name) override;
  bool IsOpen() const override { return file_ != INVALID_HANDLE_VALUE; }
  int64_t Size() override;
  bool Write(const char* data, size_t length) override;
  void Close() override;
  void Remove(const char* name) override;
  void Rename(const char* from, const char* to) override;
  void DebugOutput(const char* text) override;

 private:
  std::string directory_;
  char savedDirectory_[MAX_PATH] = {};
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace orlix
