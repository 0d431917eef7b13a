// The NMEA side of the receive thread: the sentence finder over the link's
// receive buffer, the dispatch to the decoders and the decoders themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/gnss/gnss_data.h"
#include "core/gnss/nmea/nmea_commands.h"
#include "core/gnss/nmea/text_sink.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/port_writer.h"
#include "core/serial/receive_buffer.h"
#include "core/serial/receive_driver.h"
#include "core/settings/settings.h"
#include "seams/system_clock.h"

namespace orlix {

// Everything the scanner reaches outside itself.
struct NmeaScannerLinks {
  Journal& journal;
  SystemClock& clock;
  Settings& settings;
  GnssData& gnss;
  StatusWindowLink& window;
  PortWriter& writer;
  TextSink& standardOutput;  // the decoders' "Syntax error" lines
  // The link's reset request (set when the port is about to be given up).
  std::function<bool()> linkResetRequested;
};

// Counters kept for tools and tests; the program itself does not read them.
struct NmeaScanStats {
  uint64_t sentences = 0;      // checksum-valid sentences handled
  uint64_t rmcValid = 0;       // RMC sentences with status A (mode not N nor E) taken as the time
  uint64_t badChecksums = 0;   // sentences discarded for a wrong checksum
  uint64_t droppedBytes = 0;   // bytes discarded without being a handled sentence
  uint64_t sentenceBytes = 0;  // bytes of the handled sentences, line ends included
};

// Time fields shared by the RMC and ZDA decoders.
struct DecodedTime {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t fraction = 0;
  int32_t day = 0;
  int32_t month = 0;
  int32_t year = 0;
};

class NmeaScanner : public ReceiveDriver {
 public:
  static constexpr int kBufferSize = static_cast<int>(ReceiveBuffer::kCapacity);
  static constexpr const char* kThreadName = "Thread[CRF]";

  explicit NmeaScanner(NmeaScannerLinks links);

  NmeaScanner(const NmeaScanner&) = delete;
  NmeaScanner& operator=(const NmeaScanner&) = delete;

  // Handles (and consumes) every complete sentence in the buffer; true when
  // at least one of them counts as good NMEA. A buffer left full without a
  // sentence keeps only the last sentence start it holds.
  bool Decode(ReceiveBuffer& buffer) override;
  // Nothing is carried over between passes but the buffer's own bytes.
  void Reset() override {}

  // Finds the first complete sentence with a correct checksum.
  static bool FindSentence(const uint8_t* data, int length, const uint8_t** start,
                           int* sentenceLength, int* badChecksums = nullptr);

  // Decoders; each takes the body, the text between "$" and "*".
  bool DecodeRmc(std::string_view body);
  bool DecodeZda(std::string_view body);
  void DecodeGga(std::string_view body);
  void DecodeGsa(std::string_view body, int32_t talker);
  void DecodeVtg(std::string_view body);
  bool DecodeGsv(std::string_view body, int32_t talker);
  bool DecodePolys(std::string_view body);
  bool DecodeDynamicMode(std::string_view body);
  bool DecodePmtk(std::string_view body, int sentenceLength);

  NmeaCommands& Commands() { return commands_; }
  const NmeaScanStats& Stats() const { return stats_; }
  const DecodedTime& Time() const { return time_; }

 private:
  void Dispatch(std::string_view body, int sentenceLength, bool& good, bool& refresh);
  void PrintSyntaxError(const char* format, std::string_view body);
  bool TimeInRange() const;

  NmeaScannerLinks links_;
  Journal& journal_;
  GnssData& gnss_;
  NmeaCommands commands_;
  NmeaScanStats stats_;
  DecodedTime time_;
  // The stamp of the read that delivered the "$" of the sentence being
  // decoded: a time it carries is stored with it.
  int64_t sentenceStamp_ = 0;
  char sentenceCopy_[kBufferSize + 1];
  bool lastFix3DShown_ = false;
  // Scratch texts of the position decoder, reserved once.
  std::string latitude_;
  std::string longitude_;
  std::string altitude_;
};

}  // namespace orlix
