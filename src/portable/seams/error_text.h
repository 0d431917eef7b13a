// Errors across the seams: a backend reports the system's own number (errno
// on Linux, GetLastError or an LSTATUS on Windows) and ErrorText gives its
// text. Where the portable code or a backend must name a failure itself, it
// asks the system for that failure's number by meaning, so that the numbers
// of one system never appear on another.
#pragma once

#include <cstdint>
#include <string>

namespace orlix {

// The system's text for an error code, for journal lines. Each call returns
// its own string, so threads never share a result buffer.
std::string ErrorText(uint32_t code);

// Shapes a system message the way ErrorText returns it: carriage returns and
// line feeds removed; a text over 512 characters cut to 502 with " [...]"
// appended; no message at all gives "Err x%x (%d)".
std::string ShapeErrorText(const char* message, uint32_t code);

// Failures the program names by meaning.
enum class SystemFailure {
  kNotFound,      // no such key, value or file
  kAccessDenied,  // not allowed, or not opened for writing
  kInvalidData,   // the stored thing is not what it should be
  kWriteFault,    // a write that did not reach the medium
  kMoreData,      // a value longer than the room given for it
  kNoMoreItems,   // asked past the last value of a key
  kNotSupported,  // a call that this system or backend does not have
  kWaitBroken,    // a wait that was broken off on purpose
};

// The system's number for a failure (never 0): the Win32 error code on
// Windows (ERROR_FILE_NOT_FOUND, ...), an errno value on Linux.
uint32_t SystemErrorNumber(SystemFailure failure);

}  // namespace orlix
