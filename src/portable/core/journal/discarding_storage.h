// A journal storage that keeps nothing: the lines are built and filtered as
// in the program, then dropped. For runs that have no journal of their own
// (the port listing, the replay tool, benchmarks and fuzzers).
#pragma once

#include "seams/journal_storage.h"

namespace orlix {

class DiscardingJournalStorage : public JournalStorage {
 public:
  std::string ModuleDirectory() override { return "./"; }
  void EnterModuleDirectory() override {}
  void LeaveModuleDirectory() override {}
  uint32_t Open(const char*) override { return 2; }
  bool IsOpen() const override { return false; }
  int64_t Size() override { return 0; }
  bool Write(const char*, size_t) override { return false; }
  void Close() override {}
  void Remove(const char*) override {}
  void Rename(const char*, const char*) override {}
  void DebugOutput(const char*) override {}
};

}  // namespace orlix
