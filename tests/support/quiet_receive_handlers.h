// Receive handlers that accept every decoder pass and do nothing else: for
// tests of the link and the supervisor that are not about the decoders.
#pragma once

#include "core/serial/serial_link.h"

namespace orlix::test {

// Takes every byte and calls each pass good.
class QuietReceiveDriver : public ReceiveDriver {
 public:
  bool Decode(ReceiveBuffer& buffer) override {
    buffer.Clear();
    return true;
  }
  void Reset() override {}
};

class QuietReceiveHandlers : public ReceiveHandlers {
 public:
  void OnPortOpening(const PortProfile&) override {}
  void OnPortOpened(const PortProfile&) override {}
  void OnPortClosing() override {}
  void OnThreadStart(uint32_t) override {}
  ReceiveDriver& DriverFor(const PortProfile&) override { return driver; }
  void OnCtsEdge(const CtsEdge&) override {}
  bool TimeValid() override { return false; }

  QuietReceiveDriver driver;
};

}  // namespace orlix::test
