#include "platform/sim/sim_tsip.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/model/civil_time.h"

namespace orlix::sim {

namespace {

constexpr int64_t kSecondsPerWeek = 604800;
constexpr size_t kMaxPacketData = 256;

// Fix dimension of report 0x6D: 4 = 3-D, 3 = 2-D, 0 = none.
int Dimension(const SimTsipFix& fix) {
  if (!fix.timeValid) return 0;
  return fix.fix3D ? 4 : 3;
}

// The satellites in the fix, as many as the reports can list (eight).
std::vector<int> UsedPrns(const SimTsipFix& fix) {
  std::vector<int> prns;
  if (Dimension(fix) == 0) return prns;
  for (const SimSatellite& s : fix.satellites) {
    if (s.used && prns.size() < 8) prns.push_back(s.prn);
  }
  return prns;
}

float Radians(double degrees) {
  return static_cast<float>(degrees * std::numbers::pi / 180.0);
}

}  // namespace

TsipFields& TsipFields::F32(float v) {
  return U32(std::bit_cast<uint32_t>(v));
}

TsipFields& TsipFields::F64(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  return U32(static_cast<uint32_t>(bits >> 32)).U32(static_cast<uint32_t>(bits));
}

std::string TsipPacket(uint8_t id, std::string_view data) {
  std::string packet;
  packet.reserve(data.size() + 8);
  packet += static_cast<char>(kSimTsipDle);
  packet += static_cast<char>(id);
  for (char c : data) {
    packet += c;
    if (static_cast<uint8_t>(c) == kSimTsipDle) packet += c;
  }
  packet += static_cast<char>(kSimTsipDle);
  packet += static_cast<char>(kSimTsipEtx);
  return packet;
}

void TsipPacketReader::Feed(std::string_view bytes, std::vector<Packet>& packets) {
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kIdle:
        if (byte == kSimTsipDle) state_ = State::kDle;
        break;
      case State::kDle:
        if (byte == kSimTsipDle || byte == kSimTsipEtx || byte == 0) {
          state_ = State::kIdle;
        } else {
          packet_.id = byte;
          packet_.data.clear();
          state_ = State::kData;
        }
        break;
      case State::kData:
        if (byte == kSimTsipDle) {
          state_ = State::kDataDle;
        } else if (packet_.data.size() < kMaxPacketData) {
          packet_.data += c;
        } else {
          state_ = State::kIdle;  // longer than any command: not one
        }
        break;
      case State::kDataDle:
        if (byte == kSimTsipEtx) {
          packets.push_back(packet_);
          state_ = State::kIdle;
        } else if (byte == kSimTsipDle) {
          packet_.data += c;
          state_ = State::kData;
        } else {
          // A lone DLE: the packet was cut short and this one begins.
          packet_.id = byte;
          packet_.data.clear();
          state_ = State::kData;
        }
        break;
    }
  }
}

SimGpsTime GpsTimeOf(const SystemTime& utc, int gpsUtcOffset) {
  constexpr int64_t kGpsEpoch = DaysFromCivil(1980, 1, 6) * 86400;
  const int64_t gps = ToUnixSeconds(utc) + gpsUtcOffset - kGpsEpoch;
  return {static_cast<int>(gps / kSecondsPerWeek), gps % kSecondsPerWeek};
}

std::string BuildTsipGpsTime(const SimTsipFix& fix) {
  const SimGpsTime gps = GpsTimeOf(fix.utc, fix.gpsUtcOffset);
  // Without a time the receiver reports a negative time of week.
  const float timeOfWeek = fix.timeValid ? static_cast<float>(gps.secondOfWeek) : -1.0f;
  return TsipPacket(0x41, TsipFields()
                              .F32(timeOfWeek)
                              .I16(static_cast<int16_t>(gps.week))
                              .F32(static_cast<float>(fix.utcOffsetKnown ? fix.gpsUtcOffset : 0))
                              .Bytes());
}

