/*
 * Gives Linux error codes their text through GNU strerror_r and maps the portable SystemFailure
 * kinds to the errno values reported for them on Linux.
 */
#include "seams/error_text.h"

#include <cerrno>
#include <cstring>

namespace orlix {

std::string ErrorText(uint32_t code) {
  char buffer[512];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return ShapeErrorText(text, code);
}

// The switch covers each listed kind. The EINVAL after it catches a value outside the enum, such
// as one cast from a plain integer.
uint32_t SystemErrorNumber(SystemFailure failure) {
  switch (failure) {
    case SystemFailure::kNotFound:
      return ENOENT;
    case SystemFailure::kAccessDenied:
      return EACCES;
    case SystemFailure::kInvalidData:
      return EINVAL;
    case SystemFailure::kWriteFault:
      return EIO;
    case SystemFailure::kMoreData:
      return EOVERFLOW;
    case SystemFailure::kNoMoreItems:
      return ENODATA;
    case SystemFailure::kNotSupported:
      return ENOTSUP;
    case SystemFailure::kWaitBroken:
      return ECANCELED;
  }
  return EINVAL;
}

}  // namespace orlix
