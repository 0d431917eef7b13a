// Field readers and conversions for TSIP report data: big-endian integers,
// IEEE 754 floats, GPS week/second to UTC, angle texts. Pure functions, so
// that tools and tests can use them without a decoder.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "seams/system_clock.h"

namespace orlix {

// The callers check the report length first; these only read what they are
// given an offset into.
inline uint16_t TsipU16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}
inline int16_t TsipI16(std::span<const uint8_t> d, size_t at) {
  return static_cast<int16_t>(TsipU16(d, at));
}
inline uint32_t TsipU32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 |
         uint32_t{d[at + 3]};
}
inline int32_t TsipI32(std::span<const uint8_t> d, size_t at) {
  return static_cast<int32_t>(TsipU32(d, at));
}
inline float TsipFloat(std::span<const uint8_t> d, size_t at) {
  return std::bit_cast<float>(TsipU32(d, at));
}
inline double TsipDouble(std::span<const uint8_t> d, size_t at) {
  return std::bit_cast<double>(uint64_t{TsipU32(d, at)} << 32 | TsipU32(d, at + 4));
}

inline constexpr int32_t kSecondsPerWeek = 604800;

// UTC date and time of GPS week `week`, second `timeOfWeek`, with GPS-UTC
// offset `utcOffset`. The second is taken in single precision; when the
// offset takes it below 0 it belongs to the previous week. False (utc
// untouched) when the values name no date: a non-finite second, a second of
// exactly -1 or still outside the week once the offset is applied, a week
// before the first.
// The day of the week follows the date; milliseconds are 0.
bool GpsTimeToUtc(float timeOfWeek, int week, float utcOffset, SystemTime& utc);

// Whether a GPS-UTC offset (seconds) can be that of a time the program may
// write: a whole number of seconds near the 18 counted since 2017. A
// receiver without its almanac sends 0.
bool PlausibleUtcOffset(float utcOffset);

// "+48<deg> 07' 02.28"" with the degree sign as byte 0xB0 (ANSI code page);
// empty when the angle is not finite or its magnitude exceeds `limit`.
std::string FormatTsipAngle(double degrees, double limit);

// Report 0x8F-20, last fix with extra information (56 data bytes).
struct TsipFix8F20 {
  std::array<double, 3> velocity{};  // east, north, up; m/s
  uint32_t timeOfWeekMs = 0;
  double latitude = 0;   // radians
  double longitude = 0;  // radians, -pi..pi
  double altitude = 0;   // metres
  int datum = 0;
  uint8_t fixFlags = 0;
  int satelliteCount = 0;
  int week = 0;
  std::array<uint8_t, 8> satIds{};  // low six bits of each identifier byte
  std::array<uint8_t, 8> satData{};
};
inline constexpr int16_t kTsip8F20Length = 56;
// d holds exactly the 56 data bytes, sub-code first.
TsipFix8F20 ParseTsip8F20(std::span<const uint8_t> d);

// Report 0x8F-AB, primary timing (17 data bytes): the time of the pulse
// that has just gone, sent once a second by Trimble's timing receivers.
struct TsipTiming8FAB {
  // Timing flags (byte 9).
  static constexpr uint8_t kUtcTime = 0x01;       // date and time fields are UTC, else GPS time
  static constexpr uint8_t kUtcPps = 0x02;        // the pulse is on UTC, else on GPS time
  static constexpr uint8_t kTimeNotSet = 0x04;    // the receiver has no time yet
  static constexpr uint8_t kNoUtcInfo = 0x08;     // the GPS-UTC offset is not known
  static constexpr uint8_t kTimeFromUser = 0x10;  // the time was entered, not received

  uint32_t timeOfWeek = 0;  // GPS seconds
  uint16_t week = 0;
  int16_t utcOffset = 0;  // GPS minus UTC, seconds
  uint8_t flags = 0;
  // Date and time of the pulse, in UTC or GPS time as the flags say.
  uint8_t second = 0, minute = 0, hour = 0, day = 0, month = 0;
  uint16_t year = 0;
};
inline constexpr int16_t kTsip8FABLength = 17;
// d holds exactly the 17 data bytes, sub-code first.
TsipTiming8FAB ParseTsip8FAB(std::span<const uint8_t> d);

// Why a primary timing report gives no UTC time, or kUsable when it does.
enum class TsipTimingVerdict {
  kUsable,
  kTimeNotSet,        // the receiver has no time, or one entered by hand
  kUtcOffsetUnknown,  // GPS time without a known GPS-UTC offset
  kNoSuchTime,        // the fields name no second
};
// The UTC second a primary timing report names: its date and time fields
// when they are UTC, the same minus the report's GPS-UTC offset when they
// are GPS time. A receiver that says its time is not set or was entered by
// hand, or that it lacks the offset (or gives one that is not today's),
// names none. A UTC second 60 (23:59:60) is kept as it is; GPS time has no
// such second.
TsipTimingVerdict TimingReportUtc(const TsipTiming8FAB& report, SystemTime& utc);

// Report 0x8F-AC, supplemental timing (68 data bytes).
struct TsipTiming8FAC {
  uint8_t receiverMode = 0;  // 0 auto, 1 single satellite, 3 2-D, 4 3-D, 5 reference, 6 clock hold,
                             // 7 overdetermined clock
  uint8_t surveyProgress = 0;  // percent
  uint16_t criticalAlarms = 0;
  uint16_t minorAlarms = 0;
  uint8_t decodingStatus = 0;  // 0x00 doing fixes; the codes of report 0x46
  double latitude = 0;         // radians
  double longitude = 0;        // radians
  double altitude = 0;         // metres
};
inline constexpr int16_t kTsip8FACLength = 68;
// d holds exactly the 68 data bytes, sub-code first.
TsipTiming8FAC ParseTsip8FAC(std::span<const uint8_t> d);

}  // namespace orlix
