#include "platform/win32/serial_device_win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/serial/port_kind.h"

namespace orlix {

Win32SerialDevice::Win32SerialDevice(SystemClock& clock) : clock_(clock) {}

Win32SerialDevice::~Win32SerialDevice() {
  Close();
  for (HANDLE event : {readEvent_, writeEvent_, waitEvent_.load(), sleepTimer_})
    if (event != nullptr) CloseHandle(event);
}

std::string Win32SerialDevice::DevicePath(int port) {
  // 15 bytes, as the ports have always been named; COM10 and up need the
  // device namespace form.
  char path[15];
  std::snprintf(path, sizeof path, port > 1 ? "\\\\.\\COM%d" : "COM%d:", port);
  return path;
}

namespace {

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each value is named by a port's device
// ("\Device\Serial0") and holds its COM name ("COM1"). Only string values
// are taken; a missing key is an empty list.
std::vector<std::pair<std::string, std::string>> SerialCommValues() {
  std::vector<std::pair<std::string, std::string>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return values;
  for (DWORD index = 0; index < 256; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[64] = {};
    DWORD dataBytes = sizeof data - sizeof(wchar_t);  // room for a terminator
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    int dataLength = static_cast<int>(dataBytes / sizeof(wchar_t));
    while (dataLength > 0 && data[dataLength - 1] == L'\0') --dataLength;
    values.emplace_back(Utf8(name, static_cast<int>(nameLength)), Utf8(data, dataLength));
  }
  RegCloseKey(key);
  return values;
}

}  // namespace

PortKind Win32SerialDevice::Kind() const {
  return IsOpen() ? PortKindOfWindowsDevice(device_) : PortKind::kUnknown;
}

std::string Win32SerialDevice::KindSource() const {
  return IsOpen() ? device_ : std::string();
}

uint32_t Win32SerialDevice::Open(const std::string& path) {
  if (IsOpen()) return ERROR_BUSY;
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return GetLastError();
  waitPending_ = false;
  readPending_ = false;
  readLeft_.clear();
  // "COM5:" and "\\.\COM5" both name COM5.
  std::string com = path;
  if (!com.empty() && com.back() == ':') com.pop_back();
  device_ = SerialCommDeviceOf(SerialCommValues(), com);
  port_ = port;
  return 0;
}

uint32_t Win32SerialDevice::HandleForJournal() const {
  // The journal has always shown the handle's low 32 bits.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(port_.load()));
}

uint32_t Win32SerialDevice::CreateRequestEvents(int& which) {
  which = 0;
  if (writeEvent_ == nullptr) writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (writeEvent_ == nullptr) {
    which = 1;
    return GetLastError();
  }
  if (readEvent_ == nullptr) readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (readEvent_ == nullptr) {
    which = 2;
    return GetLastError();
  }
  return 0;
}

uint32_t Win32SerialDevice::CreateWaitEvent() {
  if (waitEvent_.load() != nullptr) return 0;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return GetLastError();
  waitEvent_ = event;
  return 0;
}

uint32_t Win32SerialDevice::SetupQueues(uint32_t inBytes, uint32_t outBytes) {
  return SetupComm(port_, inBytes, outBytes) ? 0 : GetLastError();
}

uint32_t Win32SerialDevice::ReadLineState() {
  std::memset(&dcb_, 0, sizeof dcb_);
  dcb_.DCBlength = sizeof dcb_;
  return GetCommState(port_, &dcb_) ? 0 : GetLastError();
}

uint32_t Win32SerialDevice::ApplyLineState(const LineSettings& settings) {
  DCB dcb = dcb_;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fParity = TRUE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.BaudRate = static_cast<DWORD>(settings.speed);
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stopBits;
  dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
  SetLastError(0);
  if (!SetCommState(port_, &dcb)) {
    const DWORD error = GetLastError();
    if (error != 0) return error;
  }
  dcb_ = dcb;
  return 0;
}

void Win32SerialDevice::Purge() {
  PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

uint32_t Win32SerialDevice::SetTimeouts(uint32_t writeMultiplierMs) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 10;
  timeouts.WriteTotalTimeoutMultiplier = writeMultiplierMs;
  timeouts.WriteTotalTimeoutConstant = 2000;
  return SetCommTimeouts(port_, &timeouts) ? 0 : GetLastError();
}

void Win32SerialDevice::SetDtr(bool on) {
  EscapeCommFunction(port_, on ? SETDTR : CLRDTR);
}

uint32_t Win32SerialDevice::SetEventMask(uint32_t mask) {
  return SetCommMask(port_, mask) ? 0 : GetLastError();
}

uint32_t Win32SerialDevice::WaitEvent(uint32_t& mask, CtsEdge& edge) {
  return Wait(mask, edge, -1);
}

uint32_t Win32SerialDevice::WaitEventUntil(uint32_t& mask, CtsEdge& edge, int64_t deadline) {
  return Wait(mask, edge, deadline < 0 ? 0 : deadline);
}

namespace {
// What the timer's flag is called where the headers know it (Windows 10
// 1803 and later take it; older systems refuse it).
constexpr DWORD kHighResolutionTimer = 0x00000002;
// The system's tick without a finer timer resolution, in milliseconds.
constexpr int64_t kTickMs = 16;
}  // namespace

uint32_t Win32SerialDevice::SleepUntilCount(int64_t count) {
  const int64_t frequency = clock_.PerformanceFrequency();
  const int64_t left = count - clock_.PerformanceCounter();
  if (left <= 0 || frequency <= 0) return 0;
  if (sleepTimer_ == nullptr) {
    sleepTimer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (sleepTimer_ == nullptr) sleepTimer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (sleepTimer_ == nullptr) return GetLastError();
  }
  // Relative, in units of 100 ns, negative.
  LARGE_INTEGER due;
  due.QuadPart =
      -static_cast<LONGLONG>(static_cast<double>(left) * 1e7 / static_cast<double>(frequency));
  if (due.QuadPart == 0) return 0;
  if (!SetWaitableTimer(sleepTimer_, &due, 0, nullptr, nullptr, FALSE)) return GetLastError();
  return WaitForSingleObject(sleepTimer_, INFINITE) == WAIT_OBJECT_0 ? 0 : GetLastError();
}

uint32_t Win32SerialDevice::ReadCts(int& level) {
  level = -1;
  DWORD status = 0;
  if (!GetCommModemStatus(port_, &status)) return GetLastError();
  level = (status & MS_CTS_ON) ? 1 : 0;
  return 0;
}

uint32_t Win32SerialDevice::Wait(uint32_t& mask, CtsEdge& edge, int64_t deadline) {
  mask = 0;
  lastStage_ = IoStage::kIssue;
  // The link creates the events itself, to journal a failure in its own
  // words; a caller that did not gets them here.
  if (waitEvent_.load() == nullptr) {
    if (const uint32_t error = CreateWaitEvent()) return error;
  }
  if (!waitPending_) {
    ResetEvent(waitEvent_);
    std::memset(&waitRequest_, 0, sizeof waitRequest_);
    waitRequest_.hEvent = waitEvent_;
    waitMask_ = 0;
    if (WaitCommEvent(port_, &waitMask_, &waitRequest_)) {
      const int64_t stamp = clock_.PerformanceCounter();
      mask = waitMask_;
      if (mask & EV_CTS) {
        edge.count = stamp;
        edge.level = ReadCtsLevel();
      }
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    waitPending_ = true;
  }
  lastStage_ = IoStage::kCompletion;
  DWORD timeoutMs = INFINITE;
  if (deadline >= 0) {
    // Ends a tick early rather than late: the sleep to the window is
    // SleepUntilCount's, with the finer timer.
    const int64_t frequency = clock_.PerformanceFrequency();
    const int64_t left = deadline - clock_.PerformanceCounter();
    const int64_t ms = frequency > 0 ? left * 1000 / frequency - kTickMs : 0;
    timeoutMs = ms > 0 ? static_cast<DWORD>(std::min<int64_t>(ms, 0x7FFFFFFF)) : 0;
  }
  const DWORD waited = WaitForSingleObject(waitEvent_, timeoutMs);
  // The deadline: the request stays pending, the next wait takes it up.
  if (waited == WAIT_TIMEOUT) return 0;
  if (waited != WAIT_OBJECT_0) return GetLastError();
  // Stamp first: everything after this adds to the error of the setting.
  const int64_t stamp = clock_.PerformanceCounter();
  DWORD ignored = 0;
  if (!GetOverlappedResult(port_, &waitRequest_, &ignored, FALSE)) {
    const DWORD error = GetLastError();
    // ERROR_IO_INCOMPLETE: the watchdog woke us while the request still
    // runs; it stays ours until it completes.
    if (error != ERROR_IO_INCOMPLETE) waitPending_ = false;
    return error;
  }
  waitPending_ = false;
  mask = waitMask_;
  if (mask & EV_CTS) {
    edge.count = stamp;
    edge.level = ReadCtsLevel();
  }
  return 0;
}

int Win32SerialDevice::ReadCtsLevel() {
  // The level now tells which way the line went (a pulse narrower than the
  // wake-up shows the level it started from).
  DWORD status = 0;
  return GetCommModemStatus(port_, &status) ? ((status & MS_CTS_ON) ? 1 : 0) : -1;
}

void Win32SerialDevice::BreakWait() {
  if (HANDLE event = waitEvent_.load()) SetEvent(event);
}

uint32_t Win32SerialDevice::Read(uint8_t* buffer, size_t size, size_t& got) {
  got = 0;
  if (!readLeft_.empty()) {
    got = std::min(size, readLeft_.size());
    std::memcpy(buffer, readLeft_.data(), got);
    readLeft_.erase(readLeft_.begin(), readLeft_.begin() + static_cast<long>(got));
    return 0;
  }
  DWORD count = 0;
  lastStage_ = IoStage::kIssue;
  int which = 0;
  if (readEvent_ == nullptr) {
    if (const uint32_t error = CreateRequestEvents(which)) return error;
  }
  if (!readPending_) {
    std::memset(&readRequest_, 0, sizeof readRequest_);
    readRequest_.hEvent = readEvent_;
    if (!ReadFile(port_, readBuffer_, static_cast<DWORD>(kReadSize), nullptr, &readRequest_)) {
      const DWORD error = GetLastError();
      // Some drivers (and Wine) end a read that met its time-out empty with
      // ERROR_TIMEOUT rather than with success and 0 bytes.
      if (error == ERROR_TIMEOUT) return 0;
      if (error != ERROR_IO_PENDING) return error;
      readPending_ = true;
    }
  }
  if (readPending_) {
    // Not within 20 ms: nothing came. The read stays outstanding, into our
    // own buffer, and the next call collects it.
    if (WaitForSingleObject(readEvent_, 20) == WAIT_TIMEOUT) return 0;
  }
  if (!GetOverlappedResult(port_, &readRequest_, &count, FALSE)) {
    const DWORD error = GetLastError();
    lastStage_ = IoStage::kCompletion;
    if (error == ERROR_IO_INCOMPLETE) return 0;
    readPending_ = false;
    return error == ERROR_TIMEOUT ? 0 : error;
  }
  readPending_ = false;
  got = std::min(size, static_cast<size_t>(count));
  std::memcpy(buffer, readBuffer_, got);
  readLeft_.assign(readBuffer_ + got, readBuffer_ + count);
  return 0;
}

uint32_t Win32SerialDevice::Write(const uint8_t* data, size_t length, size_t& put,
                                  const std::atomic<bool>& keepRunning) {
  put = 0;
  int which = 0;
  if (writeEvent_ == nullptr) {
    if (const uint32_t error = CreateRequestEvents(which)) return error;
  }
  writeBuffer_.assign(data, data + length);
  std::memset(&writeRequest_, 0, sizeof writeRequest_);
  writeRequest_.hEvent = writeEvent_;
  DWORD count = 0;
  lastStage_ = IoStage::kIssue;
  if (!WriteFile(port_, writeBuffer_.data(), static_cast<DWORD>(length), nullptr, &writeRequest_)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return error;
    while (WaitForSingleObject(writeEvent_, 100) == WAIT_TIMEOUT) {
      if (!keepRunning.load()) {
        lastSystemError_ = GetLastError();
        // Given up: cancel and let it finish, so the block is free again.
        CancelIoEx(port_, &writeRequest_);
        GetOverlappedResult(port_, &writeRequest_, &count, TRUE);
        return serialerr::kWaitBroken;
      }
    }
  }
  if (!GetOverlappedResult(port_, &writeRequest_, &count, FALSE)) {
    lastStage_ = IoStage::kCompletion;
    return GetLastError();
  }
  put = count;
  return 0;
}

uint32_t Win32SerialDevice::Close() {
  HANDLE port = port_.exchange(INVALID_HANDLE_VALUE);
  if (port == INVALID_HANDLE_VALUE) return 0;
  CancelIoEx(port, nullptr);
  return CloseHandle(port) ? 0 : GetLastError();
}

}  // namespace orlix
