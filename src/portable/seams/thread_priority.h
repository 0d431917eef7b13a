#pragma once

#include <cstdint>

namespace orlix {

// Raises the calling thread to the highest priority the OS grants this
// process, so that a pulse is handled as close to its edge as possible.
// Returns 0, or the OS's error code.
uint32_t RaiseThreadPriority();

}  // namespace orlix
