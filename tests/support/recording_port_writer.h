// A port writer that keeps every command written, and fails on demand.
#pragma once

#include <cstdint>
#include <vector>

#include "core/serial/port_writer.h"

namespace orlix::test {

class RecordingPortWriter : public PortWriter {
 public:
  std::vector<std::vector<uint8_t>> writes;
  uint32_t failCode = 0;  // not 0: every write fails with this error code
  bool tsip = true;

  bool WriteToComm(const uint8_t* data, size_t length) override {
    if (failCode != 0) {
      lastError_ = failCode;
      return false;
    }
    writes.emplace_back(data, data + length);
    return true;
  }
  uint32_t LastWriteError() const override { return lastError_; }
  bool LinkIsTsip() const override { return tsip; }

 private:
  uint32_t lastError_ = 0;
};

}  // namespace orlix::test
