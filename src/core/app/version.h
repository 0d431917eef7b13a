// The program's version facts, the same on every platform.
#pragma once

namespace orlix::version {

inline constexpr const char* kProductName = "ORLIX for m410";
inline constexpr const char* kFileVersion = "1.7.6.88";
inline constexpr const char* kProductVersion = "1.7.0.6";
inline constexpr const char* kVersionLine = "ORLIX for m410 - Version 1.7.6";

}  // namespace orlix::version
