/*
 * Frames command sentences and hands them to the port writer. Each query first checks that the
 * link is not running TSIP. The PMTK commands go out only once m400Identified has been set.
 */
#include "core/gnss/nmea/nmea_commands.h"

#include <cstdio>

namespace orlix {

void NmeaCommands::SendSentence(std::string_view body) {
  if (writer_.LinkIsTsip()) return;
  // The commands are short constants; a longer text is cut rather than
  // overrunning the frame.
  constexpr size_t kMaxBody = 200;
  if (body.size() > kMaxBody) body = body.substr(0, kMaxBody);
  const int bodyLength = static_cast<int>(body.size());
  journal_.Trace(4, "Sending '%.*s'", bodyLength, body.data());
  unsigned checksum = 0;
  // The checksum is the XOR of every body byte. It is written in lower-case hex without padding,
  // so a checksum of 5 appears as "*5", not "*05".
  for (char c : body) checksum ^= static_cast<unsigned char>(c);
  char frame[kMaxBody + 16];
  const int length =
      std::snprintf(frame, sizeof frame, "$%.*s*%x\r\n", bodyLength, body.data(), checksum);
  if (length <= 0) return;
  writer_.WriteToComm(reinterpret_cast<const uint8_t*>(frame), static_cast<size_t>(length));
}

void NmeaCommands::QueryDynamicMode() {
  SendSentence("PRTHQ,DYNA");
}

void NmeaCommands::QueryFirmware() {
  if (writer_.LinkIsTsip()) return;
  // The tick is stamped before the m400 check, so it advances even when nothing is sent.
  gnss_.lastFirmwareQueryTick = clock_.TickMs();
  if (gnss_.m400Identified) SendSentence("PMTK605");
}

void NmeaCommands::ConfigureM400() {
  if (gnss_.m400Identified) SendSentence("PMTK324,0,1,1,1,69");
}

void NmeaCommands::QueryLeapSecond() {
  if (writer_.LinkIsTsip()) return;
  // The old value is dropped before asking. It stays unknown until a PMTK557 reply sets it again,
  // or for good on a receiver that is not an m400.
  gnss_.leapSecondKnown = false;
  gnss_.leapSeconds = 0;
  if (gnss_.m400Identified) SendSentence("PMTK457");
}

}  // namespace orlix
