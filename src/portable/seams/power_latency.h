// The seam of PowerLatency 1: asking the system to keep the processor out of
// its deep idle states while the program runs, so that the wake-up at a
// pulse comes sooner and varies less (at a cost in power). On Linux a
// request held on /dev/cpu_dma_latency; on Windows the finest timer
// resolution and no power throttling of the process.
#pragma once

#include <cstdint>
#include <string>

namespace orlix {

class PowerLatencyRequest {
 public:
  virtual ~PowerLatencyRequest() = default;
  // Puts the request in force (on) or lets it go: 0, or the system's error.
  virtual uint32_t Hold(bool on) = 0;
  // What is held, for the journal ("/dev/cpu_dma_latency at 0").
  virtual std::string What() const = 0;
};

}  // namespace orlix