std::string BuildTsipSoftwareVersion() {
  // Navigation processor 1.12 of 2016-11-30, signal processor 3.4 of 2016-10-02.
  return TsipPacket(
      0x45,
      TsipFields().U8(1).U8(12).U8(11).U8(30).U8(116).U8(3).U8(4).U8(10).U8(2).U8(116).Bytes());
}

std::string BuildTsipHealth(const SimTsipFix& fix) {
  // 0x00 doing fixes, 0x0B only three usable satellites (2-D), 0x01 no GPS time yet.
  const uint8_t status = !fix.timeValid ? 0x01 : fix.fix3D ? 0x00 : 0x0B;
  return TsipPacket(0x46, TsipFields().U8(status).U8(0x00).Bytes());
}

std::string BuildTsipSignalLevels(const std::vector<SimSatellite>& satellites) {
  TsipFields fields;
  uint8_t count = 0;
  for (const SimSatellite& s : satellites) count += s.snr >= 0 ? 1 : 0;
  fields.U8(count);
  for (const SimSatellite& s : satellites) {
    if (s.snr < 0) continue;
    fields.U8(static_cast<uint8_t>(s.prn)).F32(static_cast<float>(s.snr));
  }
  return TsipPacket(0x47, fields.Bytes());
}

std::string BuildTsipPosition(const SimTsipFix& fix) {
  const SimGpsTime gps = GpsTimeOf(fix.utc, fix.gpsUtcOffset);
  return TsipPacket(0x4A, TsipFields()
                              .F32(Radians(fix.latitudeDegrees))
                              .F32(Radians(fix.longitudeDegrees))
                              .F32(static_cast<float>(fix.altitude))
                              .F32(0.0f)  // clock bias
                              .F32(static_cast<float>(gps.secondOfWeek))
                              .Bytes());
}

std::string BuildTsipIoOptions(const std::array<uint8_t, 4>& options) {
  return TsipPacket(
      0x55, TsipFields().U8(options[0]).U8(options[1]).U8(options[2]).U8(options[3]).Bytes());
}

std::string BuildTsipSatSelection(const SimTsipFix& fix) {
  const std::vector<int> prns = UsedPrns(fix);
  const bool fixed = Dimension(fix) != 0;
  TsipFields fields;
  fields.U8(static_cast<uint8_t>(prns.size() << 4 | static_cast<size_t>(Dimension(fix))));
  for (float dop : {2.5f, 1.3f, 2.1f, 1.0f}) fields.F32(fixed ? dop : 99.9f);
  for (int prn : prns) fields.U8(static_cast<uint8_t>(prn));
  return TsipPacket(0x6D, fields.Bytes());
}

std::string BuildTsipLastFix(const SimTsipFix& fix) {
  const SimGpsTime gps = GpsTimeOf(fix.utc, fix.gpsUtcOffset);
  const std::vector<int> prns = UsedPrns(fix);
  constexpr double kVelocityUnit = 0.005;  // m/s, with the scaling flag set
  // Angles in 2^-31 semicircles: 2^31 of them make 180 degrees.
  constexpr double kUnitsPerDegree = 2147483648.0 / 180.0;
  TsipFields fields;
  fields.U8(0x20).U8(0);
  for (double v : fix.velocity) fields.I16(static_cast<int16_t>(std::lround(v / kVelocityUnit)));
  fields.U32(static_cast<uint32_t>(gps.secondOfWeek * 1000));
  fields.I32(static_cast<int32_t>(std::llround(fix.latitudeDegrees * kUnitsPerDegree)));
  // Longitude runs from 0 to 360 degrees, unsigned.
  const double east =
      fix.longitudeDegrees < 0 ? fix.longitudeDegrees + 360.0 : fix.longitudeDegrees;
  fields.U32(static_cast<uint32_t>(std::llround(east * kUnitsPerDegree)));
  fields.I32(static_cast<int32_t>(std::llround(fix.altitude * 1000.0)));
  fields.U8(0x01);  // velocity in units of 0.005 m/s
  fields.U8(0);
  fields.U8(1);                           // datum WGS-84 (index 0), stored plus one
  fields.U8(prns.empty() ? 0x01 : 0x00);  // fix flags: bit 0 no fix
  fields.U8(static_cast<uint8_t>(prns.size()));
  fields.U8(static_cast<uint8_t>(fix.gpsUtcOffset));
  fields.I16(static_cast<int16_t>(gps.week));
  for (size_t i = 0; i < 8; ++i) {
    fields.U8(i < prns.size() ? static_cast<uint8_t>(prns[i]) : 0).U8(0);
  }
  fields.Zeros(8);  // ionospheric parameters, not modelled
  return TsipPacket(0x8F, fields.Bytes());
}

