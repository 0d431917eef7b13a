#include "seams/error_text.h"

#include <cstring>

namespace orlix {

std::string ErrorText(uint32_t code) {
  char buffer[512];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return ShapeErrorText(text, code);
}

}  // namespace orlix
