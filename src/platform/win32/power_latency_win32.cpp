#include "platform/win32/power_latency_win32.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <mmsystem.h>

namespace orlix {

namespace {

// ProcessPowerThrottling's value and layout, as SetProcessInformation
// takes them (named here: older headers lack them).
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kThrottlingVersion = 1;
constexpr ULONG kThrottleExecutionSpeed = 0x1;
struct ThrottlingState {
  ULONG version;
  ULONG controlMask;
  ULONG stateMask;
};

// Turns execution-speed throttling off (off = true) or gives the choice back
// to the system. Systems without the call or the class have nothing to turn
// off: that is not a failure.
void SetThrottling(bool off) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessInformation")));
  if (set == nullptr) return;
  ThrottlingState state{kThrottlingVersion, off ? kThrottleExecutionSpeed : 0u, 0u};
  set(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state);
}

}  // namespace

uint32_t Win32PowerLatency::Hold(bool on) {
  if (on == held_) return 0;
  if (on) {
    if (timeBeginPeriod(1) != TIMERR_NOERROR) return ERROR_INVALID_PARAMETER;
    SetThrottling(true);
  } else {
    SetThrottling(false);
    timeEndPeriod(1);
  }
  held_ = on;
  return 0;
}

}  // namespace orlix
