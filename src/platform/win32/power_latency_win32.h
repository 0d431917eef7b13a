// PowerLatency on Windows: what a process can ask for. The finest timer
// resolution (timeBeginPeriod(1): the system's tick at 1 ms instead of
// 15.6 ms, so that waits end sooner after what they wait for; the processor
// wakes more often, a few percent more power) and no power throttling of the
// process (SetProcessInformation(ProcessPowerThrottling), execution speed
// throttling off, Windows 10 1709 and later: its threads are not moved to
// efficiency cores nor slowed in the background; the cost is the program's
// own small work at full speed). Both are let go with the setting and at the
// end.
#pragma once

#include <cstdint>
#include <string>

#include "seams/power_latency.h"

namespace orlix {

class Win32PowerLatency : public PowerLatencyRequest {
 public:
  ~Win32PowerLatency() override { Hold(false); }
  uint32_t Hold(bool on) override;
  std::string What() const override { return "the 1 ms timer resolution and no power throttling"; }

 private:
  bool held_ = false;
};

}  // namespace orlix
