// The sentences this program sends to NMEA receivers. Nothing is sent while
// the link runs TSIP.
#pragma once

#include <string_view>

#include "core/gnss/gnss_data.h"
#include "core/journal/journal.h"
#include "core/serial/port_writer.h"
#include "seams/system_clock.h"

namespace orlix {

class NmeaCommands {
 public:
  NmeaCommands(Journal& journal, SystemClock& clock, GnssData& gnss, PortWriter& writer)
      : journal_(journal), clock_(clock), gnss_(gnss), writer_(writer) {}

  // Frames the body as "$<body>*<checksum>\r\n" and writes it.
  void SendSentence(std::string_view body);

  void QueryDynamicMode();
  void QueryFirmware();
  void ConfigureM400();
  void QueryLeapSecond();

 private:
  Journal& journal_;
  SystemClock& clock_;
  GnssData& gnss_;
  PortWriter& writer_;
};

}  // namespace orlix