std::string BuildTsipPrimaryTiming(const SimTsipFix& fix) {
  const SimGpsTime gps = GpsTimeOf(fix.utc, fix.gpsUtcOffset);
  uint8_t flags = 0;
  if (fix.timingUtc) flags |= 0x03;        // UTC time, pulse on UTC
  if (!fix.timeValid) flags |= 0x04;       // time not set
  if (!fix.utcOffsetKnown) flags |= 0x08;  // no UTC information
  // UTC needs the offset: without it the receiver can give GPS time only.
  const bool utcFields = fix.timingUtc && fix.utcOffsetKnown;
  SystemTime t = utcFields ? fix.utc : FromUnixSeconds(ToUnixSeconds(fix.utc) + fix.gpsUtcOffset);
  if (utcFields && fix.leapSecond) t.wSecond = 60;
  return TsipPacket(0x8F, TsipFields()
                              .U8(0xAB)
                              .U32(static_cast<uint32_t>(gps.secondOfWeek))
                              .U16(static_cast<uint16_t>(gps.week))
                              .I16(static_cast<int16_t>(fix.utcOffsetKnown ? fix.gpsUtcOffset : 0))
                              .U8(flags)
                              .U8(static_cast<uint8_t>(t.wSecond))
                              .U8(static_cast<uint8_t>(t.wMinute))
                              .U8(static_cast<uint8_t>(t.wHour))
                              .U8(static_cast<uint8_t>(t.wDay))
                              .U8(static_cast<uint8_t>(t.wMonth))
                              .U16(t.wYear)
                              .Bytes());
}

std::string BuildTsipSupplementalTiming(const SimTsipFix& fix) {
  // Overdetermined clock on a surveyed position; without a 3-D fix, the
  // automatic mode with only three usable satellites; without a time, no
  // GPS time yet.
  const uint8_t mode = fix.timeValid && fix.fix3D ? 7 : 0;
  const uint8_t status = !fix.timeValid ? 0x01 : fix.fix3D ? 0x00 : 0x0B;
  return TsipPacket(0x8F, TsipFields()
                              .U8(0xAC)
                              .U8(mode)
                              .U8(0)    // disciplining mode
                              .U8(100)  // self-survey progress, percent
                              .U32(0)   // holdover duration
                              .U16(0)   // critical alarms
                              .U16(0)   // minor alarms
                              .U8(status)
                              .U8(0)  // disciplining activity
                              .U8(0)  // spare status
                              .U8(0)
                              .F32(3.5f)   // PPS offset, ns
                              .F32(0.0f)   // clock offset
                              .U32(0)      // DAC value
                              .F32(0.0f)   // DAC voltage
                              .F32(41.5f)  // temperature, degrees Celsius
                              .F64(fix.latitudeDegrees * std::numbers::pi / 180.0)
                              .F64(fix.longitudeDegrees * std::numbers::pi / 180.0)
                              .F64(fix.altitude)
                              .F32(-1.25f)  // PPS quantisation error, ns
                              .U32(0)       // spare
                              .Bytes());
}

}  // namespace orlix::sim
