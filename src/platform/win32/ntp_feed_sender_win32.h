// The NTP feeds on Windows: the named file mapping that ntpd's SHM driver
// reads ("NTP0" to "NTP3"; made in the global namespace, where ntpd running
// as a service looks for it). chronyd's socket does not exist here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "seams/ntp_feed_sender.h"

namespace orlix {

// The segment as ntpd for Windows lays it out: its time_t has 64 bits.
struct NtpShmTimeWindows {
  int32_t mode;
  volatile int32_t count;
  alignas(8) int64_t clockTimeStampSec;  // the true time of the sample
  int32_t clockTimeStampUSec;
  alignas(8) int64_t receiveTimeStampSec;  // the system clock at the sample
  int32_t receiveTimeStampUSec;
  int32_t leap;
  int32_t precision;
  int32_t nsamples;
  volatile int32_t valid;
  uint32_t clockTimeStampNSec;
  uint32_t receiveTimeStampNSec;
  int32_t dummy[8];
};
static_assert(offsetof(NtpShmTimeWindows, clockTimeStampSec) == 8);
static_assert(offsetof(NtpShmTimeWindows, receiveTimeStampSec) == 24);
static_assert(offsetof(NtpShmTimeWindows, valid) == 48);
static_assert(offsetof(NtpShmTimeWindows, receiveTimeStampNSec) == 56);
static_assert(sizeof(NtpShmTimeWindows) == 96);

class Win32NtpFeedSender : public NtpFeedSender {
 public:
  // namePrefix: the name of unit n is the prefix followed by n.
  explicit Win32NtpFeedSender(std::string namePrefix = "Global\\NTP")
      : namePrefix_(std::move(namePrefix)) {}
  ~Win32NtpFeedSender() override { Close(); }

  FeedResult SendToChronySocket(const std::string& path, const NtpSample& sample) override;
  FeedResult WriteShmUnit(int unit, const NtpSample& sample) override;
  void Close() override;

  // The name of unit `unit`'s mapping.
  std::string NameOf(int unit) const { return namePrefix_ + std::to_string(unit); }

 private:
  FeedResult Open(int unit);

  std::string namePrefix_;
  void* mappings_[4] = {};
  NtpShmTimeWindows* views_[4] = {};
};

}  // namespace orlix
