#include "core/gnss/tsip/tsip_fields.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/model/civil_time.h"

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

TsipTiming8FAB ParseTsip8FAB(std::span<const uint8_t> d) {
  TsipTiming8FAB t;
  t.timeOfWeek = TsipU32(d, 1);
  t.week = TsipU16(d, 5);
  t.utcOffset = TsipI16(d, 7);
  t.flags = d[9];
  t.second = d[10];
  t.minute = d[11];
  t.hour = d[12];
  t.day = d[13];
  t.month = d[14];
  t.year = TsipU16(d, 15);
  return t;
}

TsipTimingVerdict TimingReportUtc(const TsipTiming8FAB& report, SystemTime& utc) {
  // A time entered by hand says nothing of the second the pulse starts.
  if (report.flags & (TsipTiming8FAB::kTimeNotSet | TsipTiming8FAB::kTimeFromUser)) {
    return TsipTimingVerdict::kTimeNotSet;
  }
  // Without the offset the receiver's UTC is GPS time under another name;
  // and a UTC made with an offset that is not today's is no better.
  if ((report.flags & TsipTiming8FAB::kNoUtcInfo) ||
      !PlausibleUtcOffset(static_cast<float>(report.utcOffset))) {
    return TsipTimingVerdict::kUtcOffsetUnknown;
  }
  const bool isUtc = (report.flags & TsipTiming8FAB::kUtcTime) != 0;
  if (report.year < 1980 || report.month < 1 || report.month > 12 || report.day < 1 ||
      report.day > DaysInMonth(report.year, report.month) || report.hour > 23 ||
      report.minute > 59) {
    return TsipTimingVerdict::kNoSuchTime;
  }
  // Only UTC inserts a second, and only at the end of a June or December.
  const bool leap = report.second == 60;
  if (report.second > 60 || (leap && !(isUtc && report.hour == 23 && report.minute == 59 &&
                                       ((report.month == 6 && report.day == 30) ||
                                        (report.month == 12 && report.day == 31))))) {
    return TsipTimingVerdict::kNoSuchTime;
  }
  const int64_t fields = DaysFromCivil(report.year, report.month, report.day) * 86400 +
                         report.hour * 3600 + report.minute * 60 + (leap ? 59 : report.second);
  utc = FromUnixSeconds(isUtc ? fields : fields - report.utcOffset, 0);
  if (leap) utc.wSecond = 60;
  return TsipTimingVerdict::kUsable;
}

TsipTiming8FAC ParseTsip8FAC(std::span<const uint8_t> d) {
  TsipTiming8FAC t;
  t.receiverMode = d[1];
  t.surveyProgress = d[3];
  t.criticalAlarms = TsipU16(d, 8);
  t.minorAlarms = TsipU16(d, 10);
  t.decodingStatus = d[12];
  t.latitude = TsipDouble(d, 36);
  t.longitude = TsipDouble(d, 44);
  t.altitude = TsipDouble(d, 52);
  return t;
}

}  // namespace orlix
