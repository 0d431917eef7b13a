/*
 * Builds each line once in a shared buffer under one lock, then sends it to the debugger output,
 * an optional tap and the file through JournalStorage. Until InitJournal, lines are kept in
 * memory, and InitJournal writes them to the file first. After a write or open failure,
 * MarkFailed, RetryAfterFailure and WriteLostLinesNotice retry the file at most once a second and
 * journal how many lines were lost. Rotate moves the file aside once its size reaches the
 * configured limit.
 */
#include "core/journal/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "seams/error_text.h"

namespace orlix {

namespace {
// Room kept at the end of the line buffer for CR, LF and the terminating zero.
constexpr size_t kLineEndRoom = 3;
}  // namespace

Journal::Journal(JournalStorage& storage, SystemClock& clock,
                 const std::atomic<uint32_t>& traceLevel,
                 const std::atomic<uint32_t>& journalMaxSize)
    : storage_(storage), clock_(clock), traceLevel_(traceLevel), journalMaxSize_(journalMaxSize) {
  line_[0] = '\0';
}

// Replaced under the lock, so a line being written never sees a half-assigned tap.
void Journal::SetTap(Tap tap) {
  std::lock_guard<std::mutex> hold(journalLock_);
  tap_ = std::move(tap);
}

// The level is tested before va_start; VTrace tests it again because it can also be called
// directly.
void Journal::Trace(unsigned level, const char* format, ...) {
  if (!Passes(level)) return;
  va_list args;
  va_start(args, format);
  VTrace(level, format, args);
  va_end(args);
}

void Journal::VTrace(unsigned level, const char* format, va_list args) {
  // The level test comes first and alone: a filtered line costs nothing else.
  if (!Passes(level)) return;

  std::lock_guard<std::mutex> hold(journalLock_);
  const SystemTime now = clock_.LocalNow();
  // Levels 0 to 2 carry the installation tag, and higher levels carry the program tag.
  const char* tag = level <= 2 ? kInstallationTag : kProgramTag;

  // With a 4096-byte buffer, the text may reach 4093 characters, leaving the last three bytes for
  // CR, LF and NUL. Each snprintf gets one byte more than the text it may write, for its NUL.
  const size_t limit = sizeof line_ - kLineEndRoom;
  int prefix = std::snprintf(line_, limit + 1, "%4.4d.%2.2d.%2.2d\t%2.2d:%2.2d:%2.2d-%3.3d\t%s\t",
                             now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                             now.wMilliseconds, tag);
  if (prefix < 0) prefix = 0;
  // snprintf returns the length it would have written, so the result is clamped to the buffer. For
  // example, a 40-character prefix followed by a 5000-character message ends at length 4093.
  size_t length = static_cast<size_t>(prefix) < limit ? static_cast<size_t>(prefix) : limit;
  // The tap sees only the part after the date and tag prefix.
  const char* message = line_ + length;
  if (length < limit) {
    int written = std::vsnprintf(line_ + length, limit - length + 1, format, args);
    if (written > 0) {
      // A message that does not fit is cut at the buffer's end.
      length += static_cast<size_t>(written) < limit - length ? static_cast<size_t>(written)
                                                              : limit - length;
    }
  }
  line_[length] = '\0';

  if (tap_) tap_(level, std::string_view(message, static_cast<size_t>(line_ + length - message)));

  storage_.DebugOutput(line_);
  storage_.DebugOutput("\n");

  // Before the first InitJournal, with no file open, up to 64 lines are kept and later ones are
  // only counted.
  if (!initialised_ && !storage_.IsOpen()) {
    if (earlyLines_.size() < kEarlyLinesKept) {
      earlyLines_.emplace_back(line_, length);
    } else {
      ++earlyLinesDropped_;
    }
    return;
  }
  // A closed file is reopened only after a failure. After CloseJournal, which clears failed_,
  // lines skip the file and are not counted as lost.
  if (!storage_.IsOpen() && !RetryAfterFailure()) return;
  const int64_t size = storage_.Size();
  // The size is compared in KiB, so a limit of 1024 rotates once the file reaches 1 MiB. A
  // negative size skips rotation.
  if (size >= 0 && static_cast<uint64_t>(size) / 1024 >= journalMaxSize_.load()) Rotate();
  if (!storage_.IsOpen()) {
    // The reopen after the rotation failed: the file is tried again later.
    MarkFailed();
    return;
  }

  // The lost-lines notice goes before the current line; if it cannot be written, the current line
  // is counted lost too.
  if (lostLines_ > 0 && !WriteLostLinesNotice(now)) return;

  line_[length] = '\r';
  line_[length + 1] = '\n';
  line_[length + 2] = '\0';
  if (!storage_.Write(line_, length + 2)) {
    storage_.DebugOutput("ORLIX for m410: Write trace failed\n");
    storage_.Close();
    MarkFailed();
  }
}

// Counting here includes the line that met the failure.
void Journal::MarkFailed() {
  // A full disk or a removed medium should not silence the file for the rest
  // of the run: the file is reopened on a later line, at most once a second,
  // and the lines missed meanwhile are counted.
  failed_ = true;
  lastReopenTick_ = clock_.TickMs();
  ++lostLines_;
}

bool Journal::RetryAfterFailure() {
  if (!failed_) return false;
  const uint32_t tick = clock_.TickMs();
  // Unsigned subtraction keeps the interval right across a tick wraparound.
  if (tick - lastReopenTick_ < kReopenIntervalMs) {
    ++lostLines_;
    return false;
  }
  lastReopenTick_ = tick;
  storage_.EnterModuleDirectory();
  const uint32_t error = storage_.Open(kJournalName);
  storage_.LeaveModuleDirectory();
  if (error != 0 || !storage_.IsOpen()) {
    ++lostLines_;
    return false;
  }
  return true;
}

// Success ends the failure streak: failed_ is cleared and the count is reset.
bool Journal::WriteLostLinesNotice(const SystemTime& now) {
  char notice[160];
  const int written = std::snprintf(
      notice, sizeof notice,
      "%4.4d.%2.2d.%2.2d\t%2.2d:%2.2d:%2.2d-%3.3d\t%s\tJournal: %u lines were not written\r\n",
      now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
      kInstallationTag, lostLines_);
  const size_t length = written < 0 ? 0 : std::min(static_cast<size_t>(written), sizeof notice - 1);
  if (!storage_.Write(notice, length)) {
    storage_.DebugOutput("ORLIX for m410: Write trace failed\n");
    storage_.Close();
    MarkFailed();
    return false;
  }
  failed_ = false;
  lostLines_ = 0;
  return true;
}

// Any earlier old file is deleted before the current one takes its name. If the reopen fails,
// VTrace sees the closed file and marks the failure.
void Journal::Rotate() {
  storage_.Close();
  EnterModuleDirectory();
  storage_.Remove(kOldJournalName);
  storage_.Rename(kJournalName, kOldJournalName);
  OpenJournal();
  storage_.LeaveModuleDirectory();
}

// The directory is asked for once and then cached for JournalPath and the notices.
void Journal::EnterModuleDirectory() {
  if (moduleDirectory_.empty()) moduleDirectory_ = storage_.ModuleDirectory();
  storage_.DebugOutput("ORLIX for m410 Module Directory: ");
  storage_.DebugOutput(moduleDirectory_.c_str());
  storage_.DebugOutput("\n");
  storage_.EnterModuleDirectory();
}

bool Journal::InitJournal() {
  std::lock_guard<std::mutex> hold(journalLock_);
  EnterModuleDirectory();
  const bool result = OpenJournal();
  storage_.LeaveModuleDirectory();
  if (!storage_.IsOpen()) {
    std::string notice = "ORLIX for m410: the journal cannot be written in " + moduleDirectory_ +
                         "; its lines go to the debugger output only\n";
    storage_.DebugOutput(notice.c_str());
  }
  if (!initialised_) {
    initialised_ = true;
    if (earlyLinesDropped_ > 0) {
      const SystemTime now = clock_.LocalNow();
      char notice[160];
      std::snprintf(notice, sizeof notice,
                    "%4.4d.%2.2d.%2.2d\t%2.2d:%2.2d:%2.2d-%3.3d\t%s\tJournal: %u earlier lines "
                    "were not kept",
                    now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                    now.wMilliseconds, kInstallationTag, earlyLinesDropped_);
      // The drop notice follows the kept lines and carries the time of InitJournal.
      earlyLines_.emplace_back(notice);
    }
    for (std::string& line : earlyLines_) {
      // Without an open file, the kept lines are discarded; they have already gone to the debugger
      // output.
      if (!storage_.IsOpen()) break;  // they went to the debugger output
      line += "\r\n";
      if (!storage_.Write(line.data(), line.size())) {
        storage_.Close();
        MarkFailed();
      }
    }
    // Memory is released because the kept lines are never used again once initialised_ is true.
    earlyLines_.clear();
    earlyLines_.shrink_to_fit();
  }
  return result;
}

// Callers learn whether the file opened from IsOpen; an open error goes only to the debugger
// output, with the system's message.
bool Journal::OpenJournal() {
  const uint32_t error = storage_.Open(kJournalName);
  if (error != 0) {
    char head[96];
    std::snprintf(head, sizeof head, "ORLIX for m410: CreateFile failed errno %d - ",
                  static_cast<int>(error));
    storage_.DebugOutput(head);
    storage_.DebugOutput(ErrorText(error).c_str());
    storage_.DebugOutput("\n");
  }
  return true;
}

// Clearing failed_ stops the once-a-second reopen until the file is opened again.
void Journal::CloseJournal() {
  std::lock_guard<std::mutex> hold(journalLock_);
  failed_ = false;
  if (storage_.IsOpen()) storage_.Close();
}

bool Journal::FileIsOpen() {
  std::lock_guard<std::mutex> hold(journalLock_);
  return storage_.IsOpen();
}

std::string Journal::JournalPath() {
  std::lock_guard<std::mutex> hold(journalLock_);
  if (moduleDirectory_.empty()) moduleDirectory_ = storage_.ModuleDirectory();
  return moduleDirectory_ + kJournalName;
}

}  // namespace orlix
