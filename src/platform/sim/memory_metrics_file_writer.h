// A metrics file writer that keeps what it would have written, and fails
// on request with the cause given.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "seams/metrics_file_writer.h"

namespace orlix::sim {

class MemoryMetricsFileWriter : public MetricsFileWriter {
 public:
  explicit MemoryMetricsFileWriter(PathSystem system = PathSystem::kPosix) : system_(system) {}

  PathSystem System() const override { return system_; }
  MetricsWriteResult Replace(const std::string& path, const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++attempts_;
    if (!failure_.Ok()) return failure_;
    writes_.emplace_back(path, text);
    return {};
  }

  // The writes from now on fail with `failure` (Ok: they succeed again).
  void Fail(MetricsWriteResult failure) {
    std::lock_guard<std::mutex> hold(lock_);
    failure_ = std::move(failure);
  }
  // What was written: the path and the text of each write, in order.
  std::vector<std::pair<std::string, std::string>> Writes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return writes_;
  }
  int Attempts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return attempts_;
  }

 private:
  PathSystem system_;
  mutable std::mutex lock_;
  MetricsWriteResult failure_;
  std::vector<std::pair<std::string, std::string>> writes_;
  int attempts_ = 0;
};

}  // namespace orlix::sim
