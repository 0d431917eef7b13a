// The TSIP state that the resets share with the decoder. The decoder runs on
// the receive thread, the resets while that thread is stopped or starting.
// Atomic all the same, so that no reader ever sees a torn value.
#pragma once

#include <atomic>

namespace orlix {

struct TsipStatus {
  // The I/O-options command still has to be sent.
  std::atomic<bool> ioOptionsPending{true};

  // Receive-thread start and ResetGnssData: the next pass asks for the I/O
  // options again.
  void Reset() { ioOptionsPending.store(true); }
};

}  // namespace orlix
