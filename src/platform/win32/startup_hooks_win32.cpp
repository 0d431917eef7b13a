/*
 * Claims the process's single-instance semaphore, reads the Windows version and processor details
 * for the journal, and shows the error message box.
 */
#include "platform/win32/startup_hooks_win32.h"

#include <windows.h>

namespace orlix {

bool AcquireSingleInstanceSemaphore(const char* name) {
  // The open succeeds only when another process already made the semaphore; its handle is closed
  // at once, since only that answer is needed.
  HANDLE existing = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
  if (existing != nullptr) {
    CloseHandle(existing);
    return false;
  }
  // Never closed: it lives exactly as long as the process.
  return CreateSemaphoreA(nullptr, 1, 1000, name) != nullptr;
}

OsVersionInfo QueryWindowsVersion() {
  OsVersionInfo info;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;  // 148 bytes, the ANSI record
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  const BOOL ok = GetVersionExA(&version);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  // On failure only the system's error code is filled in; the other fields stay as constructed.
  if (!ok) {
    info.error = GetLastError();
    return info;
  }
  SYSTEM_INFO system{};
  // The native call reports the machine's own architecture even to a 32-bit process running under
  // WOW64.
  GetNativeSystemInfo(&system);
  info.ok = true;
  info.architecture = system.wProcessorArchitecture;
  info.revision = system.wProcessorRevision;
  info.level = system.wProcessorLevel;
  info.major = version.dwMajorVersion;
  info.minor = version.dwMinorVersion;
  info.build = version.dwBuildNumber;
  info.servicePack = version.szCSDVersion;
  return info;
}

void ShowErrorBox(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "ORLIX", MB_OK | MB_ICONERROR);
}

}  // namespace orlix
