/*
 * Classifies a port as UART, USB adapter or unknown. On Linux the driver name must match one of
 * two lists exactly. On Windows the SERIALCOMM device name must be "\Device\" followed by a known
 * name and digits, compared without case. SerialCommDeviceOf maps an opened COM name back to its
 * device name so that the Windows check can be applied to it. PortKindText joins a kind's name
 * with the name it was judged from.
 */
#include "core/serial/port_kind.h"

#include <array>
#include <cctype>

namespace orlix {

namespace {

// Drivers whose tty is a UART's: the 8250 family on the motherboard, on
// PCI and PnP cards, and the system-on-chip UARTs.
constexpr std::array<std::string_view, 12> kUartDrivers{
    "serial8250", "serial",           "8250_pci",  "exar_serial", "8250_lpss",    "dw-apb-uart",
    "uart-pl011", "bcm2835-aux-uart", "of_serial", "imx-uart",    "serial-tegra", "msm_serial"};

// USB serial drivers: the modem lines come in the adapter's packets.
constexpr std::array<std::string_view, 26> kUsbDrivers{
    "ftdi_sio",  "cp210x",    "ch341",      "pl2303",           "cdc_acm",
    "usb_ch343", "ch343",     "xr_serial",  "f81232",           "f81534",
    "ark3116",   "belkin_sa", "cypress_m8", "digi_acceleport",  "io_edgeport",
    "io_ti",     "keyspan",   "kl5kusb105", "mct_u232",         "mos7720",
    "mos7840",   "oti6858",   "spcp8x5",    "ti_usb_3410_5052", "usbserial_generic",
    "garmin_gps"};

// Bytes are cast to unsigned char because tolower takes only non-negative values or EOF.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The size is checked first so that substr never takes less than the prefix.
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// A name followed by nothing but digits ("Serial0", "VCP12").
bool NameAndNumber(std::string_view text, std::string_view name) {
  // At least one digit must follow: "Serial" alone is false, "Serial0" is true, and "Serial0a" is
  // false.
  if (!StartsNoCase(text, name) || text.size() == name.size()) return false;
  for (char c : text.substr(name.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The match is exact and case-sensitive, so "FTDI_SIO" is unknown. The UART list is searched
// first.
PortKind PortKindOfLinuxDriver(std::string_view driver) {
  for (std::string_view name : kUartDrivers)
    if (driver == name) return PortKind::kUart;
  for (std::string_view name : kUsbDrivers)
    if (driver == name) return PortKind::kUsbAdapter;
  return PortKind::kUnknown;
}

PortKind PortKindOfWindowsDevice(std::string_view device) {
  constexpr std::string_view kPrefix = "\\Device\\";
  if (!StartsNoCase(device, kPrefix)) return PortKind::kUnknown;
  const std::string_view name = device.substr(kPrefix.size());
  // "\device\serial3" is a UART, because the prefix and name are both compared without case.
  if (NameAndNumber(name, "Serial")) return PortKind::kUart;
  // FTDI, Silicon Labs CP210x, the system's CDC driver, Prolific, WCH.
  for (std::string_view usb : {"VCP", "Silabser", "USBSER", "ProlificSerial", "CH341SER"})
    if (NameAndNumber(name, usb)) return PortKind::kUsbAdapter;
  return PortKind::kUnknown;
}

std::string SerialCommDeviceOf(const std::vector<std::pair<std::string, std::string>>& values,
                               std::string_view port) {
  constexpr std::string_view kWin32Prefix = "\\\\.\\";
  // "\\.\COM5" is reduced to "COM5" before the search.
  if (StartsNoCase(port, kWin32Prefix)) port.remove_prefix(kWin32Prefix.size());
  // An empty port name matches nothing, not even an empty value.
  if (port.empty()) return {};
  for (const auto& [device, com] : values)
    if (EqualNoCase(com, port)) return device;
  return {};
}

const char* PortKindName(PortKind kind) {
  switch (kind) {
    case PortKind::kUart:
      return "UART";
    case PortKind::kUsbAdapter:
      return "USB adapter";
    case PortKind::kUnknown:
      // Unknown, and any value outside the enum, falls through to "unknown".
      break;
  }
  return "unknown";
}

std::string PortKindText(PortKind kind, const std::string& source) {
  // An unknown kind with a name reads "unknown (name)". A known kind without a name reads as its
  // bare name.
  if (kind == PortKind::kUnknown && source.empty()) return PortKindName(kind);
  return std::string(PortKindName(kind)) + (source.empty() ? "" : " (" + source + ")");
}

}  // namespace orlix
