#include "core/ui/tray_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

TEST(TrayIcon, ClassIconAndTooltipFollowTheStates) {
  const struct {
    int gnssState;
    int internetTimeState;
    int iconClass;
    int icon;
    const char* tooltip;
    int key;
  } cases[] = {
      {0, 0, 1, 115, "ORLIX for m410 - No GNSS Found", 0},
      {1, 0, 2, 114, "ORLIX for m410 - GNSS OK", 1},
      {2, 0, 3, 113, "ORLIX for m410 - Waiting for GNSS Synchronization", 2},
      {3, 0, 3, 113, "ORLIX for m410 - Waiting for GNSS Synchronization", 3},
      {0, 1, 0, 112, "ORLIX for m410 - No GNSS Found", 4},
      {1, 1, 0, 112, "ORLIX for m410 - GNSS OK", 5},
      {3, 1, 0, 112, "ORLIX for m410 - Waiting for GNSS Synchronization", 7},
      {1, -1, 0, 112, "ORLIX for m410 - GNSS OK", 9},
      {2, -1, 0, 112, "ORLIX for m410 - Waiting for GNSS Synchronization", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.gnssState) + "/" + std::to_string(c.internetTimeState));
    EXPECT_EQ(ChooseIconClass(c.gnssState, c.internetTimeState), c.iconClass);
    EXPECT_EQ(StatusIconResource(c.gnssState, c.internetTimeState), c.icon);
    EXPECT_STREQ(TrayTooltip(c.gnssState), c.tooltip);
    EXPECT_EQ(TrayKey(c.gnssState, c.internetTimeState), c.key);
  }
}

class TrayTrackerTest : public ::testing::Test, protected test::JournalRig<> {
 protected:
  TrayTrackerTest() {
    journal.SetTap([this](unsigned level, std::string_view message) {
      lines_.push_back(std::to_string(level) + " " + std::string(message));
    });
  }

  // A refresh request as the control window handles it; true when the
  // notification area would be told anything.
  TrayAction Request(int gnssState, int internetTimeState = 0) {
    if (!tracker_.RefreshRequested(gnssState, internetTimeState)) return TrayAction::kNone;
    return tracker_.PlanRefresh(false, false, gnssState, internetTimeState).action;
  }

  std::vector<std::string> TakeLines() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

  TrayIconTracker tracker_{journal};
  std::vector<std::string> lines_;
};

TEST_F(TrayTrackerTest, FirstAddIsAChangeAndTheFirstRequestModifiesNothing) {
  const TrayRefreshPlan added = tracker_.PlanRefresh(true, false, 0, 0);
  EXPECT_EQ(added.action, TrayAction::kAdd);
  EXPECT_TRUE(added.changed);
  EXPECT_EQ(added.iconResource, 115);
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"2 REFRESH Status Icon GNSS State Not found Action ~Modify"});

  // The key starts at -1, so the first request runs a refresh; same class.
  EXPECT_TRUE(tracker_.RefreshRequested(0, 0));
  const TrayRefreshPlan first = tracker_.PlanRefresh(false, false, 0, 0);
  EXPECT_FALSE(first.changed);
  EXPECT_EQ(first.action, TrayAction::kNone);
  EXPECT_FALSE(tracker_.RefreshRequested(0, 0));
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(TrayTrackerTest, ClassChangesModifyTheIconAndJournalIt) {
  tracker_.PlanRefresh(true, false, 0, 0);
  TakeLines();
  EXPECT_EQ(Request(3), TrayAction::kModify);
  EXPECT_EQ(Request(2), TrayAction::kNone);  // 2 and 3 share the waiting icon
  EXPECT_EQ(Request(1), TrayAction::kModify);
  EXPECT_EQ(Request(1, 1), TrayAction::kModify);
  EXPECT_EQ(Request(0, 1), TrayAction::kNone);  // Internet time: the icon stays grey
  EXPECT_EQ(Request(0, -1), TrayAction::kNone);
  EXPECT_EQ(Request(0, 0), TrayAction::kModify);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "2 REFRESH Status Icon GNSS State Got Location (no synchro) Action "
                             "Modify",
                             "2 REFRESH Status Icon GNSS State Synchronized Action Modify",
                             "2 REFRESH Status Icon GNSS State Synchronized Action Modify",
                             "2 REFRESH Status Icon GNSS State Not found Action Modify",
                         }));
}

TEST_F(TrayTrackerTest, LossOfSynchronisationIsHeldBackForFourRequests) {
  tracker_.PlanRefresh(true, false, 1, 0);
  ASSERT_EQ(tracker_.LastIconClass(), kIconClassSynchronized);
  // The state stays 2 from here on: the held-back change keeps the requests
  // running although the key no longer changes.
  for (int held = 1; held <= 4; ++held) {
    EXPECT_EQ(Request(2), TrayAction::kNone) << held;
    EXPECT_EQ(tracker_.HoldBackCounter(), held);
  }
  EXPECT_EQ(Request(2), TrayAction::kModify);
  EXPECT_EQ(tracker_.HoldBackCounter(), 0);
  EXPECT_EQ(tracker_.LastIconClass(), kIconClassWaiting);
  // Once the waiting icon shows, nothing more happens while the key stays.
  EXPECT_FALSE(tracker_.RefreshRequested(2, 0));
}

TEST_F(TrayTrackerTest, ShortLossDoesNotBlinkAndOtherChangesAreNotHeldBack) {
  tracker_.PlanRefresh(true, false, 1, 0);
  EXPECT_EQ(Request(3), TrayAction::kNone);
  EXPECT_EQ(Request(3), TrayAction::kNone);
  EXPECT_EQ(Request(1), TrayAction::kNone);  // back in time: the icon never changed
  EXPECT_EQ(tracker_.HoldBackCounter(), 0);
  EXPECT_FALSE(tracker_.RefreshRequested(1, 0));
  // A new loss starts its count afresh.
  EXPECT_EQ(Request(2), TrayAction::kNone);
  EXPECT_EQ(tracker_.HoldBackCounter(), 1);
  // Losing the receiver or Windows taking over is shown at once.
  EXPECT_EQ(Request(0), TrayAction::kModify);
  EXPECT_EQ(Request(1), TrayAction::kModify);
  EXPECT_EQ(Request(1, 1), TrayAction::kModify);
}

TEST_F(TrayTrackerTest, AddAndRemoveAlwaysReachTheNotificationArea) {
  EXPECT_EQ(tracker_.PlanRefresh(true, false, 2, 0).action, TrayAction::kAdd);
  EXPECT_EQ(tracker_.PlanRefresh(true, false, 2, 0).action, TrayAction::kAdd);
  const TrayRefreshPlan removed = tracker_.PlanRefresh(false, true, 2, 0);
  EXPECT_EQ(removed.action, TrayAction::kDelete);
  EXPECT_FALSE(removed.changed);
  // A change journalled with add or remove is not a modification.
  TakeLines();
  EXPECT_EQ(tracker_.PlanRefresh(false, true, 0, 0).action, TrayAction::kDelete);
  EXPECT_EQ(TakeLines(),
            std::vector<std::string>{"2 REFRESH Status Icon GNSS State Not found Action ~Modify"});
}

}  // namespace
}  // namespace orlix
