// The sending half of the serial link, as the decoders see it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlix {

class PortWriter {
 public:
  virtual ~PortWriter() = default;
  // Writes all bytes; false when the port refused them.
  virtual bool WriteToComm(const uint8_t* data, size_t length) = 0;
  // The system's error code of the last failed WriteToComm, for the journal.
  virtual uint32_t LastWriteError() const { return 0; }
  // True while the open link speaks TSIP rather than NMEA.
  virtual bool LinkIsTsip() const = 0;
};

// A port that takes every command and sends it nowhere: replays, benchmarks
// and fuzzers have no receiver to answer.
class NullPortWriter : public PortWriter {
 public:
  explicit NullPortWriter(bool tsip = false) : tsip_(tsip) {}
  bool WriteToComm(const uint8_t*, size_t) override { return true; }
  bool LinkIsTsip() const override { return tsip_; }

 private:
  bool tsip_;
};

}  // namespace orlix
