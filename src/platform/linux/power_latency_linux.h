// PowerLatency on Linux: a request held on /dev/cpu_dma_latency, the kernel's
// CPU latency request (PM QoS). The device is root's: it is opened before the
// program becomes the service's user and kept open for the whole run; an
// open request asks for nothing until a value is written. Writing 0 keeps
// every core out of its idle states with an exit latency above 0 µs (at a
// cost in power: the cores no longer sleep deeply); writing the kernel's
// default (2000 s) lets go. Closing the descriptor ends the request.
#pragma once

#include <cstdint>
#include <string>

#include "seams/power_latency.h"

namespace orlix {

class LinuxPowerLatency : public PowerLatencyRequest {
 public:
  static constexpr const char* kDevicePath = "/dev/cpu_dma_latency";
  // Another path for tests (never the real device there).
  explicit LinuxPowerLatency(std::string path = kDevicePath) : path_(std::move(path)) {}
  ~LinuxPowerLatency() override;
  LinuxPowerLatency(const LinuxPowerLatency&) = delete;
  LinuxPowerLatency& operator=(const LinuxPowerLatency&) = delete;

  // Opens the device (write only, no link followed, a character device or
  // nothing), once; 0 or the error, which Hold then returns.
  uint32_t Open();
  uint32_t Hold(bool on) override;
  std::string What() const override { return path_ + " at 0"; }

 private:
  std::string path_;
  int fd_ = -1;
  uint32_t openError_ = 0;
  bool opened_ = false;
};

}  // namespace orlix
