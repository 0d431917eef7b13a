// The version block of a program file, read with the system's
// version-information functions.
#pragma once

#include <cstdint>

#include "core/ui/version_info.h"

namespace orlix {

// Fills `map` from the version block of `fileName` (the program's own file
// when null). Language 0 and code page 0 accept every translation. True when
// the map holds at least one entry.
bool LoadVersionInfo(VersionMap& map, const char* fileName, uint16_t language, uint16_t codePage);

}  // namespace orlix
