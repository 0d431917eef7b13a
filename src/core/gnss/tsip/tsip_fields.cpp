#include "core/gnss/tsip/tsip_fields.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/clock/civil_time.h"

namespace orlix {

bool GpsTimeToUtc(float timeOfWeek, int week, float utcOffset, SystemTime& utc) {
  float s = timeOfWeek - utcOffset;
  if (!std::isfinite(s)) return false;
  if (s == -1.0f) return false;
  if (s < 0) {
    // The offset takes the first seconds of a week back into the previous one.
    s += static_cast<float>(kSecondsPerWeek);
    --week;
  }
  if (s < 0 || s >= static_cast<float>(kSecondsPerWeek)) return false;
  // GPS weeks count from 1980; a negative one is no week the receiver can be in.
  if (week < 0) return false;

  // Whole seconds, then integer arithmetic, so that hour, minute and day
  // always agree with each other.
  const int64_t second = static_cast<int64_t>(s);
  constexpr int64_t kGpsEpochDays = DaysFromCivil(1980, 1, 6);
  const int64_t unixSeconds = kGpsEpochDays * 86400 + int64_t{week} * kSecondsPerWeek + second;
  utc = FromUnixSeconds(unixSeconds, 0);
  return true;
}

bool PlausibleUtcOffset(float utcOffset) {
  if (!std::isfinite(utcOffset) || utcOffset != std::floor(utcOffset)) return false;
  // 18 s since 2017-01-01. The program writes no time before its own build,
  // so no earlier offset is right for a time it may write (a receiver whose
  // week counter rolled over still sends today's offset); a few leap
  // seconds may yet be inserted or removed.
  return utcOffset >= 15.0f && utcOffset <= 25.0f;
}

std::string FormatTsipAngle(double degrees, double limit) {
  if (!std::isfinite(degrees) || std::fabs(degrees) > limit) return {};
  // Rounded once, to hundredths of an arc second, so that the seconds never
  // read 60.00.
  const int64_t hundredths = std::llround(std::fabs(degrees) * 360000.0);
  const int whole = static_cast<int>(hundredths / 360000);
  const int minutes = static_cast<int>(hundredths / 6000 % 60);
  const double seconds = static_cast<double>(hundredths % 6000) / 100.0;
  char text[64];
  std::snprintf(text, sizeof text,
                "%c%d"
                "\xB0"
                " %2.2d' %02.2f\"",
                degrees < 0 ? '-' : '+', whole, minutes, seconds);
  return text;
}

TsipFix8F20 ParseTsip8F20(std::span<const uint8_t> d) {
  TsipFix8F20 fix;
  const double scale = (d[24] & 0x01) ? 0.005 : 0.02;
  for (size_t i = 0; i < 3; ++i) fix.velocity[i] = TsipI16(d, 2 + 2 * i) * scale;
  fix.timeOfWeekMs = TsipU32(d, 8);
  constexpr double kSemicircle = std::numbers::pi / 2147483648.0;  // pi * 2^-31 rad
  fix.latitude = TsipI32(d, 12) * kSemicircle;
  fix.longitude = TsipU32(d, 16) * kSemicircle;
  if (fix.longitude > std::numbers::pi) fix.longitude -= 2 * std::numbers::pi;
  fix.altitude = TsipI32(d, 20) / 1000.0;
  fix.datum = int{d[26]} - 1;
  fix.fixFlags = d[27];
  fix.satelliteCount = d[28];
  fix.week = TsipI16(d, 30);
  for (size_t i = 0; i < 8; ++i) {
    fix.satIds[i] = d[32 + 2 * i] & 0x3F;
    fix.satData[i] = d[33 + 2 * i];
  }
  return fix;
}

}  // namespace orlix
