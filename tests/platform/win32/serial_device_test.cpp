#include "platform/win32/serial_device_win32.h"

#include <gtest/gtest.h>

#include "support/quiet_receive_handlers.h"

#include <cstdlib>
#include <string>

#include "core/serial/serial_link.h"
#include "platform/win32/system_clock_win32.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

TEST(Win32SerialDevice, DevicePathForms) {
  Win32Clock clock;
  Win32SerialDevice device(clock);
  EXPECT_EQ(device.DevicePath(1), "COM1:");
  EXPECT_EQ(device.DevicePath(0), "COM0:");
  EXPECT_EQ(device.DevicePath(2), "\\\\.\\COM2");
  EXPECT_EQ(device.DevicePath(12), "\\\\.\\COM12");
  EXPECT_EQ(device.DevicePath(256), "\\\\.\\COM256");
}

using NullHandlers = test::QuietReceiveHandlers;

// Two COM ports joined by a pty pair (COM5 and COM6, mapped by the test
// wrapper through Wine's port table): what one writes, the other reads.
TEST(Win32SerialDeviceWine, OpensConfiguresReadsAndWritesThroughAPty) {
  const char* a = std::getenv("ORLIX_TEST_PTY_A");
  const char* b = std::getenv("ORLIX_TEST_PTY_B");
  if (a == nullptr || b == nullptr) GTEST_SKIP() << "no pty pair (run through with-pty-pair.sh)";

  Settings settings;
  Win32Clock clock;
  test::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  std::vector<std::string> lines;
  journal.SetTap([&](unsigned, std::string_view m) { lines.emplace_back(m); });
  Win32SerialDevice receiverEnd(clock);
  Win32SerialDevice programEnd(clock);
  NullHandlers handlers;
  NoStatusWindow window;
  RealLinkThreads threads;
  SerialLink link(programEnd, journal, clock, settings, window, handlers, threads);

  // The receiver's end, configured as the link configures its own.
  ASSERT_EQ(receiverEnd.Open(receiverEnd.DevicePath(6)), 0u);
  ASSERT_EQ(receiverEnd.ReadLineState(), 0u);
  ASSERT_EQ(receiverEnd.ApplyLineState({9600, 0, 0, 8}), 0u);
  ASSERT_EQ(receiverEnd.SetTimeouts(2), 0u);

  // The program's end, opened by InitSerie; the receive thread's wait (CTS
  // in the mask) is not what this test is about, so no thread is started.
  ASSERT_EQ(programEnd.Open(programEnd.DevicePath(5)), 0u);
  // The journal shows the port's own handle, never a constant.
  EXPECT_NE(programEnd.HandleForJournal(), SerialDevice::kNoHandle);
  EXPECT_NE(programEnd.HandleForJournal(), 1u);
  int failedEvent = -1;
  EXPECT_EQ(programEnd.CreateRequestEvents(failedEvent), 0u);
  EXPECT_EQ(failedEvent, 0);
  EXPECT_EQ(programEnd.CreateWaitEvent(), 0u);
  ASSERT_EQ(programEnd.SetupQueues(1024, 1024), 0u);
  ASSERT_EQ(programEnd.ReadLineState(), 0u);
  ASSERT_EQ(programEnd.ApplyLineState({9600, 0, 0, 8}), 0u);
  programEnd.Purge();
  ASSERT_EQ(programEnd.SetTimeouts(2), 0u);

  const std::string command = "$PMTK605*31\r\n";
  link.status.keepRunning = true;
  EXPECT_TRUE(link.WriteToComm(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
  std::string got;
  uint8_t buffer[64];
  for (int i = 0; i < 100 && got.size() < command.size(); ++i) {
    size_t n = 0;
    ASSERT_EQ(receiverEnd.Read(buffer, sizeof buffer, n), 0u);
    got.append(reinterpret_cast<char*>(buffer), n);
  }
  EXPECT_EQ(got, command);

  // Receiver to program, through the event wait on received characters.
  ASSERT_EQ(programEnd.SetEventMask(EV_RXCHAR), 0u);
  const std::string sentence = "$GPZDA,201530.00,04,07,2002,00,00*60\r\n";
  size_t put = 0;
  ASSERT_EQ(receiverEnd.Write(reinterpret_cast<const uint8_t*>(sentence.data()), sentence.size(),
                              put, link.status.keepRunning),
            0u);
  EXPECT_EQ(put, sentence.size());
  uint32_t mask = 0;
  CtsEdge edge;
  // Wine sometimes ends a wait on a pty as aborted when the bytes came in
  // before it was posted (seen on a loaded machine, twice in a row once the
  // Windows tests ran beside the 32-bit builds); the bytes stay queued, so a
  // later wait must see them.
  uint32_t waitError = programEnd.WaitEvent(mask, edge);
  for (int retry = 0; retry < 5 && waitError == ERROR_OPERATION_ABORTED; ++retry)
    waitError = programEnd.WaitEvent(mask, edge);
  ASSERT_EQ(waitError, 0u);
  EXPECT_TRUE(mask & EV_RXCHAR);
  got.clear();
  for (int i = 0; i < 100 && got.size() < sentence.size(); ++i) {
    size_t n = 0;
    ASSERT_TRUE(link.ReadFromComm(buffer, sizeof buffer, n));
    got.append(reinterpret_cast<char*>(buffer), n);
  }
  EXPECT_EQ(got, sentence);

  // Nothing more: a read returns 0 bytes after its short wait.
  size_t none = 99;
  EXPECT_TRUE(link.ReadFromComm(buffer, sizeof buffer, none))
      << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(none, 0u);

  link.CloseSerie();
  EXPECT_FALSE(programEnd.IsOpen());
  EXPECT_EQ(programEnd.HandleForJournal(), SerialDevice::kNoHandle);
  EXPECT_EQ(receiverEnd.Close(), 0u);
}

TEST(Win32SerialDeviceWine, MissingPortFailsToOpen) {
  Settings settings;
  Win32Clock clock;
  test::MemoryJournalStorage storage;
  Journal journal(storage, clock, settings.TraceLevel, settings.JournalMaxSize);
  std::vector<std::string> lines;
  journal.SetTap([&](unsigned, std::string_view m) { lines.emplace_back(m); });
  Win32SerialDevice device(clock);
  NullHandlers handlers;
  NoStatusWindow window;
  RealLinkThreads threads;
  SerialLink link(device, journal, clock, settings, window, handlers, threads);
  PortProfile profile;
  profile.port = 200;
  profile.speed = 9600;
  EXPECT_EQ(link.InitSerie(profile), 2);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("InitSerie:Failed to open '\\\\.\\COM200' [cause ", 0), 0u);
}

// The SERIALCOMM key names the opened port's device: COM5 (a pty here) is
// given each device name in turn, as a driver would list it, beside other
// ports' values. The key lives only while Wine runs, as on Windows.
TEST(Win32SerialDeviceWine, TheKindFromTheSerialCommValueOfThePort) {
  if (std::getenv("ORLIX_TEST_PTY_A") == nullptr) GTEST_SKIP() << "no pty pair";
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  auto set = [key](const wchar_t* name, const wchar_t* com) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(com),
                   static_cast<DWORD>((wcslen(com) + 1) * sizeof(wchar_t)));
  };
  set(L"\\Device\\Serial0", L"COM1");
  set(L"\\Device\\Silabser0", L"COM6");
  struct Case {
    const wchar_t* device;
    PortKind kind;
    const char* source;
  };
  const Case cases[] = {
      {L"\\Device\\Serial4", PortKind::kUart, "\\Device\\Serial4"},
      {L"\\Device\\VCP0", PortKind::kUsbAdapter, "\\Device\\VCP0"},
      {L"\\Device\\USBSER000", PortKind::kUsbAdapter, "\\Device\\USBSER000"},
      {L"\\Device\\BthModem2", PortKind::kUnknown, "\\Device\\BthModem2"},
      {nullptr, PortKind::kUnknown, ""},  // COM5 not listed
  };
  Win32Clock clock;
  for (const Case& c : cases) {
    for (const wchar_t* name :
         {L"\\Device\\Serial4", L"\\Device\\VCP0", L"\\Device\\USBSER000", L"\\Device\\BthModem2"})
      RegDeleteValueW(key, name);
    if (c.device != nullptr) set(c.device, L"COM5");
    Win32SerialDevice device(clock);
    ASSERT_EQ(device.Open(device.DevicePath(5)), 0u);
    EXPECT_EQ(device.Kind(), c.kind) << c.source;
    EXPECT_EQ(device.KindSource(), c.source);
    device.Close();
    EXPECT_EQ(device.Kind(), PortKind::kUnknown);
    EXPECT_EQ(device.KindSource(), "");
  }
  for (const wchar_t* name : {L"\\Device\\Serial0", L"\\Device\\Silabser0"})
    RegDeleteValueW(key, name);
  RegCloseKey(key);
}

}  // namespace
}  // namespace orlix
