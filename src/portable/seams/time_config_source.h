// The time-configuration seam: the PC's time zone as the system keeps it, and
// whether something else already keeps the clock on Internet time.
//
// The Internet-time side is shaped after Windows, where the answer comes from
// the service control manager (the w32Time service) and, when the service
// cannot be asked, from the service's configured synchronisation type. Other
// systems report their own time-keeping client in the same terms, so that one
// set of rules and journal lines serves every platform. Error codes are the
// system's own (Win32 error numbers, errno on Linux).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlix {

struct TimeZoneReading {
  static constexpr size_t kZoneNameSize = 128;  // with the terminating zero

  // Minutes, Windows' sign: UTC = local time + bias (Paris in winter: -60).
  // The active bias, so it changes at each daylight-saving transition.
  int32_t bias = 0;
  // 1 when the clock follows daylight saving automatically, else 0.
  int32_t daylight = 0;
  // Always ends with a zero; empty when the system gives no name.
  char zoneName[kZoneNameSize] = {};
};

// The service control manager's state numbers.
namespace servicestate {
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kContinuePending = 5;
inline constexpr uint32_t kPausePending = 6;
inline constexpr uint32_t kPaused = 7;
}  // namespace servicestate

// How far a status query of the time service got.
struct TimeServiceStatus {
  enum class Failure : uint8_t {
    kNone,         // `state` holds the service's state
    kOpenManager,  // the service control manager could not be opened
    kOpenService,  // the time service could not be opened (absent, no right)
    kQueryStatus,  // its status could not be read
  };
  Failure failure = Failure::kNone;
  uint32_t state = 0;  // a servicestate number when failure is kNone
  uint32_t error = 0;  // the system's error code of the failed step
};

class TimeConfigSource {
 public:
  virtual ~TimeConfigSource() = default;

  // The zone now in force. False when its bias cannot be read; `error` then
  // holds the system's error code. On success every field of `zone` is set.
  virtual bool ReadTimeZone(TimeZoneReading& zone, uint32_t& error) = 0;

  // The state of the service that synchronises the clock with an Internet
  // time server.
  virtual TimeServiceStatus QueryTimeService() = 0;

  // The synchronisation type configured for that service ("NTP", "NT5DS",
  // "NoSync", ...), consulted when the service cannot be asked. False when
  // there is none; `error` is the system's code, 0 when the platform keeps no
  // such setting at all. The text always ends with a zero.
  static constexpr size_t kTypeSize = 128;
  virtual bool ReadTimeServiceType(char (&type)[kTypeSize], uint32_t& error) = 0;
};

}  // namespace orlix
