// The Windows pieces of the start-up: one instance at a time, the operating
// system's version for the journal, and the error message box.
#pragma once

#include <string>

#include "core/app/startup.h"

namespace orlix {

inline constexpr const char* kSingleInstanceName = "VelmorClockInternalSemaphore";

// Claims the named semaphore: false when another instance made it already,
// or when it cannot be made. The handle is kept open for the life of the
// process, so the system releases it when the process ends.
bool AcquireSingleInstanceSemaphore(const char* name = kSingleInstanceName);

OsVersionInfo QueryWindowsVersion();

// A message box with no owner, the error icon and the caption "ORLIX".
void ShowErrorBox(const std::string& text);

}  // namespace orlix
