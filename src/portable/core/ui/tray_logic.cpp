/*
 * Turns the synchronisation and Internet-time states into the tray icon class, resource and
 * tooltip. It also keeps, under one mutex, the last shown class, the last tray key and a hold-back
 * counter. RefreshRequested decides whether a refresh should run. PlanRefresh then builds the plan
 * and applies the same hold-back rule as IconClassChanged to decide whether the class really
 * changes.
 */
#include "core/ui/tray_logic.h"

#include "core/app/supervisor.h"
#include "core/model/gnss_state.h"

namespace orlix {

// Internet time is tested first; then not found and synchronized; every other GNSS state counts as
// waiting.
int ChooseIconClass(int gnssState, int internetTimeState) {
  if (internetTimeState != 0) return kIconClassInternetTime;
  switch (gnssState) {
    case kStateNotFound:
      return kIconClassNoGnss;
    case kStateSynchronized:
      return kIconClassSynchronized;
    default:
      return kIconClassWaiting;
  }
}

int IconResourceOfClass(int iconClass) {
  switch (iconClass) {
    case kIconClassInternetTime:
      return icons::kInternetTime;
    case kIconClassNoGnss:
      return icons::kNoGnss;
    case kIconClassSynchronized:
      return icons::kSynchronized;
    default:
      return icons::kWaiting;
  }
}

const char* TrayTooltip(int gnssState) {
  switch (gnssState) {
    case kStateNotFound:
      return "ORLIX for m410 - No GNSS Found";
    case kStateSynchronized:
      return "ORLIX for m410 - GNSS OK";
    default:
      return "ORLIX for m410 - Waiting for GNSS Synchronization";
  }
}

int InternetTimeCode(int internetTimeState) {
  // Example: gnssState 1 with internetTimeState 2 gives TrayKey 1 | 8 = 9.
  if (internetTimeState == 0) return 0;
  if (internetTimeState == 1) return 4;
  return 8;
}

bool TrayIconTracker::IconClassChanged(int iconClass) {
  std::lock_guard<std::mutex> hold(lock_);
  return IconClassChangedLocked(iconClass);
}

bool TrayIconTracker::IconClassChangedLocked(int iconClass) {
  // Seeing the shown class again cancels any pending hold-back.
  if (lastIconClass_ && *lastIconClass_ == iconClass) {
    holdBackCounter_ = 0;
    holdingBack_ = false;
    return false;
  }
  // From synchronised to waiting, with kHoldBackLimit 4, four calls return false (counter 1 to 4)
  // and the fifth is granted; any other change is granted at once.
  if (lastIconClass_ && *lastIconClass_ == kIconClassSynchronized &&
      iconClass == kIconClassWaiting && holdBackCounter_ < kHoldBackLimit) {
    ++holdBackCounter_;
    holdingBack_ = true;
    return false;
  }
  lastIconClass_ = iconClass;
  holdBackCounter_ = 0;
  holdingBack_ = false;
  return true;
}

bool TrayIconTracker::RefreshRequested(int gnssState, int internetTimeState) {
  const int key = TrayKey(gnssState, internetTimeState);
  std::lock_guard<std::mutex> hold(lock_);
  // While a change is held back, each request triggers a refresh even with an unchanged key, so
  // the counter can reach the limit.
  const bool refresh = key != lastTrayKey_ || holdingBack_;
  lastTrayKey_ = key;
  return refresh;
}

TrayRefreshPlan TrayIconTracker::PlanRefresh(bool add, bool remove, int gnssState,
                                             int internetTimeState) {
  TrayRefreshPlan plan;
  plan.gnssState = gnssState;
  plan.iconClass = ChooseIconClass(gnssState, internetTimeState);
  plan.iconResource = IconResourceOfClass(plan.iconClass);
  plan.tooltip = TrayTooltip(gnssState);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // PlanRefresh advances the hold-back state itself, so calling IconClassChanged as well for the
    // same refresh would count twice.
    plan.changed = IconClassChangedLocked(plan.iconClass);
  }
  // Add and remove take precedence over a class change; with none of the three, the action stays
  // kNone.
  if (add) {
    plan.action = TrayAction::kAdd;
  } else if (remove) {
    plan.action = TrayAction::kDelete;
  } else if (plan.changed) {
    plan.action = TrayAction::kModify;
  }
  if (plan.changed) {
    journal_.Trace(2, "REFRESH Status Icon GNSS State %s Action %s",
                   Supervisor::StateName(gnssState),
                   plan.action == TrayAction::kModify ? "Modify" : "~Modify");
  }
  return plan;
}

int TrayIconTracker::HoldBackCounter() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holdBackCounter_;
}

std::optional<int> TrayIconTracker::LastIconClass() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastIconClass_;
}

}  // namespace orlix
