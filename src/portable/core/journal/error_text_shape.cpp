/*
 * Turns a system error message into a single journal line, with line breaks removed and overlong
 * text cut. When there is no message, the code is shown in hex and decimal instead.
 */
#include <cstdio>

#include "seams/error_text.h"

namespace orlix {

std::string ShapeErrorText(const char* message, uint32_t code) {
  if (message == nullptr || *message == '\0') {
    char buffer[32];
    // For example, code 5 gives "Err x5 (5)".
    std::snprintf(buffer, sizeof buffer, "Err x%x (%d)", code, static_cast<int>(code));
    return buffer;
  }
  std::string text;
  for (const char* p = message; *p != '\0'; ++p) {
    if (*p != '\r' && *p != '\n') text.push_back(*p);
  }
  // Text over 512 characters is cut to 502 and " [...]" is appended, 508 characters in all.
  if (text.size() > 512) {
    text.resize(502);
    text += " [...]";
  }
  return text;
}

}  // namespace orlix
