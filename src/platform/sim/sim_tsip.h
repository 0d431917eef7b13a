// The TSIP reports the simulated receiver sends and the commands it reads,
// built and parsed as a Trimble receiver does: DLE <id> <data, each DLE
// doubled> DLE ETX, multi-byte fields big-endian, floats IEEE 754.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_nmea.h"
#include "seams/system_clock.h"

namespace orlix::sim {

inline constexpr uint8_t kSimTsipDle = 0x10;
inline constexpr uint8_t kSimTsipEtx = 0x03;

// Report data, field by field.
class TsipFields {
 public:
  TsipFields& U8(uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  TsipFields& U16(uint16_t v) {
    return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
  }
  TsipFields& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  TsipFields& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
  }
  TsipFields& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  TsipFields& F32(float v);
  TsipFields& F64(double v);
  TsipFields& Zeros(size_t count) {
    bytes_.append(count, '\0');
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// DLE <id> <data with each DLE doubled> DLE ETX.
std::string TsipPacket(uint8_t id, std::string_view data);

// Splits the bytes written to the receiver into packets. A packet may come
// over several writes; bytes outside any packet are skipped, as a receiver
// does while it waits for the next DLE.
class TsipPacketReader {
 public:
  struct Packet {
    uint8_t id = 0;
    std::string data;  // without identifier, stuffing and trailer
  };
  void Feed(std::string_view bytes, std::vector<Packet>& packets);

 private:
  enum class State { kIdle, kDle, kData, kDataDle };
  State state_ = State::kIdle;
  Packet packet_;
};

// GPS week and second of week of a UTC second, with gpsUtcOffset (GPS minus
// UTC, whole seconds).
struct SimGpsTime {
  int week = 0;
  int64_t secondOfWeek = 0;
};
SimGpsTime GpsTimeOf(const SystemTime& utc, int gpsUtcOffset);

// What one second of TSIP output says.
struct SimTsipFix {
  SystemTime utc;           // the second the time report names
  bool leapSecond = false;  // utc stands for 23:59:60 (it holds 23:59:59)
  int gpsUtcOffset = 18;    // GPS minus UTC since 2017-01-01
  // False while the receiver has no almanac: the time report gives GPS
  // time with an offset of 0.
  bool utcOffsetKnown = true;
  bool timeValid = true;   // else the time report has no time and health says so
  bool timingUtc = false;  // timing packets: date and time in UTC, else GPS time
  bool fix3D = true;       // 3-D fix, else 2-D (with time) or none (without)
  // The place of the NMEA sentences: 48 deg 07.038' N, 11 deg 31.000' E.
  double latitudeDegrees = 48.0 + 7.038 / 60.0;
  double longitudeDegrees = 11.0 + 31.0 / 60.0;
  double altitude = 545.4;                         // metres
  std::array<double, 3> velocity{0.3, -0.4, 0.0};  // east, north, up; m/s
  std::vector<SimSatellite> satellites;
};

// Reports, each a complete packet.
std::string BuildTsipGpsTime(const SimTsipFix& fix);                             // 0x41
std::string BuildTsipSoftwareVersion();                                          // 0x45
std::string BuildTsipHealth(const SimTsipFix& fix);                              // 0x46
std::string BuildTsipSignalLevels(const std::vector<SimSatellite>& satellites);  // 0x47
std::string BuildTsipPosition(const SimTsipFix& fix);                            // 0x4A
std::string BuildTsipIoOptions(const std::array<uint8_t, 4>& options);           // 0x55
std::string BuildTsipSatSelection(const SimTsipFix& fix);                        // 0x6D
std::string BuildTsipLastFix(const SimTsipFix& fix);                             // 0x8F-20
std::string BuildTsipPrimaryTiming(const SimTsipFix& fix);                       // 0x8F-AB
std::string BuildTsipSupplementalTiming(const SimTsipFix& fix);                  // 0x8F-AC

// The software version the simulated receiver reports.
inline constexpr std::string_view kSimTsipVersionText = "Nav 1.12 Sig 3.4";

}  // namespace orlix::sim
