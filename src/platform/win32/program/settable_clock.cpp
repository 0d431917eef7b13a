// Linked into the program only: the one place that moves the machine's clock.
#include <windows.h>

#include "platform/win32/system_clock_win32.h"

namespace orlix {

// Copies each field into a Win32 SYSTEMTIME and sets the machine's clock as UTC; the result is 0
// on success or the GetLastError code.
uint32_t SettableWin32Clock::SetSystemTime(const SystemTime& utc) {
  SYSTEMTIME when;
  when.wYear = utc.wYear;
  when.wMonth = utc.wMonth;
  when.wDayOfWeek = utc.wDayOfWeek;
  when.wDay = utc.wDay;
  when.wHour = utc.wHour;
  when.wMinute = utc.wMinute;
  when.wSecond = utc.wSecond;
  when.wMilliseconds = utc.wMilliseconds;
  if (::SetSystemTime(&when)) return 0;
  return GetLastError();
}

uint32_t SettableWin32Clock::WriteAdjustment(const Adjustment& wanted) {
  if (wanted.precise) {
    using SetPrecise = BOOL(WINAPI*)(DWORD64, BOOL);
    // The function is looked up only once, because the static keeps the result; a system without
    // it gets ERROR_NOT_SUPPORTED on every call.
    static const SetPrecise precise = reinterpret_cast<SetPrecise>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetSystemTimeAdjustmentPrecise")));
    if (precise == nullptr) return ERROR_NOT_SUPPORTED;
    if (precise(wanted.adjustment, wanted.disabled ? TRUE : FALSE)) return 0;
    return GetLastError();
  }
  // The older call takes a 32-bit DWORD, so a larger value is refused rather than cut down;
  // 0x100000000, for example, would otherwise become 0.
  if (wanted.adjustment > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  if (::SetSystemTimeAdjustment(static_cast<DWORD>(wanted.adjustment),
                                wanted.disabled ? TRUE : FALSE))
    return 0;
  return GetLastError();
}

}  // namespace orlix
