// A journal storage in memory: files as strings, the debugger output as a
// list, and failures on demand.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "seams/journal_storage.h"

namespace orlix::sim {

// Each file name maps to its whole content. One file is open at a time, named by open_, and Write
// and Size act on that file.
class MemoryJournalStorage : public JournalStorage {
 public:
  std::map<std::string, std::string> files;
  std::string debugOutput;
  bool failOpen = false;
  bool failWrite = false;
  int enters = 0;
  int leaves = 0;

  std::string ModuleDirectory() override { return "C:\\ORLIX\\"; }
  void EnterModuleDirectory() override { ++enters; }
  void LeaveModuleDirectory() override { ++leaves; }
  uint32_t Open(const char* name) override {
    // Returns 5 without touching open_ or files, so a failed open leaves the previous file open.
    if (failOpen) return 5;
    open_ = name;
    // operator[] creates the file empty if it is absent and keeps any content it already has, so
    // later writes append to it.
    files[open_];
    return 0;
  }
  bool IsOpen() const override { return !open_.empty(); }
  int64_t Size() override { return static_cast<int64_t>(files[open_].size()); }
  bool Write(const char* data, size_t length) override {
    // A failed write appends nothing, so the file keeps its earlier content whole.
    if (failWrite) return false;
    files[open_].append(data, length);
    return true;
  }
  void Close() override { open_.clear(); }
  void Remove(const char* name) override { files.erase(name); }
  void Rename(const char* from, const char* to) override {
    auto it = files.find(from);
    // Does nothing if the source is missing or the target already exists, so a rename never
    // overwrites a file.
    if (it == files.end() || files.count(to)) return;
    files[to] = it->second;
    files.erase(from);
  }
  void DebugOutput(const char* text) override { debugOutput += text; }

 private:
  std::string open_;
};
}  // namespace orlix::sim
