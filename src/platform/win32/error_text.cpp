/*
 * Turns a system error code into text: FormatMessageA allocates the system's message,
 * ShapeErrorText builds the result from it, or from null when there is none, together with the
 * code, and LocalFree releases the buffer.
 */
#include "seams/error_text.h"

#include <windows.h>

namespace orlix {

std::string ErrorText(uint32_t code) {
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&message),
      0, nullptr);
  std::string text = ShapeErrorText(length > 0 ? message : nullptr, code);
  if (message != nullptr) LocalFree(message);
  return text;
}

}  // namespace orlix
