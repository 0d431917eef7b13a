/*
 * Decodes TSIP reports from the receiver's byte stream into the shared GNSS record. Each byte goes
 * to the frame parser frame_; each complete report is dispatched by its code to a handler that
 * stores time, health, satellite, position or velocity data and notifies the status window. The
 * time report also checks its second against the second count kept by the pulse side and zeroes
 * the pulse count it was given when they disagree. Velocity from the 0x8F-20 super packet is kept
 * in velocity_ until the next position report turns it into the speed text. Some reports send
 * requests back through the port writer, and pending I/O options go out after each pass.
 */
#include "core/gnss/tsip/tsip_decoder.h"

#include "core/gnss/gnss_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/clock/civil_time.h"
#include "core/gnss/tsip/tsip_fields.h"

namespace orlix {

namespace {

constexpr double kDegreesPerRadian = 57.29578;
constexpr int32_t kTalkerGps = 'P';

void FormatDateTime(const SystemTime& t, char (&text)[64]) {
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

TsipDecoder::TsipDecoder(Journal& journal, SystemClock& clock, GnssData& gnss,
                         StatusWindowLink& window, PortWriter& port, TsipStatus& status,
                         std::atomic<int>& ppsCount)
    : journal_(journal),
      clock_(clock),
      gnss_(gnss),
      window_(window),
      port_(port),
      status_(status),
      ppsCount_(ppsCount) {}

bool TsipDecoder::DecodeTsip(std::span<const uint8_t> rxBuffer, int& rxLength) {
  // A negative count decodes nothing, and a count beyond the buffer is cut to it: a count of 300
  // with a 256-byte buffer decodes 256 bytes.
  const size_t length =
      rxLength <= 0 ? 0 : std::min(static_cast<size_t>(rxLength), rxBuffer.size());
  const bool result = DecodeTsip(rxBuffer.first(length));
  // The caller's bytes count as consumed even when a report is still open: its partial state lives
  // on in frame_ and continues with the next pass.
  rxLength = 0;
  return result;
}

bool TsipDecoder::DecodeTsip(std::span<const uint8_t> bytes) {
  bool inReport = false;
  for (const uint8_t byte : bytes) {
    const uint8_t before = frame_.state;
    const uint8_t state = frame_.Feed(byte);
    // frameBytes_ counts the bytes of the current frame for the drop statistics, restarting with
    // the first byte taken in the idle state.
    if (before == kTsipIdle) frameBytes_ = 0;
    ++frameBytes_;
    if (state == kTsipComplete) {
      ++stats_.reports;
      frameBytes_ = 0;
      // The handler reads frame_.code and frame_.data, so the frame is reset only after it
      // returns.
      HandleReport();
      frame_.Reset();
    } else if (state == kTsipIdle) {
      // The parser fell back to idle, so every byte of the abandoned frame counts as dropped.
      stats_.droppedBytes += frameBytes_;
      frameBytes_ = 0;
    } else {
      if (before == kTsipDleInData && state == kTsipDleAtStart) {
        // The report was cut short by the next one, which began with the DLE.
        stats_.droppedBytes += frameBytes_ - 2;
        frameBytes_ = 2;
      }
      // Set once any byte leaves a report open, and not cleared if that report later completes in
      // the same pass.
      inReport = true;
    }
  }
  // The flag is cleared only after a successful write, so a failed send is tried again after the
  // next pass.
  if (status_.ioOptionsPending.load() && Send(kSetIoOptions, "x35")) {
    status_.ioOptionsPending.store(false);
  }
  // Every pass counts as fresh data: the link watchdog must not cut a link
  // whose bytes keep arriving, even while they decode to nothing.
  gnss_.lastGoodDataTick.store(clock_.TickMs());
  return inReport;
}

template <size_t N>
bool TsipDecoder::Send(const std::array<uint8_t, N>& command, const char* name) {
  // True when the whole command was written; a failure is journaled at level 2 with the port's
  // last error and is not retried here.
  if (port_.WriteToComm(command.data(), command.size())) return true;
  journal_.Trace(2, "Sending TSIP %s failed cause %d", name,
                 static_cast<int>(port_.LastWriteError()));
  return false;
}

void TsipDecoder::HandleReport() {
  switch (frame_.code) {
    case 0x41:
      ReportGpsTime();
      break;
    case 0x45:
      ReportSoftwareVersion();
      break;
    case 0x46:
      ReportHealth();
      break;
    case 0x47:
      ReportSignalLevels();
      break;
    case 0x4A:
      ReportPosition();
      break;
    case 0x55:
      // Receiving this report answers with a request for the software version.
      Send(kRequestSoftwareVersion, "x1F");
      break;
    case 0x6D:
      ReportSatSelection();
      break;
    case 0x8F:
      ReportSuperPacket();
      break;
    default:
      // Codes without a handler only add to the unused count.
      ++stats_.unused;
      journal_.Trace(5, "Ignoring Trimble code x%x lg %d", frame_.code, frame_.length);
      break;
  }
}

void TsipDecoder::ReportGpsTime() {
  // Exactly 10 data bytes: time of week as a float at 0, week at 4, GPS-UTC offset as a float at
  // 6.
  if (frame_.length != 10) return;
  const auto d = Data();
  const float timeOfWeek = TsipFloat(d, 0);
  const int week = TsipI16(d, 4);
  utcOffset_ = TsipFloat(d, 6);
  journal_.Trace(4, "code x%x lg %d ToW %g UTC off %g week %d", frame_.code, frame_.length,
                 static_cast<double>(timeOfWeek), static_cast<double>(utcOffset_), week);
  // Cleared before any check, so a report rejected below leaves the stored time unusable for the
  // pulse handling.
  gnss_.timeReceived.store(false);
  if (!(timeOfWeek > 0)) return;  // also NaN

  gnss_.receiverSilent.store(false);
  // utcTime is written only with a date the receiver named; a report that
  // names none leaves the last good time in place (timeReceived is clear, so
  // the pulse handling does not use it).
  SystemTime utc;
  if (!GpsTimeToUtc(timeOfWeek, week, utcOffset_, utc)) return;
  // Until the receiver has its almanac it sends GPS time with an offset of
  // 0: the time is then some 18 s ahead of UTC and must not reach the clock.
  gnss_.utcOffsetUnknown.store(!PlausibleUtcOffset(utcOffset_));
  gnss_.StoreTime(utc, clock_.PerformanceCounter());
  ++stats_.timeValid;
  char utcText[64];
  FormatDateTime(utc, utcText);
  journal_.Trace(4, "GNSS hour '%s'", utcText);

  bool ready = true;
  // satLinesReady serves as a claim: only the caller that swaps it from true to false writes the
  // texts, and it sets it back afterwards. When it is already false, the texts and the pulse check
  // are skipped for this report.
  if (gnss_.satLinesReady.compare_exchange_strong(ready, false)) {
    char localText[64] = "";
    SystemTime local;
    // When the conversion fails, the local text stays empty.
    if (clock_.UtcToLocal(utc, local)) FormatDateTime(local, localText);
    {
      std::lock_guard<std::mutex> hold(gnss_.textLock);
      gnss_.texts.utcText = utcText;
      gnss_.texts.localTimeText = localText;
    }
    gnss_.satLinesReady.store(true);
    CheckPulseConsistency(utc);
  }

  orlix::NotifyGnssUpdate(gnss_, window_);
  Send(kRequestSignalLevels, "x27");
}

void TsipDecoder::CheckPulseConsistency(const SystemTime& utc) {
  // Whole seconds of the report, stored so that the pulse side can compare its own count.
  const int64_t reportSecond = ToUnixSeconds(utc);
  status_.reportSecond.store(reportSecond);
  const int64_t ppsSecond = status_.ppsSecondCount.load();
  // A pulse-side count of 0 means none has been seeded yet, so there is nothing to compare.
  if (ppsSecond != 0) {
    journal_.Trace(3, "%lld PPS %lld - GNSS %lld", static_cast<long long>(ppsSecond - reportSecond),
                   static_cast<long long>(ppsSecond), static_cast<long long>(reportSecond));
    if (ppsSecond != reportSecond) {
      // A pulse was lost or one too many was counted: the time that the next
      // pulse would use is not known to belong to it.
      ppsCount_.store(0);
      status_.ppsSecondCount.store(0);
    }
  }
  // The count is seeded only while pulses are being counted; after a mismatch the pulse count is
  // 0, so seeding waits for a later report.
  if (status_.ppsSecondCount.load() == 0 && ppsCount_.load() != 0) {
    status_.ppsSecondCount.store(reportSecond);
  }
}

void TsipDecoder::ReportSoftwareVersion() {
  // Navigation and signal processor versions at bytes 0, 1 and 5, 6.
  if (frame_.length < 7) return;
  const auto d = Data();
  char text[48];
  // The four version bytes are printed as plain integers.
  std::snprintf(text, sizeof text, "Nav %d.%d Sig %d.%d", d[0], d[1], d[5], d[6]);
  {
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.softwareVersionText = text;
  }
  journal_.Trace(4, "Software version is %s", text);
}

void TsipDecoder::LoseSynchronisation() {
  // The pulse handling discards every edge while receiverSilent is set, and both pulse counts
  // start again from 0.
  gnss_.receiverSilent.store(true);
  ppsCount_.store(0);
  status_.ForgetPulses();
}

void TsipDecoder::ReportHealth() {
  if (frame_.length != 2) return;
  const uint8_t status0 = frame_.data[0];
  const uint8_t status1 = frame_.data[1];
  journal_.Trace(4, "code x%x lg %d status 0 x%x status 1 x%x", frame_.code, frame_.length, status0,
                 status1);
  switch (status0) {
    case 0x00:  // doing fixes
    case 0x09:
    case 0x0A:
    case 0x0B:
      gnss_.timeValid.store(true);
      gnss_.receiverSilent.store(false);
      gnss_.timeMarkedInvalid.store(false);
      break;
    case 0x01:  // no GPS time yet
    case 0x02:
    case 0x0C:
      gnss_.timeValid.store(false);
      LoseSynchronisation();
      break;
    // timeValid keeps its last value here; only the invalid mark stops the time from being used.
    default:
      // No usable fix (no satellites, PDOP too high, ...): the receiver's
      // time runs on its own oscillator and is not set into the clock.
      gnss_.receiverSilent.store(false);
      gnss_.timeMarkedInvalid.store(true);
      break;
  }
  // This bit forces the loss whatever status 0 said.
  if (status1 & 0x10) LoseSynchronisation();
}

void TsipDecoder::ReportSignalLevels() {
  // Cleared first, so a report with a wrong length leaves the lists empty.
  gnss_.satIds.clear();
  gnss_.satLevels.clear();
  gnss_.satTalkers.clear();
  const auto d = Data();
  if (!d.empty()) {
    const size_t count = d[0];
    // Each satellite takes 5 bytes, an identifier and a float level: a count of 3 needs exactly 16
    // data bytes.
    if (d.size() == 1 + 5 * count) {
      for (size_t i = 0; i < count; ++i) {
        gnss_.satIds.push_back(d[1 + 5 * i]);
        gnss_.satLevels.push_back(TsipFloat(d, 2 + 5 * i));
        gnss_.satTalkers.push_back(kTalkerGps);
      }
    }
  }
  journal_.Trace(5, "code x%x (signal level) lg %d %d sat", frame_.code, frame_.length,
                 static_cast<int>(gnss_.satIds.size()));
  // The satellite lines are logged only while no one holds the claim on them.
  if (gnss_.satLinesReady.load()) orlix::DisplaySat(gnss_, journal_);
  orlix::NotifyGnssUpdate(gnss_, window_);
}

void TsipDecoder::ReportPosition() {
  // Any position report, even a short one, marks the receiver as talking; a short one leaves all
  // three texts empty.
  gnss_.receiverSilent.store(false);
  std::string latitude, longitude, altitude;
  if (frame_.length < 20) {
    journal_.Trace(4, "rpt_0x4A failed %d (expected 20)", frame_.length);
  } else {
    const auto d = Data();
    latitude = FormatTsipAngle(TsipFloat(d, 0) * kDegreesPerRadian, 90.0);
    longitude = FormatTsipAngle(TsipFloat(d, 4) * kDegreesPerRadian, 180.0);
    const float metres = TsipFloat(d, 8);
    // Clock bias (bytes 12 to 15) and time of fix (16 to 19) are not shown.
    if (std::isfinite(metres) && std::fabs(metres) < 2147483647.0f) {
      altitude = std::to_string(static_cast<int>(metres));
    }
  }
  journal_.Trace(4, "code x%x lg %d lon %s lat %s alt %s", frame_.code, frame_.length,
                 longitude.c_str(), latitude.c_str(), altitude.c_str());

  // The speed comes from the last 0x8F-20 report, not from this one.
  const double speed = std::sqrt(velocity_[0] * velocity_[0] + velocity_[1] * velocity_[1] +
                                 velocity_[2] * velocity_[2]);
  char speedText[48];
  // 1500 m/s reads "1.50 km/s", 150 reads "150.0 m/s", 5.123 reads "5.12 m/s".
  if (speed > 1000) {
    std::snprintf(speedText, sizeof speedText, "%.2f km/s", speed / 1000);
  } else if (speed > 100) {
    std::snprintf(speedText, sizeof speedText, "%.1f m/s", speed);
  } else {
    std::snprintf(speedText, sizeof speedText, "%.2f m/s", speed);
  }
  {
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.speedText = speedText;
  }
  // The summary is built only when level 4 will be written, since snprintf costs time on every
  // report.
  if (journal_.Passes(4)) {
    char summary[256];
    std::snprintf(summary, sizeof summary, "Lat %s Lon %s Alt %s Speed %.3f m/s", latitude.c_str(),
                  longitude.c_str(), altitude.c_str(), speed);
    journal_.Trace(4, "code x%x lg %d %s", frame_.code, frame_.length, summary);
  }

  bool ready = true;
  // The same claim as for the time texts: while the flag is false, this report's position texts
  // are dropped.
  if (gnss_.satLinesReady.compare_exchange_strong(ready, false)) {
    {
      std::lock_guard<std::mutex> hold(gnss_.textLock);
      gnss_.texts.longitudeText = std::move(longitude);
      gnss_.texts.latitudeText = std::move(latitude);
      gnss_.texts.altitudeText = std::move(altitude);
    }
    gnss_.satLinesReady.store(true);
  }
  orlix::NotifyGnssUpdate(gnss_, window_);
}

void TsipDecoder::ReportSatSelection() {
  if (frame_.length < 1) return;
  const auto d = Data();
  // The first byte holds the satellite count in its high nibble and the dimension in its low three
  // bits.
  const size_t count = d[0] >> 4;
  // 1 mode byte plus 16 bytes of the four DOP floats plus one byte per satellite: 4 satellites
  // need exactly 21 bytes.
  if (count > 8 || d.size() != 17 + count) return;
  const int dimension = d[0] & 0x07;
  // PDOP, HDOP, VDOP and TDOP (bytes 1 to 16) are not shown.
  gnss_.usedSatIds.clear();
  gnss_.usedSatTalkers.clear();
  for (size_t i = 0; i < count; ++i) {
    gnss_.usedSatIds.push_back(d[17 + i]);
    gnss_.usedSatTalkers.push_back(kTalkerGps);
  }
  journal_.Trace(4, "code x%x lg %d dim %d nb sat. %d", frame_.code, frame_.length, dimension,
                 static_cast<int>(count));
  if (gnss_.satLinesReady.load()) orlix::DisplaySat(gnss_, journal_);
  orlix::NotifyGnssUpdate(gnss_, window_);
}

void TsipDecoder::ReportSuperPacket() {
  if (frame_.length < 1) return;
  const uint8_t subCode = frame_.data[0];
  // Of the super packets, only sub-code 0x20 is decoded.
  if (subCode != 0x20) {
    ++stats_.unused;
    journal_.Trace(4, "0x8F code x%x ignored", subCode);
    return;
  }
  if (frame_.length != kTsip8F20Length) return;
  const TsipFix8F20 fix = ParseTsip8F20(Data());
  // Kept even when the journal filters level 4, because the speed text needs it.
  velocity_ = fix.velocity;
  if (!journal_.Passes(4)) return;
  char text[160] = "";
  if (fix.satelliteCount > 0) {
    const uint32_t ms = fix.timeOfWeekMs;
    // The clock fields come from the time of week in milliseconds: 97230500 ms gives hour 27 % 24
    // = 3, minute 1620 % 60 = 0 and 30500 ms, so "03:00:30.50".
    const int n = std::snprintf(text, sizeof text, "Speed: at UTC %02d:%02d:%.2f ",
                                static_cast<int>(ms / 3600000 % 24),
                                static_cast<int>(ms / 60000 % 60), (ms % 60000) / 1000.0);
    // The velocities are appended only when the first part fit into the buffer.
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%.3f E %.3f N %.3f U (m/s)",
                    fix.velocity[0], fix.velocity[1], fix.velocity[2]);
    }
  }
  journal_.Trace(4, "%s", text);
}

}  // namespace orlix
