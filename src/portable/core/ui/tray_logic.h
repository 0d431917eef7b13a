// What the notification-area icon shows and when it must change: the icon
// class chosen from the synchronisation state and the Internet-time state,
// the tooltip, and the bookkeeping that keeps the icon from flickering.
//
// The window side (a tray icon on Windows) only carries out the plan that
// `TrayIconTracker::PlanRefresh` returns.
#pragma once

#include <mutex>
#include <optional>

#include "core/journal/journal.h"

namespace orlix {

// Icon resources of the program; the four status icons show a clock face on
// a coloured disc.
namespace icons {
inline constexpr int kApplication = 111;
inline constexpr int kInternetTime = 112;  // grey
inline constexpr int kWaiting = 113;       // amber
inline constexpr int kSynchronized = 114;  // green
inline constexpr int kNoGnss = 115;        // red
}  // namespace icons

// Icon classes, in the order their conditions are tested.
enum TrayIconClass : int {
  kIconClassInternetTime = 0,  // Windows keeps the clock on Internet time
  kIconClassNoGnss = 1,        // no receiver
  kIconClassSynchronized = 2,  // synchronised to a millisecond
  kIconClassWaiting = 3,       // receiver present, not (yet) synchronised
};

// The identifier of the icon in the notification area and its callback
// message (WM_USER + 1).
inline constexpr unsigned kTrayIconId = 2000;
inline constexpr unsigned kTrayCallbackMessage = 0x401;

int ChooseIconClass(int gnssState, int internetTimeState);
int IconResourceOfClass(int iconClass);
// The status window's current-status icon follows the same rule.
inline int StatusIconResource(int gnssState, int internetTimeState) {
  return IconResourceOfClass(ChooseIconClass(gnssState, internetTimeState));
}
// The tooltip depends on the synchronisation state alone.
const char* TrayTooltip(int gnssState);
// 0 when nothing else synchronises the clock, 4 when Windows does, 8 when
// that is undetermined.
int InternetTimeCode(int internetTimeState);
inline int TrayKey(int gnssState, int internetTimeState) {
  return gnssState | InternetTimeCode(internetTimeState);
}

enum class TrayAction { kNone, kAdd, kModify, kDelete };

// What one `RefreshStatusIcon` must do.
struct TrayRefreshPlan {
  int gnssState = 0;
  int iconClass = 0;
  int iconResource = 0;
  const char* tooltip = "";
  bool changed = false;  // the icon class changed: the status window follows
  TrayAction action = TrayAction::kNone;
};

// The icon's memory across refreshes. Its calls may come from the GUI thread
// and from the service's control handler, so it keeps its own small lock.
class TrayIconTracker {
 public:
  // How many refresh requests in a row a change from the synchronised icon
  // to the waiting icon is held back. The supervisor asks for a refresh once
  // a second (and once more when the state changes), so the synchronised icon
  // survives a short loss of synchronisation by a few seconds: a single lost
  // pulse does not make the icon blink.
  static constexpr int kHoldBackLimit = 4;

  explicit TrayIconTracker(Journal& journal) : journal_(journal) {}

  // True when the icon must change to this class. The first call always
  // grants a change. A change from class 2 to class 3 is held back while the
  // hold-back counter is below the limit; each held-back call advances the
  // counter; a call that finds the shown class again, and every granted
  // change, sets it back to 0.
  bool IconClassChanged(int iconClass);

  // Message 0x1402: true when `RefreshStatusIcon` must run, that is when the
  // tray key changed since the last request, or while a change is being held
  // back (so that the hold-back counter advances with the requests and the
  // change is granted in the end even though the state stays the same).
  bool RefreshRequested(int gnssState, int internetTimeState);

  // The icon, tooltip and notification-area action of one refresh; journals
  // "REFRESH Status Icon GNSS State %s Action %s" when the class changed.
  TrayRefreshPlan PlanRefresh(bool add, bool remove, int gnssState, int internetTimeState);

  int HoldBackCounter() const;
  std::optional<int> LastIconClass() const;

 private:
  bool IconClassChangedLocked(int iconClass);

  Journal& journal_;
  mutable std::mutex lock_;
  int lastTrayKey_ = -1;
  std::optional<int> lastIconClass_;
  int holdBackCounter_ = 0;
  bool holdingBack_ = false;
};

}  // namespace orlix
