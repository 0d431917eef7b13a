/*
 * The status window's pending updates, a deque under lock_. Each link call goes through PostKind,
 * which stamps a StatusUpdate with the source's context and tick, and the GNSS texts for some
 * kinds, and Post appends it, merging repeats of the same kind and capping the length. The
 * window's thread takes them with Take, which waits on posted_. Nothing is queued while the window
 * is closed, and closing drops what is pending.
 */
#include "core/app/status_queue.h"

namespace orlix {

namespace {

// A window that stops reading must not make the engine's memory grow.
constexpr size_t kMaxPending = 4096;

}  // namespace

StatusQueue::StatusQueue(StatusSource& source)
    : source_(source), statusLink_(*this), controlLink_(*this) {}

// Closing drops everything pending, so a reopened window starts from Current rather than from old
// updates.
void StatusQueue::SetWindowOpen(bool open) {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = open;
  if (!open) updates_.clear();
}

bool StatusQueue::WindowOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

// Reads the source outside lock_; withTexts adds a copy of the GNSS texts as they are now.
StatusUpdate StatusQueue::Make(StatusUpdate::Kind kind, bool withTexts) const {
  StatusUpdate update;
  update.kind = kind;
  update.context = source_.CurrentContext();
  update.tick = source_.NowTick();
  if (withTexts) update.texts = source_.GnssSnapshot();
  return update;
}

StatusUpdate StatusQueue::Current() const {
  return Make(StatusUpdate::Kind::kGnssUpdate, true);
}

void StatusQueue::Post(StatusUpdate update) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Checked again under the lock: a window closed since PostKind's check gets nothing.
    if (!open_) return;
    wasEmpty = updates_.empty();
    // Consecutive data updates (or lamp starts) say the same thing: the
    // newest stands.
    const bool repeatable = update.kind == StatusUpdate::Kind::kGnssUpdate ||
                            update.kind == StatusUpdate::Kind::kActivityLed ||
                            update.kind == StatusUpdate::Kind::kClockOffset;
    // Only the newest pending update is compared: two kGnssUpdate in a row become one, while
    // kGnssUpdate, kFeatureText, kGnssUpdate stay three.
    if (repeatable && !updates_.empty() && updates_.back().kind == update.kind) {
      updates_.back() = std::move(update);
    } else {
      // At kMaxPending the oldest is dropped to make room.
      if (updates_.size() >= kMaxPending) updates_.pop_front();
      updates_.push_back(std::move(update));
    }
  }
  posted_.notify_one();
  // The wake-up runs only when the queue went from empty to not empty, so a burst of posts gives
  // one; it runs after the lock is let go.
  if (wasEmpty && wakeUp_) wakeUp_();
}

void StatusQueue::PostKind(StatusUpdate::Kind kind, bool withTexts, const std::string& text,
                           bool flag) {
  // A closed window costs no read of the source.
  if (!WindowOpen()) return;
  StatusUpdate update = Make(kind, withTexts);
  update.text = text;
  update.flag = flag;
  Post(std::move(update));
}

bool StatusQueue::Take(StatusUpdate& update, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate form returns at once when an update is already pending, and false only when the
  // queue is still empty after the wait.
  if (!posted_.wait_for(hold, wait, [this] { return !updates_.empty(); })) return false;
  update = std::move(updates_.front());
  updates_.pop_front();
  return true;
}

size_t StatusQueue::Pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return updates_.size();
}

void StatusQueue::StatusLink::PostGnssUpdate() {
  queue_.PostKind(StatusUpdate::Kind::kGnssUpdate, true);
}

void StatusQueue::StatusLink::ResetGnssDisplay() {
  // The window's reset empties the shared texts too, and drops the fix it
  // showed, so that the next fix enables the display again.
  queue_.source_.ClearShownGnssData();
  queue_.PostKind(StatusUpdate::Kind::kResetDisplay, false);
}

void StatusQueue::StatusLink::ShowFeatureText(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kFeatureText, false, text);
}

void StatusQueue::StatusLink::ShowLastClockUpdate(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kLastClockUpdate, false, text);
}

void StatusQueue::StatusLink::ShowClockOffset(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kClockOffset, false, text);
}

void StatusQueue::StatusLink::ShowPortKind(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kPortKind, false, text);
}

void StatusQueue::StatusLink::ShowProbingText(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kProbingText, false, text);
}

void StatusQueue::StatusLink::ShowReceivingText(const std::string& text) {
  queue_.PostKind(StatusUpdate::Kind::kReceivingText, false, text);
}

void StatusQueue::StatusLink::StartActivityLed() {
  queue_.PostKind(StatusUpdate::Kind::kActivityLed, false);
}

// The flag carries the on or off, with the texts of that moment.
void StatusQueue::StatusLink::EnableGnssDisplay(bool enabled) {
  queue_.PostKind(StatusUpdate::Kind::kEnableDisplay, true, {}, enabled);
}

void StatusQueue::StatusLink::ForceSatelliteListRebuild() {
  queue_.PostKind(StatusUpdate::Kind::kForceListRebuild, false);
}

void StatusQueue::ControlLink::PostRefreshIcon() {
  queue_.PostKind(StatusUpdate::Kind::kRefreshIcon, true);
}

void StatusQueue::ControlLink::PostShowTimeConfiguration() {
  queue_.PostKind(StatusUpdate::Kind::kShowTimeConfiguration, false);
}

void StatusQueue::ControlLink::PostTimeConfigurationChanged() {
  queue_.PostKind(StatusUpdate::Kind::kTimeConfigurationChanged, false);
}

}  // namespace orlix
