// Builds TSIP report bytes for tests: big-endian fields, DLE stuffing and
// the DLE ETX trailer.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orlix::test {

class TsipData {
 public:
  TsipData& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  TsipData& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  TsipData& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  TsipData& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v));
  }
  TsipData& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  TsipData& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
  TsipData& F64(double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    return U32(static_cast<uint32_t>(bits >> 32)).U32(static_cast<uint32_t>(bits));
  }
  TsipData& Bytes(std::initializer_list<uint8_t> v) {
    bytes_.insert(bytes_.end(), v);
    return *this;
  }
  TsipData& Fill(size_t count, uint8_t v) {
    bytes_.insert(bytes_.end(), count, v);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// DLE <code> <data with each DLE doubled> DLE ETX.
inline std::vector<uint8_t> TsipReport(uint8_t code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out{0x10, code};
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0x10) out.push_back(0x10);
  }
  out.push_back(0x10);
  out.push_back(0x03);
  return out;
}
inline std::vector<uint8_t> TsipReport(uint8_t code, const TsipData& data) {
  return TsipReport(code, data.bytes());
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Report 0x41: time of week, week, GPS-UTC offset.
inline std::vector<uint8_t> TsipGpsTime(float timeOfWeek, int16_t week, float utcOffset) {
  return TsipReport(0x41, TsipData().F32(timeOfWeek).I16(week).F32(utcOffset));
}

// Report 0x8F-AB, primary timing: GPS time of week and week, GPS-UTC
// offset, timing flags, then second, minute, hour, day, month and year.
inline std::vector<uint8_t> TsipPrimaryTiming(uint32_t timeOfWeek, uint16_t week, int16_t utcOffset,
                                              uint8_t flags, uint16_t year, uint8_t month,
                                              uint8_t day, uint8_t hour, uint8_t minute,
                                              uint8_t second) {
  return TsipReport(0x8F, TsipData()
                              .U8(0xAB)
                              .U32(timeOfWeek)
                              .U16(week)
                              .I16(utcOffset)
                              .U8(flags)
                              .Bytes({second, minute, hour, day, month})
                              .U16(year));
}

// Report 0x8F-AC, supplemental timing, with the fields the program reads
// (the others 0): receiver mode, critical alarms, decoding status and the
// position (radians, metres).
inline std::vector<uint8_t> TsipSupplementalTiming(uint8_t mode, uint16_t criticalAlarms,
                                                   uint8_t decodingStatus, double latitude,
                                                   double longitude, double altitude) {
  return TsipReport(0x8F, TsipData()
                              .U8(0xAC)
                              .U8(mode)
                              .Fill(6, 0)
                              .U16(criticalAlarms)
                              .U16(0)
                              .U8(decodingStatus)
                              .Fill(23, 0)
                              .F64(latitude)
                              .F64(longitude)
                              .F64(altitude)
                              .Fill(8, 0));
}

}  // namespace orlix::test
