#include "core/gnss/tsip/tsip_decoder.h"

#include "core/gnss/gnss_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/gnss/tsip/tsip_fields.h"
#include "core/model/civil_time.h"

namespace orlix {

namespace {

constexpr double kDegreesPerRadian = 57.29578;
// The timing packets give their position in double precision.
constexpr double kDegreesPerRadianExact = 180.0 / std::numbers::pi;
constexpr int32_t kTalkerGps = 'P';

void FormatDateTime(const SystemTime& t, char (&text)[64]) {
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

TsipDecoder::TsipDecoder(Journal& journal, SystemClock& clock, GnssData& gnss,
                         StatusWindowLink& window, PortWriter& port, TsipStatus& status)
    : journal_(journal),
      clock_(clock),
      gnss_(gnss),
      window_(window),
      port_(port),
      status_(status) {}

bool TsipDecoder::Decode(ReceiveBuffer& buffer) {
  bool goodReport = false;
  for (size_t k = 0; k < buffer.ReadCount(); ++k) {
    const size_t begin = buffer.ReadAt(k).begin;
    const std::span<const uint8_t> bytes(buffer.Data() + begin, buffer.ReadEnd(k) - begin);
    if (FeedRead(bytes, buffer.ReadAt(k).stamp)) goodReport = true;
  }
  buffer.Clear();
  return FinishPass(goodReport);
}

bool TsipDecoder::DecodeTsip(std::span<const uint8_t> bytes, int64_t stamp) {
  return FinishPass(FeedRead(bytes, stamp));
}

bool TsipDecoder::FeedRead(std::span<const uint8_t> bytes, int64_t stamp) {
  bool goodReport = false;
  for (const uint8_t byte : bytes) {
    const uint8_t before = frame_.state;
    const uint8_t state = frame_.Feed(byte);
    if (state == kTsipDleAtStart) {
      // A report begins at its DLE: this byte, or the lone DLE before it
      // that cut the previous report short.
      frameStamp_ = before == kTsipDleInData ? lastByteStamp_ : stamp;
    }
    lastByteStamp_ = stamp;
    if (before == kTsipIdle) frameBytes_ = 0;
    ++frameBytes_;
    if (state == kTsipComplete) {
      ++stats_.reports;
      frameBytes_ = 0;
      if (HandleReport()) goodReport = true;
      frame_.Reset();
    } else if (state == kTsipIdle) {
      stats_.droppedBytes += frameBytes_;
      frameBytes_ = 0;
    } else {
      if (before == kTsipDleInData && state == kTsipDleAtStart) {
        // The report was cut short by the next one, which began with the DLE.
        stats_.droppedBytes += frameBytes_ - 2;
        frameBytes_ = 2;
      }
    }
  }
  return goodReport;
}

bool TsipDecoder::FinishPass(bool goodReport) {
  if (status_.ioOptionsPending.load() && Send(kSetIoOptions, "x35")) {
    status_.ioOptionsPending.store(false);
  }
  // Only whole reports are good data: bytes that decode to nothing (a wrong
  // line speed) must let the link watchdog and the state see a silent
  // receiver, as NMEA noise does.
  if (goodReport) gnss_.lastGoodDataTick.store(clock_.TickMs());
  return goodReport;
}

template <size_t N>
bool TsipDecoder::Send(const std::array<uint8_t, N>& command, const char* name) {
  if (port_.WriteToComm(command.data(), command.size())) return true;
  journal_.Trace(2, "Sending TSIP %s failed cause %d", name,
                 static_cast<int>(port_.LastWriteError()));
  return false;
}

bool TsipDecoder::HandleReport() {
  switch (frame_.code) {
    case 0x41:
      return ReportGpsTime();
    case 0x45:
      return ReportSoftwareVersion();
    case 0x46:
      return ReportHealth();
    case 0x47:
      return ReportSignalLevels();
    case 0x4A:
      return ReportPosition();
    case 0x55:
      Send(kRequestSoftwareVersion, "x1F");
      // The I/O options are four bytes; any other length is asked back all
      // the same, but does not show that a receiver is there.
      return frame_.length == 4;
    case 0x6D:
      return ReportSatSelection();
    case 0x8F:
      return ReportSuperPacket();
    default:
      ++stats_.unused;
      journal_.Trace(5, "Ignoring Trimble code x%x lg %d", frame_.code, frame_.length);
      return false;
  }
}

bool TsipDecoder::ReportGpsTime() {
  if (frame_.length != 10) return false;
  const auto d = Data();
  const float timeOfWeek = TsipFloat(d, 0);
  const int week = TsipI16(d, 4);
  utcOffset_ = TsipFloat(d, 6);
  journal_.Trace(4, "code x%x lg %d ToW %g UTC off %g week %d", frame_.code, frame_.length,
                 static_cast<double>(timeOfWeek), static_cast<double>(utcOffset_), week);
  gnss_.timeReceived.store(false);
  if (!(timeOfWeek > 0)) return true;  // also NaN

  gnss_.receiverSilent.store(false);
  // utcTime is written only with a date the receiver named; a report that
  // names none leaves the last good time in place (timeReceived is clear, so
  // the pulse handling does not use it).
  SystemTime utc;
  if (!GpsTimeToUtc(timeOfWeek, week, utcOffset_, utc)) return true;
  // Until the receiver has its almanac it sends GPS time with an offset of
  // 0: the time is then some 18 s ahead of UTC and must not reach the clock.
  gnss_.utcOffsetUnknown.store(!PlausibleUtcOffset(utcOffset_));
  UseReportedTime(utc);
  return true;
}

void TsipDecoder::UseReportedTime(const SystemTime& utc) {
  // Stamped with the read that brought the report's first DLE: a report
  // whose tail came after the next pulse still belongs to the second before.
  gnss_.StoreTime(utc, frameStamp_);
  ++stats_.timeValid;
  char utcText[64];
  FormatDateTime(utc, utcText);
  journal_.Trace(4, "GNSS hour '%s'", utcText);

  bool ready = true;
  if (gnss_.satLinesReady.compare_exchange_strong(ready, false)) {
    char localText[64] = "";
    SystemTime local;
    if (clock_.UtcToLocal(utc, local)) FormatDateTime(local, localText);
    {
      std::lock_guard<std::mutex> hold(gnss_.textLock);
      gnss_.texts.utcText = utcText;
      gnss_.texts.localTimeText = localText;
    }
    gnss_.satLinesReady.store(true);
  }

  orlix::NotifyGnssUpdate(gnss_, window_);
  Send(kRequestSignalLevels, "x27");
}

bool TsipDecoder::ReportPrimaryTiming() {
  if (frame_.length != kTsip8FABLength) return false;
  const TsipTiming8FAB report = ParseTsip8FAB(Data());
  journal_.Trace(4, "code x8f-ab ToW %u week %u UTC off %d flags x%x %04u/%02u/%02u %02u:%02u:%02u",
                 report.timeOfWeek, static_cast<unsigned>(report.week), report.utcOffset,
                 report.flags, static_cast<unsigned>(report.year), report.month, report.day,
                 report.hour, report.minute, report.second);
  // As with 0x41: the time of the last report is used by the next pulse
  // only if this one confirms a new one.
  gnss_.timeReceived.store(false);
  SystemTime utc;
  const TsipTimingVerdict verdict = TimingReportUtc(report, utc);
  switch (verdict) {
    case TsipTimingVerdict::kUsable:
      break;
    case TsipTimingVerdict::kTimeNotSet:
      // Like a health report without GPS time: the pulses name no second.
      gnss_.timeValid.store(false);
      LoseSynchronisation();
      RefuseTimingReport(verdict);
      return true;
    case TsipTimingVerdict::kUtcOffsetUnknown:
      gnss_.receiverSilent.store(false);
      gnss_.utcOffsetUnknown.store(true);
      RefuseTimingReport(verdict);
      return true;
    case TsipTimingVerdict::kNoSuchTime:
      gnss_.receiverSilent.store(false);
      journal_.Trace(3, "code x8f-ab names no time");
      return true;
  }
  timingRefusal_ = TsipTimingVerdict::kUsable;
  gnss_.receiverSilent.store(false);
  gnss_.utcOffsetUnknown.store(false);
  gnss_.timeValid.store(true);
  UseReportedTime(utc);
  return true;
}

void TsipDecoder::RefuseTimingReport(TsipTimingVerdict verdict) {
  if (verdict == timingRefusal_) return;
  timingRefusal_ = verdict;
  journal_.Trace(2, verdict == TsipTimingVerdict::kTimeNotSet
                        ? "Thread[CRF]: the receiver's time is not set from GPS: clock not set"
                        : "Thread[CRF]: GPS time without its UTC offset: clock not set");
}

bool TsipDecoder::ReportSupplementalTiming() {
  if (frame_.length != kTsip8FACLength) return false;
  const TsipTiming8FAC report = ParseTsip8FAC(Data());
  const std::string latitude = FormatTsipAngle(report.latitude * kDegreesPerRadianExact, 90.0);
  const std::string longitude = FormatTsipAngle(report.longitude * kDegreesPerRadianExact, 180.0);
  std::string altitude;
  if (std::isfinite(report.altitude) && std::fabs(report.altitude) < 2147483647.0) {
    altitude = std::to_string(static_cast<int>(report.altitude));
  }
  journal_.Trace(4, "code x8f-ac mode %d status x%x alarms x%x x%x lat %s lon %s alt %s",
                 report.receiverMode, report.decodingStatus, report.criticalAlarms,
                 report.minorAlarms, latitude.c_str(), longitude.c_str(), altitude.c_str());
  gnss_.receiverSilent.store(false);

  // The decoding status has the codes of the health report: fixes, or
  // fixes from fewer satellites than a position needs, which a receiver
  // that knows its place still turns into time. Anything else (no usable
  // satellite, no GPS time yet, ...) or a critical alarm leaves the
  // receiver's time on its own oscillator: not written into the clock.
  const uint8_t status = report.decodingStatus;
  const bool timeFixes = status == 0x00 || status == 0x09 || status == 0x0A || status == 0x0B;
  const bool usable = timeFixes && report.criticalAlarms == 0;
  gnss_.timeMarkedInvalid.store(!usable);
  bool fix3D = false;
  switch (report.receiverMode) {
    case 5:  // reference station and overdetermined clock: a surveyed,
    case 7:  // fixed 3-D position
      fix3D = usable;
      break;
    case 0:  // automatic 2-D/3-D and 3-D: fixes from four satellites or more
    case 4:
      fix3D = usable && status == 0x00;
      break;
    default:  // single satellite, 2-D, clock hold in 2-D
      break;
  }
  gnss_.fix3D.store(fix3D);

  bool ready = true;
  if (gnss_.satLinesReady.compare_exchange_strong(ready, false)) {
    {
      std::lock_guard<std::mutex> hold(gnss_.textLock);
      gnss_.texts.latitudeText = latitude;
      gnss_.texts.longitudeText = longitude;
      gnss_.texts.altitudeText = altitude;
    }
    gnss_.satLinesReady.store(true);
  }
  orlix::NotifyGnssUpdate(gnss_, window_);
  return true;
}

bool TsipDecoder::ReportSoftwareVersion() {
  // Navigation and signal processor versions at bytes 0, 1 and 5, 6.
  if (frame_.length < 7) return false;
  const auto d = Data();
  char text[48];
  std::snprintf(text, sizeof text, "Nav %d.%d Sig %d.%d", d[0], d[1], d[5], d[6]);
  {
    std::lock_guard<std::mutex> hold(gnss_.textLock);
    gnss_.texts.softwareVersionText = text;
  }
  journal_.Trace(4, "Software version is %s", text);
  return true;
}

void TsipDecoder::LoseSynchronisation() {
  // The pulses name no second: the pulse handling starts over at the next
  // one.
  gnss_.receiverSilent.store(true);
}

bool TsipDecoder::ReportHealth() {
  if (frame_.length != 2) return false;
  const uint8_t status0 = frame_.data[0];
  const uint8_t status1 = frame_.data[1];
  journal_.Trace(4, "code x%x lg %d status 0 x%x status 1 x%x", frame_.code, frame_.length, status0,
                 status1);
  switch (status0) {
    case 0x00:  // doing fixes
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0xBB:  // time fixes in overdetermined-clock mode (timing receivers)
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
    default:
      // No usable fix (no satellites, PDOP too high, ...): the receiver's
      // time runs on its own oscillator and is not set into the clock.
      gnss_.receiverSilent.store(false);
      gnss_.timeMarkedInvalid.store(true);
      break;
  }
  if (status1 & 0x10) LoseSynchronisation();
  return true;
}

bool TsipDecoder::ReportSignalLevels() {
  gnss_.satIds.clear();
  gnss_.satLevels.clear();
  gnss_.satTalkers.clear();
  const auto d = Data();
  bool accepted = false;
  if (!d.empty()) {
    const size_t count = d[0];
    if (d.size() == 1 + 5 * count) {
      accepted = true;
      for (size_t i = 0; i < count; ++i) {
        gnss_.satIds.push_back(d[1 + 5 * i]);
        gnss_.satLevels.push_back(TsipFloat(d, 2 + 5 * i));
        gnss_.satTalkers.push_back(kTalkerGps);
      }
    }
  }
  journal_.Trace(5, "code x%x (signal level) lg %d %d sat", frame_.code, frame_.length,
                 static_cast<int>(gnss_.satIds.size()));
  if (gnss_.satLinesReady.load()) orlix::DisplaySat(gnss_, journal_);
  orlix::NotifyGnssUpdate(gnss_, window_);
  return accepted;
}

bool TsipDecoder::ReportPosition() {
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

  const double speed = std::sqrt(velocity_[0] * velocity_[0] + velocity_[1] * velocity_[1] +
                                 velocity_[2] * velocity_[2]);
  char speedText[48];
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
  if (journal_.Passes(4)) {
    char summary[256];
    std::snprintf(summary, sizeof summary, "Lat %s Lon %s Alt %s Speed %.3f m/s", latitude.c_str(),
                  longitude.c_str(), altitude.c_str(), speed);
    journal_.Trace(4, "code x%x lg %d %s", frame_.code, frame_.length, summary);
  }

  bool ready = true;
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
  return frame_.length >= 20;
}

bool TsipDecoder::ReportSatSelection() {
  if (frame_.length < 1) return false;
  const auto d = Data();
  const size_t count = d[0] >> 4;
  if (count > 8 || d.size() != 17 + count) return false;
  const int dimension = d[0] & 0x07;
  // PDOP, HDOP, VDOP and TDOP (bytes 1 to 16) are not shown.
  gnss_.usedSatIds.clear();
  gnss_.usedSatTalkers.clear();
  for (size_t i = 0; i < count; ++i) {
    gnss_.usedSatIds.push_back(d[17 + i]);
    gnss_.usedSatTalkers.push_back(kTalkerGps);
  }
  gnss_.satellitesInUse = static_cast<int>(count);
  journal_.Trace(4, "code x%x lg %d dim %d nb sat. %d", frame_.code, frame_.length, dimension,
                 static_cast<int>(count));
  if (gnss_.satLinesReady.load()) orlix::DisplaySat(gnss_, journal_);
  orlix::NotifyGnssUpdate(gnss_, window_);
  return true;
}

bool TsipDecoder::ReportSuperPacket() {
  if (frame_.length < 1) return false;
  const uint8_t subCode = frame_.data[0];
  if (subCode == 0xAB) return ReportPrimaryTiming();
  if (subCode == 0xAC) return ReportSupplementalTiming();
  if (subCode != 0x20) {
    ++stats_.unused;
    journal_.Trace(4, "0x8F code x%x ignored", subCode);
    return false;
  }
  if (frame_.length != kTsip8F20Length) return false;
  const TsipFix8F20 fix = ParseTsip8F20(Data());
  velocity_ = fix.velocity;
  if (!journal_.Passes(4)) return true;
  char text[160] = "";
  if (fix.satelliteCount > 0) {
    const uint32_t ms = fix.timeOfWeekMs;
    const int n = std::snprintf(text, sizeof text, "Speed: at UTC %02d:%02d:%.2f ",
                                static_cast<int>(ms / 3600000 % 24),
                                static_cast<int>(ms / 60000 % 60), (ms % 60000) / 1000.0);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%.3f E %.3f N %.3f U (m/s)",
                    fix.velocity[0], fix.velocity[1], fix.velocity[2]);
    }
  }
  journal_.Trace(4, "%s", text);
  return true;
}

}  // namespace orlix
