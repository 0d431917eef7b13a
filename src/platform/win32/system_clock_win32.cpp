#include "platform/win32/system_clock_win32.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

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

uint64_t Win32Clock::AdjustmentFor(uint64_t increment, double ppm) {
  return AdjustmentFor(increment, increment, ppm);
}

uint64_t Win32Clock::AdjustmentFor(uint64_t found, uint64_t increment, double ppm) {
  const double adjustment = static_cast<double>(found) + static_cast<double>(increment) * ppm / 1e6;
  return adjustment <= 0.0 ? 0 : static_cast<uint64_t>(std::llround(adjustment));
}

uint32_t Win32Clock::AdjustRate(double ppm) {
  Adjustment current;
  const uint32_t error = ReadAdjustment(current);
  if (error != 0) return error;
  if (current.increment == 0) return ERROR_NOT_SUPPORTED;
  if (!haveBase_) {
    // With the flag set the system ignores the adjustment it reports.
    base_ = current.disabled ? current.increment : current.adjustment;
    haveBase_ = true;
  }
  const double limit = MaxRateAdjustmentPpm();
  Adjustment wanted = current;
  wanted.adjustment = AdjustmentFor(base_, current.increment, std::clamp(ppm, -limit, limit));
  wanted.disabled = false;
  return WriteAdjustment(wanted);
}

uint32_t Win32Clock::ReadRate(ClockRate& rate) {
  Adjustment current;
  if (const uint32_t error = ReadAdjustment(current); error != 0) return error;
  rate = ClockRate{static_cast<int64_t>(current.adjustment), current.disabled};
  return 0;
}

uint32_t Win32Clock::RestoreRate(const ClockRate& rate) {
  Adjustment current;
  if (const uint32_t error = ReadAdjustment(current); error != 0) return error;
  Adjustment wanted = current;
  // The system ignores the adjustment with the flag set; the one it
  // reports now is as good as any.
  if (!rate.systemOwned) wanted.adjustment = static_cast<uint64_t>(rate.units);
  wanted.disabled = rate.systemOwned;
  if (const uint32_t error = WriteAdjustment(wanted); error != 0) return error;
  haveBase_ = false;
  return 0;
}

uint32_t Win32Clock::PrepareRateAdjustment() {
  void* token = nullptr;
  if (!OpenProcessToken(token)) return LastError();
  uint64_t luid = 0;
  uint32_t error = 0;
  if (!LookupSystemTimePrivilege(luid)) {
    error = LastError();
  } else if (!EnablePrivilege(token, luid)) {
    error = LastError();
  } else {
    // The call succeeds for a token without the privilege too: only the
    // last error tells (ERROR_NOT_ALL_ASSIGNED).
    error = LastError();
  }
  CloseToken(token);
  return error;
}

bool Win32Clock::OpenProcessToken(void*& token) {
  HANDLE handle = nullptr;
  if (!::OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &handle))
    return false;
  token = handle;
  return true;
}

bool Win32Clock::LookupSystemTimePrivilege(uint64_t& luid) {
  LUID value{};
  if (!LookupPrivilegeValue(nullptr, SE_SYSTEMTIME_NAME, &value)) return false;
  luid = (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
  return true;
}

bool Win32Clock::EnablePrivilege(void* token, uint64_t luid) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid.LowPart = static_cast<DWORD>(luid & 0xFFFFFFFFu);
  privileges.Privileges[0].Luid.HighPart = static_cast<LONG>(luid >> 32);
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // The last error is only set on the paths that fail: cleared first, so
  // that a success reads 0 and not what an earlier call left.
  SetLastError(ERROR_SUCCESS);
  return AdjustTokenPrivileges(static_cast<HANDLE>(token), FALSE, &privileges, 0, nullptr,
                               nullptr) != FALSE;
}

uint32_t Win32Clock::LastError() {
  return GetLastError();
}

void Win32Clock::CloseToken(void* token) {
  if (token != nullptr) CloseHandle(static_cast<HANDLE>(token));
}

namespace {

using GetPrecise = BOOL(WINAPI*)(PDWORD64, PDWORD64, PBOOL);
using SetPrecise = BOOL(WINAPI*)(DWORD64, BOOL);

template <typename Call>
Call Kernel32(const char* name) {
  return reinterpret_cast<Call>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

uint32_t Win32Clock::ReadAdjustment(Adjustment& current) {
  static const GetPrecise precise = Kernel32<GetPrecise>("GetSystemTimeAdjustmentPrecise");
  static const SetPrecise setPrecise = Kernel32<SetPrecise>("SetSystemTimeAdjustmentPrecise");
  BOOL disabled = TRUE;
  if (precise != nullptr && setPrecise != nullptr) {
    DWORD64 adjustment = 0, increment = 0;
    if (!precise(&adjustment, &increment, &disabled)) return GetLastError();
    current = Adjustment{adjustment, increment, disabled != FALSE, true};
    return 0;
  }
  DWORD adjustment = 0, increment = 0;
  if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) return GetLastError();
  current = Adjustment{adjustment, increment, disabled != FALSE, false};
  return 0;
}

uint32_t Win32Clock::WriteAdjustment(const Adjustment&) {
  return ERROR_PRIVILEGE_NOT_HELD;
}

}  // namespace orlix
