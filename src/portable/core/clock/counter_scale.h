// The performance counter's rate, taken when the receive thread starts: every
// stage of the pulse path turns counter values into microseconds with it.
#pragma once

#include <cstdint>

namespace orlix {

struct CounterScale {
  // Counter frequency / 1 000 000; 0 until known.
  double ticksPerMicrosecond = 0.0;

  bool Known() const { return ticksPerMicrosecond > 0.0; }
  // A counter without a frequency would make every conversion divide by
  // zero; it is then counted as microseconds.
  void Take(int64_t frequency) {
    ticksPerMicrosecond = frequency > 0 ? static_cast<double>(frequency) / 1000000.0 : 1.0;
  }
  int64_t ToMicroseconds(int64_t count) const {
    return static_cast<int64_t>(static_cast<double>(count) / ticksPerMicrosecond);
  }
};

}  // namespace orlix
