/*
 * Checks the TSIP field helpers: big-endian readers at byte offsets, conversion of GPS time of
 * week, week and UTC offset into a SystemTime, degree-minute-second angle texts bounded by a
 * limit, and parsing of a whole 8F-20 fix report built byte by byte with the test report builder.
 * Each table pairs an input with its expected result, and conversions that fail must leave their
 * output as it was.
 */
#include "core/gnss/tsip/tsip_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/model/civil_time.h"
#include "support/tsip_report_builder.h"

namespace orlix {
namespace {

using test::TsipData;

// Non-finite time of week or offset must be rejected, not turned into a date.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The same bytes are read at overlapping offsets as unsigned and as signed: 0x8001 as a signed
// 16-bit value is 0x8001 - 0x10000 = -32767, and 0xFFFFFFFE as a signed 32-bit value is -2.
TEST(TsipFields, BigEndianReaders) {
  const std::vector<uint8_t> d{0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0x80, 0x00,
                               0x00, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
  EXPECT_EQ(TsipU16(d, 0), 0x8001);
  EXPECT_EQ(TsipI16(d, 0), -32767);
  EXPECT_EQ(TsipU32(d, 2), 0xFFFFFFFEu);
  EXPECT_EQ(TsipI32(d, 2), -2);
  // Exact comparisons, so the float and double readers must reproduce the stored bits, not an
  // approximation.
  EXPECT_EQ(TsipFloat(d, 6), 1.0f);
  EXPECT_EQ(TsipDouble(d, 10), 3.141592653589793);
}

TEST(TsipFields, GpsTimeToUtc) {
  struct Case {
    float timeOfWeek;
    int week;
    float offset;
    bool ok;
    SystemTime utc;  // year, month, day of week, day, hour, minute, second
  };
  // The seconds into the week after the offset, s = timeOfWeek - offset, must land in [0, 604800),
  // a negative s borrowing one week. For example 10 - 18 = -8 in week 1900 is 8 seconds before
  // that week starts, so 23:59:52 the day before, while in week 0 there is no earlier week and the
  // call fails.
  const Case cases[] = {
      {345618.0f, 1900, 18.0f, true, {2016, 6, 4, 9, 0, 0, 0, 0}},
      // The first seconds of a week are, in UTC, the end of the previous one.
      {10.0f, 1900, 18.0f, true, {2016, 6, 6, 4, 23, 59, 52, 0}},
      {18.0f, 0, 18.0f, true, {1980, 1, 0, 6, 0, 0, 0, 0}},
      {604799.5f, 1900, 0.0f, true, {2016, 6, 6, 11, 23, 59, 59, 0}},
      {86399.99f, 2000, 0.0f, true, {2018, 5, 0, 6, 23, 59, 59, 0}},
      // The week as received, even far ahead: the date the receiver names.
      {18.0f, 32767, 18.0f, true, {2608, 1, 0, 3, 0, 0, 0, 0}},
      {17.0f, 1900, 18.0f, false, {}},      // s = -1
      {604818.0f, 1900, 18.0f, false, {}},  // s = 604800
      {1e9f, 1900, 0.0f, false, {}},
      {-700000.0f, 1900, 0.0f, false, {}},  // still negative after a week
      {10.0f, 0, 18.0f, false, {}},         // before the first week
      {100.0f, -1, 18.0f, false, {}},
      {100.0f, -32768, 18.0f, false, {}},
      {kNaN, 1900, 18.0f, false, {}},
      {kInf, 1900, 18.0f, false, {}},
      {-kInf, 1900, 18.0f, false, {}},
      {100.0f, 1900, kNaN, false, {}},
      {100.0f, 1900, kInf, false, {}},
      {kInf, 1900, kInf, false, {}},
  };
  // Each call starts from a recognisable value, so a failure can be shown to write nothing into
  // utc.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeOfWeek << " week " << c.week << " off " << c.offset);
    const SystemTime untouched{1999, 9, 9, 9, 9, 9, 9, 9};
    SystemTime utc = untouched;
    EXPECT_EQ(GpsTimeToUtc(c.timeOfWeek, c.week, c.offset, utc), c.ok);
    EXPECT_EQ(utc, c.ok ? c.utc : untouched);
  }
}

TEST(TsipFields, AngleTexts) {
  struct Case {
    double degrees;
    double limit;
    const char* text;
  };
  // The text is sign, degrees, two-digit minutes and seconds to two decimals. For 48.1173: 0.1173
  // * 60 = 7.038 minutes, and 0.038 * 60 = 2.28 seconds. A magnitude just at the limit is still
  // formatted; above it, NaN or infinity gives an empty string.
  const Case cases[] = {
      {48.1173, 90, "+48\xB0 07' 2.28\""},
      {-122.5, 180, "-122\xB0 30' 0.00\""},
      {0.0, 90, "+0\xB0 00' 0.00\""},
      {44.0 + 7.0 / 60 + 12.34 / 3600, 90, "+44\xB0 07' 12.34\""},
      // Just short of a whole minute: rounded up into the minute, never 60.00.
      {10.0 + 59.0 / 60 + 59.999 / 3600, 90, "+11\xB0 00' 0.00\""},
      {90.0, 90, "+90\xB0 00' 0.00\""},
      {90.01, 90, ""},
      {-180.5, 180, ""},
      {std::numeric_limits<double>::quiet_NaN(), 90, ""},
      {std::numeric_limits<double>::infinity(), 180, ""},
      {1e300, 180, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(FormatTsipAngle(c.degrees, c.limit), c.text);
  }
}

// Time, latitude, altitude, flags and satellite list stay fixed; only velocities, the velocity
// scale byte and the longitude vary, so one builder serves both parse checks.
std::vector<uint8_t> Fix8F20(int16_t ve, int16_t vn, int16_t vu, bool fineVelocity,
                             uint32_t longitudeUnits) {
  TsipData d;
  d.U8(0x20).U8(0).I16(ve).I16(vn).I16(vu);
  d.U32(45296789);    // 12:34:56.789 on the first day of the week
  d.I32(0x20000000);  // a quarter semicircle: 45 degrees north
  d.U32(longitudeUnits);
  d.I32(123456);  // 123.456 m
  // This byte selects the velocity scale: an input of 100 must parse as 2.0 when it is 0 and as
  // 0.5 when it is 1.
  d.U8(fineVelocity ? 1 : 0).U8(0);
  d.U8(3).U8(0x02).U8(5).U8(0);  // datum byte, fix flags, satellites, reserved
  d.I16(1900);
  // Each identifier byte carries high bits (0xC1 to 0xC8), which the parse must drop to give
  // identifiers 1 to 8; the data bytes run 0 to 7.
  for (uint8_t i = 0; i < 8; ++i) d.U8(static_cast<uint8_t>(0xC0 | (i + 1))).U8(i);
  // The fixed fields must add up to exactly 48 bytes before the fill, or every later offset the
  // parser uses would shift.
  EXPECT_EQ(d.bytes().size(), 48u);
  d.Fill(8, 0);
  return d.bytes();
}

TEST(TsipFields, Report8F20) {
  const auto coarse = ParseTsip8F20(Fix8F20(100, -50, 5, false, 0xC0000000u));
  EXPECT_DOUBLE_EQ(coarse.velocity[0], 2.0);
  EXPECT_DOUBLE_EQ(coarse.velocity[1], -1.0);
  EXPECT_DOUBLE_EQ(coarse.velocity[2], 0.1);
  EXPECT_EQ(coarse.timeOfWeekMs, 45296789u);
  // 0x20000000 is 2^29; at 2^31 units per semicircle that is a quarter semicircle, pi/4 radians.
  EXPECT_DOUBLE_EQ(coarse.latitude, std::numbers::pi / 4);
  // 1.5 semicircles east is half a semicircle west.
  EXPECT_DOUBLE_EQ(coarse.longitude, -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(coarse.altitude, 123.456);
  EXPECT_EQ(coarse.datum, 2);
  EXPECT_EQ(coarse.fixFlags, 0x02);
  EXPECT_EQ(coarse.satelliteCount, 5);
  EXPECT_EQ(coarse.week, 1900);
  EXPECT_EQ(coarse.satIds[0], 1);
  EXPECT_EQ(coarse.satIds[7], 8);
  EXPECT_EQ(coarse.satData[7], 7);

  // 0x40000000 is half a semicircle east and stays positive: pi/2.
  const auto fine = ParseTsip8F20(Fix8F20(100, -50, 5, true, 0x40000000u));
  EXPECT_DOUBLE_EQ(fine.velocity[0], 0.5);
  EXPECT_DOUBLE_EQ(fine.velocity[1], -0.25);
  EXPECT_DOUBLE_EQ(fine.velocity[2], 0.025);
  EXPECT_DOUBLE_EQ(fine.longitude, std::numbers::pi / 2);
}

}  // namespace
}  // namespace orlix
