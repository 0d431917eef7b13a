// PowerLatency: the request of the power-latency seam follows the setting,
// checked once a second (a start, a re-reading of the settings, the options
// window all change it), and the journal says each change, or once why the
// request cannot be held.
#pragma once

#include <cstdint>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "seams/power_latency.h"

namespace orlix {

class PowerLatencyKeeper {
 public:
  // request: none on a platform without one (the setting then does nothing).
  PowerLatencyKeeper(Journal& journal, const Settings& settings, PowerLatencyRequest* request)
      : journal_(journal), settings_(settings), request_(request) {}

  // Follows the setting.
  void Apply();
  // The end: the request is let go.
  void Release();
  bool Held() const { return held_; }

 private:
  Journal& journal_;
  const Settings& settings_;
  PowerLatencyRequest* request_;
  bool held_ = false;
  uint32_t failure_ = 0;  // the error last said (0: none)
};

}  // namespace orlix
