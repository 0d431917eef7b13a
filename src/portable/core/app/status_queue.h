// The status window's mailbox: the engine's threads post what changed
// (with a copy of the texts and of the state taken at that moment) and
// return at once; the window's own thread takes the updates in order and
// applies them to its StatusWindowModel. No thread ever waits for the
// window, and the window never reads the engine's fields from its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/app/control_window_link.h"
#include "core/gnss/gnss_data.h"
#include "core/model/status_context.h"
#include "core/model/status_window_link.h"

namespace orlix {

struct StatusUpdate {
  enum class Kind {
    kGnssUpdate,
    kResetDisplay,
    kFeatureText,
    kProbingText,
    kReceivingText,
    kLastClockUpdate,
    kClockOffset,
    kPortKind,
    kActivityLed,
    kEnableDisplay,
    kForceListRebuild,
    kRefreshIcon,
    kShowTimeConfiguration,
    kTimeConfigurationChanged,
  };
  Kind kind = Kind::kGnssUpdate;
  std::string text;
  bool flag = false;
  GnssTexts texts;
  StatusContext context;
  uint32_t tick = 0;
};

// What the updates carry: the engine's state, read only once something
// posts, never while the engine is being built.
class StatusSource {
 public:
  virtual StatusContext CurrentContext() const = 0;
  virtual uint32_t NowTick() const = 0;
  virtual GnssTexts GnssSnapshot() const = 0;
  // The window's reset empties the shared texts too, and drops the fix it
  // showed.
  virtual void ClearShownGnssData() = 0;

 protected:
  ~StatusSource() = default;
};

// One per engine, made with it: its links are what the engine posts into
// unless its platform names other windows.
class StatusQueue {
 public:
  explicit StatusQueue(StatusSource& source);
  StatusQueue(const StatusQueue&) = delete;
  StatusQueue& operator=(const StatusQueue&) = delete;

  StatusWindowLink& statusWindow() { return statusLink_; }
  ControlWindowLink& controlWindow() { return controlLink_; }

  // Called (on the posting thread, outside the queue's lock) when an update
  // arrives in an empty queue: a window that sleeps in a message loop posts
  // itself a wake-up. Set once, before any thread posts.
  void SetWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }

  // The window is open: the engine's threads reach it only then.
  void SetWindowOpen(bool open);
  bool WindowOpen() const;

  // The state and texts now, for the window's initialisation.
  StatusUpdate Current() const;

  // Takes the next update; false when none came within the time.
  bool Take(StatusUpdate& update, std::chrono::milliseconds wait);
  size_t Pending() const;

  void Post(StatusUpdate update);

 private:
  class StatusLink : public StatusWindowLink {
   public:
    explicit StatusLink(StatusQueue& queue) : queue_(queue) {}
    bool Exists() override { return queue_.WindowOpen(); }
    void PostGnssUpdate() override;
    void ResetGnssDisplay() override;
    void ShowFeatureText(const std::string& text) override;
    void ShowLastClockUpdate(const std::string& text) override;
    void ShowClockOffset(const std::string& text) override;
    void ShowPortKind(const std::string& text) override;
    void ShowProbingText(const std::string& text) override;
    void ShowReceivingText(const std::string& text) override;
    void StartActivityLed() override;
    void EnableGnssDisplay(bool enabled) override;
    void ForceSatelliteListRebuild() override;

   private:
    StatusQueue& queue_;
  };
  class ControlLink : public ControlWindowLink {
   public:
    explicit ControlLink(StatusQueue& queue) : queue_(queue) {}
    void PostRefreshIcon() override;
    void PostShowTimeConfiguration() override;
    void PostTimeConfigurationChanged() override;

   private:
    StatusQueue& queue_;
  };

  StatusUpdate Make(StatusUpdate::Kind kind, bool withTexts) const;
  void PostKind(StatusUpdate::Kind kind, bool withTexts, const std::string& text = {},
                bool flag = false);

  StatusSource& source_;
  StatusLink statusLink_;
  ControlLink controlLink_;
  mutable std::mutex lock_;
  std::condition_variable posted_;
  std::deque<StatusUpdate> updates_;
  bool open_ = false;
  std::function<void()> wakeUp_;
};

}  // namespace orlix
