#include "platform/win32/win32_clock.h"

#include <windows.h>

namespace orlix {

namespace {

SYSTEMTIME ToNative(const SystemTime& t) {
  SYSTEMTIME s;
  s.wYear = t.wYear;
  s.wMonth = t.wMonth;
  s.wDayOfWeek = t.wDayOfWeek;
  s.wDay = t.wDay;
  s.wHour = t.wHour;
  s.wMinute = t.wMinute;
  s.wSecond = t.wSecond;
  s.wMilliseconds = t.wMilliseconds;
  return s;
}

SystemTime FromNative(const SYSTEMTIME& s) {
  SystemTime t;
  t.wYear = s.wYear;
  t.wMonth = s.wMonth;
  t.wDayOfWeek = s.wDayOfWeek;
  t.wDay = s.wDay;
  t.wHour = s.wHour;
  t.wMinute = s.wMinute;
  t.wSecond = s.wSecond;
  t.wMilliseconds = s.wMilliseconds;
  return t;
}

}  // namespace

// timeGetTime runs on the same millisecond base as GetTickCount; the winmm
// import is not worth its DLL here.
uint32_t Win32Clock::TickMs() {
  return static_cast<uint32_t>(GetTickCount64());
}

int64_t Win32Clock::PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t Win32Clock::SuspendedMicroseconds() {
  // The tick count runs on while the PC sleeps; the unbiased interrupt time
  // does not. Their difference grows by the length of each sleep (and
  // wanders by a tick, which the pulse handling does not take for a sleep).
  ULONGLONG unbiased = 0;
  if (!QueryUnbiasedInterruptTime(&unbiased)) return 0;
  return static_cast<int64_t>(GetTickCount64()) * 1000 - static_cast<int64_t>(unbiased / 10);
}

int64_t Win32Clock::PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

int64_t Win32Clock::RealTimeNs() {
  // 100 ns units since 1601; the precise call exists from Windows 8 on and
  // the program still starts on older systems, so it is looked up.
  using PreciseCall = VOID(WINAPI*)(LPFILETIME);
  static const PreciseCall precise = reinterpret_cast<PreciseCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME now;
  if (precise != nullptr) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  return (ticks - kTicksFrom1601To1970) * 100;
}

SystemTime Win32Clock::LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FromNative(now);
}

bool Win32Clock::UtcToLocal(const SystemTime& utc, SystemTime& local) {
  const SYSTEMTIME in = ToNative(utc);
  SYSTEMTIME out;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &in, &out)) return false;
  local = FromNative(out);
  return true;
}

uint32_t Win32Clock::SetSystemTime(const SystemTime&) {
  return ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace orlix
