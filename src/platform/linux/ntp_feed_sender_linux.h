// The NTP feeds on Linux: a Unix datagram socket for chronyd's SOCK
// reference clock, System V shared memory for the SHM units.
#pragma once

#include <map>
#include <string>

#include "platform/linux/ntp_feed_layouts.h"
#include "seams/ntp_feed_sender.h"

namespace orlix {

class LinuxNtpFeedSender : public NtpFeedSender {
 public:
  // keyBase: the key of unit 0 (tests use keys of their own).
  explicit LinuxNtpFeedSender(int32_t keyBase = kNtpShmKeyBase) : keyBase_(keyBase) {}
  ~LinuxNtpFeedSender() override { Close(); }

  FeedResult SendToChronySocket(const std::string& path, const NtpSample& sample) override;
  FeedResult WriteShmUnit(int unit, const NtpSample& sample) override;
  void Close() override;

  // The segment of a unit: root's with mode 0600 for units 0 and 1 (the
  // server trusts what only root can write), anyone's with mode 0666 for 2
  // and 3 (the reader clears the valid flag, so it writes too).
  static int ModeOfUnit(int unit) { return unit < 2 ? 0600 : 0666; }

 private:
  FeedResult Attach(int unit, NtpShmTime*& segment);

  int32_t keyBase_;
  int socket_ = -1;
  struct Attached {
    int id = -1;
    NtpShmTime* segment = nullptr;
  };
  std::map<int, Attached> segments_;
};

}  // namespace orlix
