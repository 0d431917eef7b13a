// An NTP feed backend that keeps every sample and fails on demand.
#pragma once

#include <string>
#include <vector>

#include "seams/ntp_feed_sender.h"

namespace orlix::test {

class RecordingNtpFeedSender : public NtpFeedSender {
 public:
  struct Sent {
    std::string where;  // the socket's path, or "shm N"
    NtpSample sample;
  };
  std::vector<Sent> sent;
  FeedResult socketResult;  // what the next sends return
  FeedResult shmResult;

  FeedResult SendToChronySocket(const std::string& path, const NtpSample& sample) override {
    if (socketResult.Ok()) sent.push_back({path, sample});
    return socketResult;
  }
  FeedResult WriteShmUnit(int unit, const NtpSample& sample) override {
    if (shmResult.Ok()) sent.push_back({"shm " + std::to_string(unit), sample});
    return shmResult;
  }
};

}  // namespace orlix::test
