// Framing of TSIP reports: DLE <id> <data, DLE doubled> DLE ETX, decoded one
// byte at a time so that a report may arrive over several reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orlix {

inline constexpr uint8_t kTsipDle = 0x10;
inline constexpr uint8_t kTsipEtx = 0x03;

enum TsipFrameState : uint8_t {
  kTsipIdle = 0,
  kTsipComplete = 1,    // a whole report is in `data`
  kTsipDleAtStart = 2,  // DLE seen at the start of a report
  kTsipInData = 3,
  kTsipDleInData = 4,  // DLE seen inside the report data
};

struct TsipFrame {
  static constexpr int16_t kCapacity = 256;

  int16_t length = 0;  // data bytes collected for the current report
  uint8_t state = kTsipIdle;
  uint8_t code = 0;                       // report identifier
  std::array<uint8_t, kCapacity> data{};  // unstuffed, without identifier and trailer

  void Reset() {
    length = 0;
    state = kTsipIdle;
  }

  // Advances the decoder by one received byte and returns the new state.
  // A report longer than kCapacity is dropped: the decoder goes idle and
  // nothing is written past `data`.
  uint8_t Feed(uint8_t byte);

 private:
  void Append(uint8_t byte);
};

}  // namespace orlix
