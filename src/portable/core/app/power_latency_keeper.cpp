/*
 * Keeps the power-latency request in step with the PowerLatency setting. Apply, called again and
 * again, acts only when the wanted state differs from held_; Release lets go at the end and does
 * nothing when nothing is held.
 */
#include "core/app/power_latency_keeper.h"

#include <string>

#include "seams/error_text.h"

namespace orlix {

void PowerLatencyKeeper::Apply() {
  if (request_ == nullptr) return;
  const bool wanted = settings_.PowerLatency.load() == 1;
  // Already in step: the repeated call does nothing and says nothing.
  if (wanted == held_) return;
  const std::string what = request_->What();
  if (!wanted) {
    Release();
    journal_.Trace(2, "PowerLatency 0: %s let go, the system's power management is back",
                   what.c_str());
    failure_ = 0;
    return;
  }
  const uint32_t error = request_->Hold(true);
  if (error == 0) {
    held_ = true;
    failure_ = 0;
    journal_.Trace(2, "PowerLatency 1: %s held while the program runs (more power drawn)",
                   what.c_str());
    return;
  }
  // Said once per cause, not every second.
  if (error != failure_)
    journal_.Trace(2,
                   "PowerLatency 1: %s cannot be held (cause %d: %s); the system's power "
                   "management stays",
                   what.c_str(), static_cast<int>(error), ErrorText(error).c_str());
  // A success or a release clears failure_, so the same cause is said again after one; a repeat of
  // the last error stays silent.
  failure_ = error;
}

void PowerLatencyKeeper::Release() {
  if (request_ == nullptr || !held_) return;
  request_->Hold(false);
  held_ = false;
}

}  // namespace orlix
