// The hand-over of GNSS time to an NTP server running beside this program:
// chronyd's SOCK reference clock (a Unix datagram socket) and the NTP
// shared-memory reference clock (ntpd's and chronyd's SHM driver). The
// engine decides when a sample is good and what it says; a backend only
// writes it where the server reads it.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "seams/error_text.h"
#include "seams/nanoseconds.h"

namespace orlix {

// One pulse as an NTP server takes it.
struct NtpSample {
  // What the system clock showed at the pulse, in nanoseconds since
  // 1970-01-01 00:00 UTC.
  int64_t systemNs = 0;
  // The GNSS time of the same pulse (the UTC second it starts), on the same
  // scale.
  int64_t trueNs = 0;
  // 0 no leap second announced, 1 one inserted at the end of the day,
  // 2 one deleted.
  int leap = 0;
  // How fine the pulse timing is, as a power of two in seconds.
  int precision = -20;
};

// Writes a sample into an NTP shared-memory segment as its drivers read it
// in mode 1: the count moves before and after the fields, so a reader that
// met the write half-way sees two different counts and drops what it read;
// valid is raised last. `fence` is a full hardware barrier. The segment's
// layout (its field types) is the system's.
template <typename Segment, typename Fence>
void WriteShmSample(Segment& segment, const NtpSample& sample, Fence fence) {
  const auto as = [](const auto& field, int64_t value) {
    return static_cast<std::remove_cv_t<std::remove_reference_t<decltype(field)>>>(value);
  };
  // The servers' records hold whole seconds and the nanoseconds into the
  // second (0 to 999999999, also before 1970).
  const SecondsAndNs clock = SplitNs(sample.trueNs);
  const SecondsAndNs receive = SplitNs(sample.systemNs);
  segment.valid = 0;
  segment.mode = 1;
  segment.count = segment.count + 1;
  fence();
  segment.clockTimeStampSec = as(segment.clockTimeStampSec, clock.seconds);
  segment.clockTimeStampUSec = as(segment.clockTimeStampUSec, clock.ns / 1000);
  segment.clockTimeStampNSec = as(segment.clockTimeStampNSec, clock.ns);
  segment.receiveTimeStampSec = as(segment.receiveTimeStampSec, receive.seconds);
  segment.receiveTimeStampUSec = as(segment.receiveTimeStampUSec, receive.ns / 1000);
  segment.receiveTimeStampNSec = as(segment.receiveTimeStampNSec, receive.ns);
  segment.leap = sample.leap;
  segment.precision = sample.precision;
  segment.nsamples = 3;
  fence();
  segment.count = segment.count + 1;
  segment.valid = 1;
}

struct FeedResult {
  uint32_t error = 0;  // 0: written; else the system's error code
  // Said in place of the system's text where the refusal is this
  // program's own (a unit that is not trusted, a wrong owner).
  std::string detail;

  bool Ok() const { return error == 0; }
};

class NtpFeedSender {
 public:
  virtual ~NtpFeedSender() = default;

  // Sends one sample to chronyd's SOCK reference clock listening on `path`.
  // A socket that is missing now may be there at the next pulse.
  virtual FeedResult SendToChronySocket(const std::string& path, const NtpSample& sample) = 0;

  // Writes one sample into the shared-memory segment of NTP unit `unit`
  // (0 to 3), creating it when it does not exist yet.
  virtual FeedResult WriteShmUnit(int unit, const NtpSample& sample) = 0;

  // Lets go of sockets and segments (the segment itself stays for the
  // server).
  virtual void Close() {}
};

// Where nothing can be fed; `why` says so in the journal.
class NoNtpFeedSender : public NtpFeedSender {
 public:
  static inline const uint32_t kNotSupported = SystemErrorNumber(SystemFailure::kNotSupported);
  explicit NoNtpFeedSender(std::string why = "not available here") : why_(std::move(why)) {}
  FeedResult SendToChronySocket(const std::string&, const NtpSample&) override {
    return {kNotSupported, why_};
  }
  FeedResult WriteShmUnit(int, const NtpSample&) override { return {kNotSupported, why_}; }

 private:
  std::string why_;
};

}  // namespace orlix
