// Feeds an NTP server on this machine (chronyd, ntpd) with the time of each
// pulse that passed every check, through chronyd's SOCK reference clock or
// an NTP shared-memory unit. While a feed is on, that server keeps the
// system clock and this program leaves it alone (two programs steering one
// clock fight each other), unless FeedAndSet asks for both.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/journal/journal.h"
#include "core/settings/settings.h"
#include "seams/ntp_feed_sender.h"

namespace orlix {

class NtpFeed {
 public:
  NtpFeed(Journal& journal, const Settings& settings, NtpFeedSender& sender);

  // Whether any feed is configured.
  bool On() const;

  // A pulse that passed every rule: systemAtEdgeNs is the system clock at
  // the edge (the offset measurement's reading, see ClockKeeping), utcSeconds
  // the UTC second it starts (seconds since 1970).
  // Each configured feed gets one sample; a feed that fails is journalled
  // once until it works again, and tried again at the next pulse.
  void Feed(int64_t systemAtEdgeNs, int64_t utcSeconds);

  // Asked where the clock would be set: true when the fed server keeps it
  // (said once in the journal), false when this program may set it.
  bool ServerKeepsClock();

  // The sample of a pulse: the system clock at the edge against the pulse's
  // UTC second moved by PPSOffset.
  NtpSample SampleOf(int64_t systemAtEdgeNs, int64_t utcSeconds) const;

  // The feeds the settings configure now, each with whether its last sample
  // went through (false too while it has had none). Callable from any
  // thread (the metrics).
  struct Health {
    bool chrony = false;  // true: chronyd's socket; false: an SHM unit
    std::string path;     // the socket's path
    int unit = 0;         // the SHM unit
    bool up = false;
  };
  std::vector<Health> Feeds() const;

 private:
  struct Streak {
    bool failing = false;
    bool working = false;
    uint32_t error = 0;
  };
  void Report(Streak& streak, const FeedResult& result, const std::string& what);

  Journal& journal_;
  const Settings& settings_;
  NtpFeedSender& sender_;
  Streak chrony_;
  Streak shm_;
  std::string chronyPath_;  // the path the streak is about
  int32_t shmUnit_ = Settings::kShmUnitOff;
  bool keepsClockSaid_ = false;
  // What Feeds() reads: the target of the last sample of each feed, and
  // whether it went through.
  mutable std::mutex healthLock_;
  std::string upChronyPath_;  // empty: none went through
  int32_t upShmUnit_ = Settings::kShmUnitOff;
};

}  // namespace orlix
