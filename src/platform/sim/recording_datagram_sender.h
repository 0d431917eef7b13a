// A datagram sender that keeps what it would have sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "seams/datagram_sender.h"

namespace orlix::sim {

class RecordingDatagramSender : public DatagramSender {
 public:
  OpenResult Open() override { return OpenResult::kOk; }
  void Close() override {}
  uint32_t Send(const char* data, size_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Each send is stored as its own string built from data and length, so zero bytes are kept,
    // and the lock lets Send and Sent run on different threads.
    sent_.emplace_back(data, length);
    return 0;
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> Sent() const {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> sent_;
};

}  // namespace orlix::sim
