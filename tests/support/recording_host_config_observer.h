// Records what the host-configuration check tells the control window, as the
// message numbers the window would receive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/hostconfig/host_configuration.h"

namespace orlix::test {

class RecordingHostConfigObserver : public HostConfigObserver {
 public:
  void PostShowTimeConfiguration() override { Add("0x1405"); }
  void PostTimeConfigurationChanged() override { Add("0x1404"); }

  // The messages since the last call, oldest first.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> taken;
    taken.swap(messages_);
    return taken;
  }

 private:
  void Add(const char* message) {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(message);
  }

  std::mutex lock_;
  std::vector<std::string> messages_;
};

}  // namespace orlix::test
