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

#include "platform/system_clock.h"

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

}  // namespace orlix
