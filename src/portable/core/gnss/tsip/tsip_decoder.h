// The TSIP decoder: frames Trimble TSIP reports out of the received bytes,
// decodes the reports the program uses into GnssData, checks that pulses and
// time reports agree, and sends the commands that make the receiver report
// what is needed. Runs on the receive thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "core/gnss/gnss_data.h"
#include "core/gnss/tsip/tsip_fields.h"
#include "core/gnss/tsip/tsip_frame.h"
#include "core/gnss/tsip/tsip_status.h"
#include "core/journal/journal.h"
#include "core/model/status_window_link.h"
#include "core/serial/port_writer.h"
#include "core/serial/receive_buffer.h"
#include "core/serial/receive_driver.h"
#include "seams/system_clock.h"

namespace orlix {

// Counters kept for tools and tests; the program itself does not read them.
struct TsipDecodeStats {
  uint64_t reports = 0;       // complete reports handled
  uint64_t timeValid = 0;     // time reports (0x41, 0x8F-AB) that gave a UTC time
  uint64_t unused = 0;        // reports, or 0x8F sub-codes, that the program does not use
  uint64_t droppedBytes = 0;  // bytes that did not end up in a complete report
};

class TsipDecoder : public ReceiveDriver {
 public:
  // Commands, complete with their framing.
  static constexpr std::array<uint8_t, 8> kSetIoOptions{0x10, 0x35, 0x22, 0x01,
                                                        0x00, 0x40, 0x10, 0x03};
  static constexpr std::array<uint8_t, 4> kRequestSoftwareVersion{0x10, 0x1F, 0x10, 0x03};
  static constexpr std::array<uint8_t, 4> kRequestSignalLevels{0x10, 0x27, 0x10, 0x03};

  // The decoder reports what it decodes into GnssData, as the NMEA
  // decoders do: times with the stamp of their first byte, and whether the
  // receiver has a usable time. The pulse handling checks the times against
  // the pulses.
  TsipDecoder(Journal& journal, SystemClock& clock, GnssData& gnss, StatusWindowLink& window,
              PortWriter& port, TsipStatus& status);

  TsipDecoder(const TsipDecoder&) = delete;
  TsipDecoder& operator=(const TsipDecoder&) = delete;

  // Receive-thread start: no report is in progress, and nothing has been
  // said yet about the timing reports of this link.
  void ResetFrame() {
    frame_.Reset();
    frameStamp_ = 0;
    timingRefusal_ = TsipTimingVerdict::kUsable;
  }

  // One decoder pass over what the buffer holds: every byte is consumed (an
  // unfinished report is carried over inside the decoder, with the stamp of
  // its first DLE) and the buffer is empty afterwards. True when the pass
  // completed a report that the program decodes, with a length its decoding
  // accepts: noise at a wrong line speed is full of DLE bytes and report
  // beginnings, but practically never of whole reports.
  bool Decode(ReceiveBuffer& buffer) override;
  // The port was closed: no report is in progress.
  void Reset() override { ResetFrame(); }

  // The same pass over bytes that are not in a receive buffer (replay tools),
  // all delivered by one read stamped `stamp`.
  bool DecodeTsip(std::span<const uint8_t> bytes, int64_t stamp = 0);

  const TsipFrame& Frame() const { return frame_; }
  const TsipDecodeStats& Stats() const { return stats_; }
  // GPS minus UTC, seconds, from the last report 0x41.
  float UtcOffset() const { return utcOffset_; }
  // East, north and up velocity of the last report 0x8F-20, m/s.
  const std::array<double, 3>& Velocity() const { return velocity_; }

 private:
  // Frames the bytes of one read; true when a report the program decodes
  // was completed.
  bool FeedRead(std::span<const uint8_t> bytes, int64_t stamp);
  // What ends every pass: the pending I/O options, the liveness tick.
  bool FinishPass(bool goodReport);

  // Each returns true when the report was one the program decodes, with a
  // length its decoding accepts.
  bool HandleReport();
  bool ReportGpsTime();             // 0x41
  bool ReportSoftwareVersion();     // 0x45
  bool ReportHealth();              // 0x46
  bool ReportSignalLevels();        // 0x47
  bool ReportPosition();            // 0x4A
  bool ReportSatSelection();        // 0x6D
  bool ReportSuperPacket();         // 0x8F
  bool ReportPrimaryTiming();       // 0x8F-AB
  bool ReportSupplementalTiming();  // 0x8F-AC

  // A time report gave the UTC second `utc`: stored for the next pulse,
  // shown, checked against the pulses, and the signal levels asked for.
  void UseReportedTime(const SystemTime& utc);
  // A timing report without a usable time, said once while it lasts.
  void RefuseTimingReport(TsipTimingVerdict verdict);

  void LoseSynchronisation();
  template <size_t N>
  bool Send(const std::array<uint8_t, N>& command, const char* name);

  std::span<const uint8_t> Data() const {
    return std::span<const uint8_t>(frame_.data.data(), static_cast<size_t>(frame_.length));
  }

  Journal& journal_;
  SystemClock& clock_;
  GnssData& gnss_;
  StatusWindowLink& window_;
  PortWriter& port_;
  TsipStatus& status_;

  TsipFrame frame_;
  TsipDecodeStats stats_;
  uint64_t frameBytes_ = 0;  // bytes of the report being framed, framing included
  // The stamp of the read that delivered the first DLE of the report being
  // framed (a report may span reads): its time is stored with it.
  int64_t frameStamp_ = 0;
  int64_t lastByteStamp_ = 0;  // the stamp of the byte fed last
  float utcOffset_ = 0;
  std::array<double, 3> velocity_{};
  TsipTimingVerdict timingRefusal_ = TsipTimingVerdict::kUsable;
};

}  // namespace orlix
