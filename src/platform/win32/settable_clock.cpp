// Linked into the program only: the one place that moves the machine's clock.
#include <windows.h>

#include "platform/win32/win32_clock.h"

namespace orlix {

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

}  // namespace orlix
