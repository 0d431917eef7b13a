#include "core/gnss/tsip/tsip_frame.h"

namespace orlix {

void TsipFrame::Append(uint8_t byte) {
  if (length >= kCapacity) {
    // Longer than any report we use, and longer than the buffer: drop it.
    state = kTsipIdle;
    length = 0;
    return;
  }
  data[static_cast<std::size_t>(length)] = byte;
  ++length;
}

uint8_t TsipFrame::Feed(uint8_t byte) {
  switch (state) {
    case kTsipIdle:
    case kTsipComplete:
      state = byte == kTsipDle ? kTsipDleAtStart : kTsipIdle;
      break;
    case kTsipDleAtStart:
      if (byte == 0x00 || byte == kTsipEtx || byte == kTsipDle) {
        // The tail of a previous report, or stuffing seen out of step.
        state = kTsipIdle;
      } else {
        state = kTsipInData;
        code = byte;
      }
      break;
    case kTsipInData:
      if (byte == kTsipDle) {
        state = kTsipDleInData;
      } else {
        Append(byte);
      }
      break;
    case kTsipDleInData:
      if (byte == kTsipEtx) {
        state = kTsipComplete;
      } else if (byte == kTsipDle) {
        state = kTsipInData;
        Append(kTsipDle);
      } else {
        // A lone DLE inside data can only start a new report.
        state = kTsipDleAtStart;
        code = byte;
      }
      break;
    default:
      state = kTsipIdle;
      break;
  }
  if (state == kTsipIdle || state == kTsipDleAtStart) length = 0;
  return state;
}

}  // namespace orlix
