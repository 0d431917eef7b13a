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

}  // namespace orlix
