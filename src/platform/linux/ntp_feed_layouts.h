// What the NTP servers of this machine read, laid out as their
// documentation describes it, in this machine's own C layout (the servers
// are built for it too).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace orlix {

// chronyd's SOCK reference clock: one datagram per sample.
struct ChronySockSample {
  timeval tv;     // the system clock at the sample
  double offset;  // true time minus the system clock, in seconds
  int pulse;      // non-zero: only the offset within the second is known
  int leap;       // 0 normal, 1 a second inserted, 2 a second deleted
  int pad;        // ignored
  int magic;      // kChronySockMagic
};
inline constexpr int kChronySockMagic = 0x534f434b;  // "SOCK"

// The NTP shared-memory segment of ntpd's SHM driver, which chronyd's reads
// too. In mode 1 the writer counts up before and after it writes, and a
// reader takes the sample only when the count did not move meanwhile and
// the valid flag is set; the reader clears the flag.
struct NtpShmTime {
  int mode;
  volatile int count;
  time_t clockTimeStampSec;  // the true time of the sample
  int clockTimeStampUSec;
  time_t receiveTimeStampSec;  // the system clock at the sample
  int receiveTimeStampUSec;
  int leap;
  int precision;
  int nsamples;
  volatile int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};
// Unit n is the segment of key "NTP0" + n.
inline constexpr int32_t kNtpShmKeyBase = 0x4e545030;

}  // namespace orlix
