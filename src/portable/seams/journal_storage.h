// Where the journal lives: the directory that holds "ORLIX.txt", the one open
// journal file, and the debugger output that receives every line as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orlix {

class JournalStorage {
 public:
  virtual ~JournalStorage() = default;

  // The journal's directory with its trailing separator.
  virtual std::string ModuleDirectory() = 0;

  // Makes the journal's directory the place that relative names resolve in,
  // and puts back what was there before. Names given to the calls below are
  // relative to the journal's directory while it is entered.
  virtual void EnterModuleDirectory() = 0;
  virtual void LeaveModuleDirectory() = 0;

  // Opens (or creates) the journal file for appending, shared for reading
  // only, positioned at its end. Returns 0 or the system's error code.
  virtual uint32_t Open(const char* name) = 0;
  virtual bool IsOpen() const = 0;
  // Size of the open file in bytes; -1 when it cannot be told.
  virtual int64_t Size() = 0;
  virtual bool Write(const char* data, size_t length) = 0;
  virtual void Close() = 0;

  // Rotation helpers; their failures are not examined.
  virtual void Remove(const char* name) = 0;
  virtual void Rename(const char* from, const char* to) = 0;

  virtual void DebugOutput(const char* text) = 0;
};

}  // namespace orlix
