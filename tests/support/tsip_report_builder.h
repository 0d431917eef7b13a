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

}  // namespace orlix::test
