// A status window that counts what it is asked to do.
#pragma once

#include <string>
#include <vector>

#include "core/model/status_window_link.h"

namespace orlix::test {

// Stands in for the status window, counting each update and reset and keeping every text shown,
// oldest first, for tests to check.
class RecordingStatusWindow : public StatusWindowLink {
 public:
  // Returned by Exists; set it false to act as if there were no window.
  bool exists = true;
  int gnssUpdates = 0;
  int displayResets = 0;
  std::vector<std::string> featureTexts;
  std::vector<std::string> lastClockUpdates;

  bool Exists() override { return exists; }
  void PostGnssUpdate() override { ++gnssUpdates; }
  void ResetGnssDisplay() override { ++displayResets; }
  void ShowFeatureText(const std::string& text) override { featureTexts.push_back(text); }
  void ShowLastClockUpdate(const std::string& text) override { lastClockUpdates.push_back(text); }
};

}  // namespace orlix::test
