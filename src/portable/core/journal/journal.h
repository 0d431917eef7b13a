// The journal: levelled, time-stamped lines to the debugger output and to
// "ORLIX.txt", rotated to "ORLIX.old.txt" at the size limit.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "seams/journal_storage.h"
#include "seams/system_clock.h"

#if defined(__GNUC__)
#define ORLIX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORLIX_PRINTF(fmt, args)
#endif

namespace orlix {

class Journal {
 public:
  static constexpr size_t kLineBufferSize = 4096;
  static constexpr const char* kJournalName = "ORLIX.txt";
  static constexpr const char* kOldJournalName = "ORLIX.old.txt";
  static constexpr const char* kProgramTag = "[ORLIX for m410]";
  static constexpr const char* kInstallationTag = "[ORLIX]";

  // traceLevel and journalMaxSize (KiB) are the settings of the same names;
  // they are read at every line, so a change takes effect at once.
  Journal(JournalStorage& storage, SystemClock& clock, const std::atomic<uint32_t>& traceLevel,
          const std::atomic<uint32_t>& journalMaxSize);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // True when a line of this level would be written. Callers that build
  // costly arguments test this first.
  bool Passes(unsigned level) const { return level <= traceLevel_.load(std::memory_order_relaxed); }

  void Trace(unsigned level, const char* format, ...) ORLIX_PRINTF(3, 4);
  void VTrace(unsigned level, const char* format, va_list args);

  // Opens the file. The lines journalled before it (the settings' refusals,
  // read before the file's place and size are known) are written first,
  // with their own times.
  bool InitJournal();
  bool OpenJournal();
  void CloseJournal();
  std::string JournalPath();

  bool FileIsOpen();

  // Sees the message part of every line that passes the level, in order,
  // under the journal lock. For tools and tests that read the journal live.
  using Tap = std::function<void(unsigned level, std::string_view message)>;
  void SetTap(Tap tap);

 private:
  void Rotate();
  void MarkFailed();
  bool RetryAfterFailure();
  bool WriteLostLinesNotice(const SystemTime& now);
  void EnterModuleDirectory();

  JournalStorage& storage_;
  SystemClock& clock_;
  const std::atomic<uint32_t>& traceLevel_;
  const std::atomic<uint32_t>& journalMaxSize_;

  std::mutex journalLock_;
  std::string moduleDirectory_;
  Tap tap_;
  static constexpr uint32_t kReopenIntervalMs = 1000;
  bool failed_ = false;  // the file failed and is reopened on a later line
  uint32_t lastReopenTick_ = 0;
  uint32_t lostLines_ = 0;  // lines that passed the level but missed the file
  // Until the first InitJournal: the lines, kept for the file (at most
  // kEarlyLinesKept; the others are counted).
  static constexpr size_t kEarlyLinesKept = 64;
  bool initialised_ = false;
  std::vector<std::string> earlyLines_;
  uint32_t earlyLinesDropped_ = 0;
  char line_[kLineBufferSize];
};

}  // namespace orlix
