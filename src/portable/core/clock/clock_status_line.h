// The status window's line beside "Last Windows Clock Update": the time of
// the last setting, followed by why the clock is not being set now, when a
// rule of the pulse path refuses to write it.
#pragma once

#include <string>

#include "core/model/status_window_link.h"

namespace orlix {

class ClockStatusLine {
 public:
  explicit ClockStatusLine(StatusWindowLink& window) : window_(window) {}

  // A setting succeeded: the line shows its time (and no reason).
  void Set(const std::string& settingText) {
    lastSetting_ = settingText;
    showsReason_ = false;
    if (window_.Exists()) window_.ShowLastClockUpdate(settingText);
  }

  // Why nothing is written now, after the last setting's time.
  void ShowReason(const std::string& reason) {
    if (reason.empty()) return;
    showsReason_ = true;
    const std::string shown =
        lastSetting_.empty() ? "not set: " + reason : lastSetting_ + " - not set: " + reason;
    if (window_.Exists()) window_.ShowLastClockUpdate(shown);
  }

  // The reason no longer holds: back to the last setting's time alone.
  void ClearReason() {
    if (!showsReason_) return;
    showsReason_ = false;
    if (window_.Exists()) window_.ShowLastClockUpdate(lastSetting_);
  }

 private:
  StatusWindowLink& window_;
  std::string lastSetting_;
  bool showsReason_ = false;
};

}  // namespace orlix
