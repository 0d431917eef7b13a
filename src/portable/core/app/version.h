// The program's version facts, the same on every platform.
#pragma once

#include "core/app/version_numbers.h"

namespace orlix::version {

inline constexpr const char* kProductName = "ORLIX for m410";
inline constexpr const char* kFileVersion = ORLIX_FILE_VERSION_TEXT;
inline constexpr const char* kProductVersion = ORLIX_PRODUCT_VERSION_TEXT;
inline constexpr const char* kVersionLine = ORLIX_VERSION_LINE;

}  // namespace orlix::version
