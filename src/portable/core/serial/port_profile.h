// One candidate receiver configuration, and the built-in list the
// supervisor walks, cyclically, until a receiver answers.
#pragma once

#include <cstdint>
#include <string>

namespace orlix {

struct PortProfile {
  int32_t port = 1;      // overwritten with the chosen port before use
  int32_t speed = 0;     // bits per second
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
  int8_t dataBits = 8;   // 5 to 8
  char label[20] = "m400";
  char protocolName[20] = "NMEA";
  bool tsip = false;
  const PortProfile* next = nullptr;
};

// Which profiles probing tries: the ReceiverProtocol setting.
enum ProbedProtocols : uint32_t {
  kProbeNmeaThenTsip = 0,  // every profile, the NMEA ones first
  kProbeNmeaOnly = 1,
  kProbeTsipOnly = 2,
};

// The head of the built-in list: NMEA at 57600, 9600, 19200, 38400 and
// 115200 bits per second, 8 data bits, no parity, one stop bit, for the
// "m400"; then Trimble TSIP at 9600 bits per second with odd parity (as
// Trimble's receivers leave the factory) and at 115200, 8-N-1. An NMEA
// receiver is found in the first five openings, as before the TSIP
// profiles existed; a TSIP receiver after one pass through the NMEA ones.
const PortProfile* PortProfileList();

// The profile after `current`, or the head when there is none (or no
// current), among those that `probed` lets probing try (any other value
// than those of ProbedProtocols tries every profile).
const PortProfile* NextPortProfile(const PortProfile* current,
                                   uint32_t probed = kProbeNmeaThenTsip);

// What the status window says of the link a receiver was found on:
// "Baud Rate: 57600 - Receiving NMEA messages".
std::string ReceivingText(const PortProfile& profile);

}  // namespace orlix
