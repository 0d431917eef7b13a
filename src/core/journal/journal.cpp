/*
 * Writes timestamped trace lines under one mutex. Each line that passes the trace level is
 * formatted into the fixed buffer line_, handed to an optional tap, echoed to the debug output
 * and, while the storage is open, appended to the file with CR LF. Before each file write, the
 * size is compared with the maximum in kilobytes; once it is reached, the journal is rotated,
 * closing it, replacing the old journal with the current one and reopening in the module
 * directory. A failed write closes the storage, so later lines reach the debug output only.
 */
#include "core/journal/journal.h"

#include <cstdio>
#include <cstring>

#include "platform/error_text.h"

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

void Journal::SetTap(Tap tap) {
  std::lock_guard<std::mutex> hold(journalLock_);
  tap_ = std::move(tap);
}

void Journal::Trace(unsigned level, const char* format, ...) {
  // Filtering before va_start saves the argument handling; VTrace checks again because it can be
  // called on its own.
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
  // Levels 1 and 2 carry the installation tag, and all deeper levels carry the program tag.
  const char* tag = level <= 2 ? kInstallationTag : kProgramTag;

  const size_t limit = sizeof line_ - kLineEndRoom;
  // The size limit + 1 lets snprintf fill all limit characters plus its zero; the kLineEndRoom
  // bytes after them stay free for CR LF.
  int prefix = std::snprintf(line_, limit + 1, "%4.4d.%2.2d.%2.2d\t%2.2d:%2.2d:%2.2d-%3.3d\t%s\t",
                             now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                             now.wMilliseconds, tag);
  if (prefix < 0) prefix = 0;
  // snprintf returns the length it wanted, not what it wrote, so the prefix is clamped to the
  // buffer.
  size_t length = static_cast<size_t>(prefix) < limit ? static_cast<size_t>(prefix) : limit;
  // The tap receives only the message, without the date, time and tag.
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

  if (!storage_.IsOpen()) return;
  const int64_t size = storage_.Size();
  // With a maximum of 1024, rotation happens once the file reaches 1 MiB; a negative size is taken
  // as unknown and never rotates.
  if (size >= 0 && static_cast<uint64_t>(size) / 1024 >= journalMaxSize_.load()) Rotate();
  // Rotation may fail to reopen the file, which is checked again here.
  if (!storage_.IsOpen()) return;

  // These bytes fall in the reserved room: length is at most limit, so length + 2 is still inside
  // line_.
  line_[length] = '\r';
  line_[length + 1] = '\n';
  line_[length + 2] = '\0';
  if (!storage_.Write(line_, length + 2)) {
    storage_.DebugOutput("ORLIX for m410: Write trace failed\n");
    storage_.Close();
  }
}

// Called with journalLock_ already held by VTrace. The results of Remove and Rename are not
// checked.
void Journal::Rotate() {
  storage_.Close();
  EnterModuleDirectory();
  storage_.Remove(kOldJournalName);
  storage_.Rename(kJournalName, kOldJournalName);
  OpenJournal();
  storage_.LeaveModuleDirectory();
}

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
  return result;
}

bool Journal::OpenJournal() {
  const uint32_t error = storage_.Open(kJournalName);
  if (error != 0) {
    char head[96];
    // Open errors go only to the debug output, since the journal itself cannot take them.
    std::snprintf(head, sizeof head, "ORLIX for m410: CreateFile failed errno %d - ",
                  static_cast<int>(error));
    storage_.DebugOutput(head);
    storage_.DebugOutput(ErrorText(error).c_str());
    storage_.DebugOutput("\n");
  }
  return true;
}

void Journal::CloseJournal() {
  std::lock_guard<std::mutex> hold(journalLock_);
  if (storage_.IsOpen()) storage_.Close();
}

bool Journal::FileIsOpen() {
  std::lock_guard<std::mutex> hold(journalLock_);
  return storage_.IsOpen();
}

std::string Journal::JournalPath() {
  std::lock_guard<std::mutex> hold(journalLock_);
  // The module directory is asked once and cached for every later call.
  if (moduleDirectory_.empty()) moduleDirectory_ = storage_.ModuleDirectory();
  return moduleDirectory_ + kJournalName;
}

}  // namespace orlix
