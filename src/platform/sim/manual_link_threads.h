// The receive thread without a thread: the simulation (or a test) runs its
// steps on its own thread, in virtual time.
#pragma once

#include "core/serial/serial_link.h"

namespace orlix::sim {

class ManualLinkThreads : public LinkThreads {
 public:
  bool Launch(SerialLink& link) override {
    running_ = link.ThreadStart();
    if (!running_) link.ThreadEnd();
    return true;
  }
  // Runs steps until the receive loop ends or `maxSteps` ran; true while it runs.
  bool Pump(SerialLink& link, int maxSteps = 1 << 30) {
    for (int i = 0; running_ && i < maxSteps; ++i) {
      if (!link.status.keepRunning.load() || !link.ReceiveStep()) {
        link.ThreadEnd();
        running_ = false;
      }
    }
    return running_;
  }
  void WaitForEnd(SerialLink& link) override { Pump(link); }
  void Sleep(uint32_t milliseconds) override { slept += milliseconds; }
  uint32_t RaisePriority() override { return priorityError; }

  uint32_t slept = 0;
  uint32_t priorityError = 0;  // what raising the receive thread's priority gives

 private:
  bool running_ = false;
};

}  // namespace orlix::sim
