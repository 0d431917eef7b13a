// How late, and how scattered, a PC's stamp of a CTS edge is, by the way the
// edge is stamped and by the port: the published measurements the
// simulation's latency models follow, and what the program tells a user of
// a USB adapter. Measured on an i5 PC against a reference disciplined to
// about 11 ns (the SatPulse project's notes on serial PPS time-stamp
// methods, jclark/satpulse, docs/_drafts/serial-pps-timestamp-methods.md).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "seams/serial_device.h"

namespace orlix {

enum class StampMethod : uint8_t {
  kWaitUart,       // the program's wait on the modem line, motherboard UART
  kWaitUsbFt232r,  // the same, CTS on an FT232R USB adapter
  kKernelPps,      // the kernel's own PPS stamp (for comparison)
  kPollUart,       // the program polls the line around the expected edge, UART
};

struct PublishedLatency {
  StampMethod method;
  std::string_view name;
  // Power saving off (the CPU kept out of deep idle states).
  int64_t biasNsAwake;
  int64_t sdNsAwake;
  // The system's default power management.
  int64_t biasNsDefault;
  int64_t sdNsDefault;
};

inline constexpr std::array<PublishedLatency, 4> kPublishedLatency{{
    {StampMethod::kWaitUart, "wait, UART", 35000, 2200, 134000, 45000},
    {StampMethod::kWaitUsbFt232r, "wait, FT232R USB adapter", 61000, 17000, 386000, 88000},
    {StampMethod::kKernelPps, "kernel PPS", 29000, 1500, 94500, 31000},
    {StampMethod::kPollUart, "poll, UART", 0, 1100, 0, 1900},
}};

constexpr bool LatencyRowsInOrder() {
  for (size_t i = 0; i < kPublishedLatency.size(); ++i)
    if (static_cast<size_t>(kPublishedLatency[i].method) != i) return false;
  return true;
}
static_assert(LatencyRowsInOrder(), "kPublishedLatency lists its rows in the order of StampMethod");

constexpr const PublishedLatency& PublishedLatencyOf(StampMethod method) {
  return kPublishedLatency[static_cast<size_t>(method)];
}

// The PPSOffset to start from on a port of this kind when the edge is
// waited for, under the system's default power management: the published
// bias (0 when nothing is known).
constexpr int64_t StartingPpsOffsetNs(PortKind kind) {
  switch (kind) {
    case PortKind::kUart:
      return PublishedLatencyOf(StampMethod::kWaitUart).biasNsDefault;
    case PortKind::kUsbAdapter:
      return PublishedLatencyOf(StampMethod::kWaitUsbFt232r).biasNsDefault;
    case PortKind::kUnknown:
      break;
  }
  return 0;
}

}  // namespace orlix
