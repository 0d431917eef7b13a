// The engine's state as the status window sees it at one moment: what each
// update to the window carries beside its texts.
#pragma once

#include <cstdint>

namespace orlix {

// The engine's state as the window sees it at one moment.
struct StatusContext {
  int gnssState = 0;
  int internetTimeState = -1;
  bool fix3D = false;
  uint8_t w32Time = 1;
  int32_t bias = -1;
  int32_t daylight = -1;
};

}  // namespace orlix
