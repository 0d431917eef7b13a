/*
 * Sends each accepted pulse to the configured chronyd socket and SHM unit, re-reading both
 * settings at every call so a change takes effect at the next pulse. A Streak per feed keeps the
 * journal to one line per change between working and failing. A new path or unit resets its
 * streak, so its first result is always journalled. Feed, on the pulse path, writes the health
 * fields under healthLock_, and Feeds reads them from other threads.
 */
#include "core/clock/ntp_feed.h"

#include <cstdio>

#include "seams/error_text.h"
#include "seams/nanoseconds.h"

namespace orlix {

NtpFeed::NtpFeed(Journal& journal, const Settings& settings, NtpFeedSender& sender)
    : journal_(journal), settings_(settings), sender_(sender) {}

bool NtpFeed::On() const {
  return !settings_.ChronySocket.Get().empty() ||
         settings_.NtpShmUnit.load() != Settings::kShmUnitOff;
}

NtpSample NtpFeed::SampleOf(int64_t systemAtEdgeNs, int64_t utcSeconds) const {
  NtpSample sample;
  sample.systemNs = systemAtEdgeNs;
  // PPSOffset: the edge is seen that much after the second begins.
  sample.trueNs = EdgeTimeNs(settings_, utcSeconds);
  // The leap indicator is always 0 here.
  sample.leap = 0;
  return sample;
}

void NtpFeed::Feed(int64_t systemAtEdgeNs, int64_t utcSeconds) {
  const std::string path = settings_.ChronySocket.Get();
  const int32_t unit = settings_.NtpShmUnit.load();
  const bool shm = unit != Settings::kShmUnitOff;
  if (path.empty() && !shm) return;

  const NtpSample sample = SampleOf(systemAtEdgeNs, utcSeconds);
  journal_.Trace(4, "NTP feed: system clock %lld ns off the pulse",
                 static_cast<long long>(sample.systemNs - sample.trueNs));
  if (!path.empty()) {
    if (path != chronyPath_) {
      chronyPath_ = path;
      chrony_ = Streak{};
    }
    Report(chrony_, sender_.SendToChronySocket(path, sample), "chronyd's socket " + path);
    std::lock_guard<std::mutex> hold(healthLock_);
    // Cleared while failing, so Feeds reports the feed down from the first failed sample.
    upChronyPath_ = chrony_.working ? path : std::string();
  }
  if (shm) {
    if (unit != shmUnit_) {
      shmUnit_ = unit;
      shm_ = Streak{};
    }
    char what[32];
    std::snprintf(what, sizeof what, "SHM unit %d", static_cast<int>(unit));
    Report(shm_, sender_.WriteShmUnit(unit, sample), what);
    std::lock_guard<std::mutex> hold(healthLock_);
    upShmUnit_ = shm_.working ? unit : Settings::kShmUnitOff;
  }
}

void NtpFeed::Report(Streak& streak, const FeedResult& result, const std::string& what) {
  if (result.Ok()) {
    if (!streak.working) {
      journal_.Trace(2, "NTP feed: %s receives the time of each pulse", what.c_str());
    }
    // Success is journalled only when the feed was not already working.
    streak = Streak{false, true, 0};
    return;
  }
  // One line for each streak of one cause; another cause is a new streak.
  if (streak.failing && streak.error == result.error) return;
  streak = Streak{true, false, result.error};
  // The sender's own detail, when given, is preferred to the generic text for the code.
  const std::string cause = result.detail.empty() ? ErrorText(result.error) : result.detail;
  journal_.Trace(2, "NTP feed: %s cannot be written cause %d (%s): tried again at the next pulse",
                 what.c_str(), static_cast<int>(result.error), cause.c_str());
}

std::vector<NtpFeed::Health> NtpFeed::Feeds() const {
  const std::string path = settings_.ChronySocket.Get();
  const int32_t unit = settings_.NtpShmUnit.load();
  std::vector<Health> feeds;
  std::lock_guard<std::mutex> hold(healthLock_);
  // Matched against the last target that went through, so a newly configured path shows down until
  // one of its samples succeeds.
  if (!path.empty()) feeds.push_back(Health{true, path, 0, path == upChronyPath_});
  if (unit != Settings::kShmUnitOff) feeds.push_back(Health{false, {}, unit, unit == upShmUnit_});
  return feeds;
}

bool NtpFeed::ServerKeepsClock() {
  // A nonzero FeedAndSet lets this program set the clock alongside the feed; the journal line
  // below is written only once per NtpFeed.
  if (!On() || settings_.FeedAndSet.load() != 0) return false;
  if (!keepsClockSaid_) {
    keepsClockSaid_ = true;
    journal_.Trace(2,
                   "NTP feed: the NTP server fed by ORLIX keeps the clock; ORLIX does not set it "
                   "(FeedAndSet 1 sets it too)");
  }
  return true;
}

}  // namespace orlix
