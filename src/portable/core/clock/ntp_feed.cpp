#include "core/clock/ntp_feed.h"

#include <cstdio>

#include "seams/error_text.h"

namespace orlix {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// Counter counts to nanoseconds without overflow for any frequency up to
// several GHz and any distance the pulse handling sees.
int64_t CountsToNs(int64_t counts, int64_t frequency) {
  if (frequency <= 0) return counts * 1000;  // taken as microseconds
  const int64_t seconds = counts / frequency;
  const int64_t rest = counts % frequency;
  return seconds * kNsPerSecond + rest * kNsPerSecond / frequency;
}

}  // namespace

NtpFeed::NtpFeed(Journal& journal, SystemClock& clock, const Settings& settings,
                 NtpFeedSender& sender)
    : journal_(journal), clock_(clock), settings_(settings), sender_(sender) {}

bool NtpFeed::On() const {
  const int32_t unit = settings_.NtpShmUnit.load();
  return !settings_.ChronySocket.Get().empty() || (unit >= 0 && unit <= Settings::kShmUnitLast);
}

NtpSample NtpFeed::SampleOf(int64_t edgeCount, int64_t utcSeconds) {
  // The system clock between two counter readings: the reading is taken as
  // made half-way, so the time between the two does not bias the sample.
  const int64_t before = clock_.PerformanceCounter();
  const int64_t realNs = clock_.RealTimeNs();
  const int64_t after = clock_.PerformanceCounter();
  const int64_t middle = before + (after - before) / 2;
  NtpSample sample;
  sample.systemNs = realNs - CountsToNs(middle - edgeCount, clock_.PerformanceFrequency());
  // PPSOffset: the edge is seen that much after the second begins.
  sample.trueNs = utcSeconds * kNsPerSecond + PpsOffsetNsOf(settings_);
  sample.leap = 0;
  return sample;
}

void NtpFeed::Feed(int64_t edgeCount, int64_t utcSeconds) {
  const std::string path = settings_.ChronySocket.Get();
  const int32_t unit = settings_.NtpShmUnit.load();
  const bool shm = unit >= 0 && unit <= Settings::kShmUnitLast;
  if (path.empty() && !shm) return;

  const NtpSample sample = SampleOf(edgeCount, utcSeconds);
  journal_.Trace(4, "NTP feed: system clock %lld ns off the pulse",
                 static_cast<long long>(sample.systemNs - sample.trueNs));
  if (!path.empty()) {
    if (path != chronyPath_) {
      chronyPath_ = path;
      chrony_ = Streak{};
    }
    Report(chrony_, sender_.SendToChronySocket(path, sample), "chronyd's socket " + path);
  }
  if (shm) {
    if (unit != shmUnit_) {
      shmUnit_ = unit;
      shm_ = Streak{};
    }
    char what[32];
    std::snprintf(what, sizeof what, "SHM unit %d", static_cast<int>(unit));
    Report(shm_, sender_.WriteShmUnit(unit, sample), what);
  }
}

void NtpFeed::Report(Streak& streak, const FeedResult& result, const std::string& what) {
  if (result.Ok()) {
    if (!streak.working) {
      journal_.Trace(2, "NTP feed: %s receives the time of each pulse", what.c_str());
    }
    streak = Streak{false, true, 0};
    return;
  }
  // One line for each streak of one cause; another cause is a new streak.
  if (streak.failing && streak.error == result.error) return;
  streak = Streak{true, false, result.error};
  const std::string cause = result.detail.empty() ? ErrorText(result.error) : result.detail;
  journal_.Trace(2, "NTP feed: %s cannot be written cause %d (%s): tried again at the next pulse",
                 what.c_str(), static_cast<int>(result.error), cause.c_str());
}

bool NtpFeed::ServerKeepsClock() {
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
