// Receive handlers that accept every decoder pass and do nothing else: for
// tests of the link and the supervisor that are not about the decoders.
#pragma once

#include "core/serial/serial_link.h"

namespace orlix::test {

class QuietReceiveHandlers : public ReceiveHandlers {
 public:
  void OnPortOpening(const PortProfile&) override {}
  void OnPortOpened(const PortProfile&) override {}
  void OnPortClosing() override {}
  void OnThreadStart(uint32_t) override {}
  void OnCtsEdge(int64_t) override {}
  int HeldBytes() override { return 0; }
  bool Receive(const uint8_t*, size_t, bool) override { return true; }
  void OnPortClosed() override {}
  bool TimeValid() override { return false; }
};

}  // namespace orlix::test
