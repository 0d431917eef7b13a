// What the pulse path shares with the other rooms: the count of pulses in a
// row on the one-second grid (0 up to 5, then it stays at 5), which the
// supervisor reads once a second to tell whether the pulses are usable.
// Everything else of the pulse path belongs to its stages.
#pragma once

#include <atomic>

namespace orlix {

struct PulseState {
  std::atomic<int> ppsCount{0};
};

}  // namespace orlix
