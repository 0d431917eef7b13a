/*
 * Gives Windows error codes their text and maps the portable SystemFailure values to Windows error
 * numbers. ErrorText has FormatMessageA allocate the system's message. It passes that message, or
 * null when the system has none, to ShapeErrorText together with the code, and then frees the
 * buffer with LocalFree.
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

// The numbers the journal lines of the Windows program have always carried.
uint32_t SystemErrorNumber(SystemFailure failure) {
  switch (failure) {
    case SystemFailure::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case SystemFailure::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case SystemFailure::kInvalidData:
      return ERROR_INVALID_DATA;
    case SystemFailure::kWriteFault:
      return ERROR_WRITE_FAULT;
    case SystemFailure::kMoreData:
      return ERROR_MORE_DATA;
    case SystemFailure::kNoMoreItems:
      return ERROR_NO_MORE_ITEMS;
    case SystemFailure::kNotSupported:
      return ERROR_NOT_SUPPORTED;
    case SystemFailure::kWaitBroken:
      return ERROR_IO_INCOMPLETE;
  }
  // A value outside the listed cases, such as one cast from an out-of-range integer, leaves the
  // switch and gets ERROR_INVALID_PARAMETER.
  return ERROR_INVALID_PARAMETER;
}

}  // namespace orlix
