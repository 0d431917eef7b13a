/*
 * Tests how a serial port is classed as a UART, a USB adapter or unknown. The class comes either
 * from its Linux driver name or from its Windows device name. The tests also cover finding the
 * SERIALCOMM device behind an opened port name, and the class's text label and starting PPS
 * offset. Each test is a table of cases, and a failing check prints its input.
 */
#include "core/serial/port_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/serial/port_latency.h"

namespace orlix {
namespace {

// Linux driver names must match exactly: case, a trailing space or an extra suffix each make the
// result unknown.
TEST(PortKind, FromTheLinuxDriver) {
  struct Case {
    const char* driver;
    PortKind kind;
  };
  const Case cases[] = {
      {"serial8250", PortKind::kUart},     {"serial", PortKind::kUart},
      {"ftdi_sio", PortKind::kUsbAdapter}, {"cp210x", PortKind::kUsbAdapter},
      {"ch341", PortKind::kUsbAdapter},    {"pl2303", PortKind::kUsbAdapter},
      {"cdc_acm", PortKind::kUsbAdapter},  {"", PortKind::kUnknown},
      {"Serial8250", PortKind::kUnknown},  {"ftdi_sio ", PortKind::kUnknown},
      {"pty", PortKind::kUnknown},         {"usb-storage", PortKind::kUnknown},
      {"serial8250x", PortKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(PortKindOfLinuxDriver(c.driver), c.kind) << c.driver;
}

// The "\Device\" prefix is matched without regard to case. "Serial" counts as a UART only when
// digits follow it. Known adapter driver names count as USB adapters wherever their number is. A
// nested path, a bare name or an empty string is unknown.
TEST(PortKind, FromTheWindowsDeviceName) {
  struct Case {
    const char* device;
    PortKind kind;
  };
  const Case cases[] = {
      {"\\Device\\Serial0", PortKind::kUart},
      {"\\Device\\Serial12", PortKind::kUart},
      {"\\device\\SERIAL1", PortKind::kUart},
      {"\\Device\\VCP0", PortKind::kUsbAdapter},
      {"\\Device\\Silabser0", PortKind::kUsbAdapter},
      {"\\Device\\USBSER000", PortKind::kUsbAdapter},
      {"\\Device\\ProlificSerial0", PortKind::kUsbAdapter},
      {"\\Device\\CH341SER0", PortKind::kUsbAdapter},
      {"\\Device\\Serial", PortKind::kUnknown},     // no number
      {"\\Device\\SerialX", PortKind::kUnknown},    // not a number
      {"\\Device\\BthModem0", PortKind::kUnknown},  // Bluetooth
      {"\\Device\\com0com10", PortKind::kUnknown},  // a virtual pair
      {"Serial0", PortKind::kUnknown},              // not a device name
      {"\\Device\\VCP0\\Serial0", PortKind::kUnknown},
      {"", PortKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(PortKindOfWindowsDevice(c.device), c.kind) << c.device;
}

// The SERIALCOMM key as a machine with a motherboard port, an FTDI cable
// and a CDC receiver has it: the value whose data is the port opened.
TEST(PortKind, TheSerialCommValueOfThePortOpened) {
  // The entry with empty data must never be returned, not even for an empty port name.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"\\Device\\Serial0", "COM1"},
      {"\\Device\\VCP0", "COM5"},
      {"\\Device\\USBSER000", "COM12"},
      {"\\Device\\Unnamed0", ""},  // a driver that names no port
  };
  struct Case {
    const char* port;
    const char* device;
  };
  // Port names match case-insensitively, with or without the "\\.\" prefix. A name that matches no
  // value, a bare prefix or "COM" alone gives an empty device name.
  const Case cases[] = {
      {"COM5", "\\Device\\VCP0"},
      {"\\\\.\\COM5", "\\Device\\VCP0"},
      {"com1", "\\Device\\Serial0"},
      {"\\\\.\\COM12", "\\Device\\USBSER000"},
      {"COM2", ""},
      {"COM", ""},
      {"\\\\.\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialCommDeviceOf(values, c.port), c.device) << c.port;
}

TEST(PortKind, TextAndStartingOffset) {
  // The label is the kind's word followed by the detail in parentheses. With an empty detail the
  // parentheses are left out.
  EXPECT_EQ(PortKindText(PortKind::kUsbAdapter, "ftdi_sio"), "USB adapter (ftdi_sio)");
  EXPECT_EQ(PortKindText(PortKind::kUart, "\\Device\\Serial0"), "UART (\\Device\\Serial0)");
  EXPECT_EQ(PortKindText(PortKind::kUnknown, "\\Device\\BthModem0"),
            "unknown (\\Device\\BthModem0)");
  EXPECT_EQ(PortKindText(PortKind::kUnknown, ""), "unknown");
  // The published bias of an FT232R's wait under default power management.
  EXPECT_EQ(StartingPpsOffsetNs(PortKind::kUsbAdapter), 386000);
}

}  // namespace
}  // namespace orlix
