// The program's settings: values under HKLM\SOFTWARE\Velmor\ORLIX, read once
// at start; a fixed subset is written back when the user changes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/journal/journal.h"
#include "core/model/time_configuration.h"
#include "core/settings/registry_reads.h"
#include "core/settings/setting_options.h"
#include "core/settings/setting_table.h"
#include "seams/nanoseconds.h"
#include "seams/registry.h"

namespace orlix {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Velmor\\ORLIX";
// A text setting that one thread may set while others read it.
class SettingText {
 public:
  std::string Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  void Set(std::string value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  std::string value_;
};

// A setting's default from the table, in the type of its field.
template <typename T>
constexpr T SettingDefault(SettingId id) {
  return static_cast<T>(SettingOf(id).defaultNumber);
}

// Each value is read by several threads; all are atomics (or locked). The
// settings reader holds each value to its range in kSettingTable; the code
// that uses a value trusts it.
struct Settings {
  // The feeds of an NTP server beside this program. ChronySocket: the path
  // of chronyd's SOCK reference clock (empty: off). NtpShmUnit: the NTP
  // shared-memory unit written at each pulse (-1: off, 0 to 3). While
  // either is on the server keeps the clock, unless FeedAndSet is 1.
  static constexpr int32_t kShmUnitOff = kNtpShmUnitOff;
  static constexpr int32_t kShmUnitLast = kNtpShmUnitLast;
  static constexpr size_t kSocketPathMax = kChronySocketPathMax;
  SettingText ChronySocket;
  std::atomic<int32_t> NtpShmUnit{SettingDefault<int32_t>(SettingId::kNtpShmUnit)};
  std::atomic<uint8_t> FeedAndSet{SettingDefault<uint8_t>(SettingId::kFeedAndSet)};

  std::atomic<int32_t> COMPort{SettingDefault<int32_t>(SettingId::kComPort)};
  // Linux only: the receiver's port by its device path (empty: COMPort
  // chooses). The Linux program opens it whatever COMPort says.
  SettingText PortDevice;
  std::atomic<uint32_t> TraceLevel{SettingDefault<uint32_t>(SettingId::kTraceLevel)};
  std::atomic<uint32_t> JournalMaxSize{SettingDefault<uint32_t>(SettingId::kJournalMaxSize)};
  // Within kMinPpsAccuracyUs..kMaxPpsAccuracyUs and 0..kMaxPpsReboundUs.
  std::atomic<uint32_t> PPSaccuracy{SettingDefault<uint32_t>(SettingId::kPpsAccuracy)};
  std::atomic<uint32_t> PPSrebound{SettingDefault<uint32_t>(SettingId::kPpsRebound)};
  // Which CTS edge starts the second: 0 the rising one, 1 the falling one
  // (inverted pulses), 2 both (the one 110 ms or more after the previous),
  // 3 the one the program learns: the edge that ends the longer level.
  std::atomic<uint32_t> PPSEdge{SettingDefault<uint32_t>(SettingId::kPpsEdge)};
  // Nanoseconds from the true start of the second to the edge as the PC
  // stamps it (cable, level shifter, adapter): positive when the edge is
  // seen late. Within ±100 ms (kMaxPpsOffsetNs).
  std::atomic<int32_t> PPSOffset{SettingDefault<int32_t>(SettingId::kPpsOffset)};
  // 0: the clock is stepped at most once every 15 s. 1: after the first
  // setting its rate is steered, and it is stepped only when 128 ms off or
  // after a long loss.
  std::atomic<uint8_t> Discipline{SettingDefault<uint8_t>(SettingId::kDiscipline)};
  // How the edge is stamped: 0 (kPpsCaptureWait) the line's change as the
  // system reports it; 1 (kPpsCapturePoll) the line read in a tight loop
  // around the expected edge once the grid is known (EdgePoller, in the
  // serial link).
  std::atomic<uint8_t> PPSCapture{SettingDefault<uint8_t>(SettingId::kPpsCapture)};
  // 1: while the program runs, ask the system to keep the CPU out of deep
  // idle states (Linux /dev/cpu_dma_latency held at 0; Windows the 1 ms timer
  // resolution and no power throttling), for stamps that come sooner and vary
  // less, at a cost in power. PowerLatencyKeeper follows it once a second.
  std::atomic<uint8_t> PowerLatency{SettingDefault<uint8_t>(SettingId::kPowerLatency)};
  // The Prometheus text file written every 10 s (empty: none).
  SettingText MetricsFile;
  std::atomic<uint8_t> W32Time{SettingDefault<uint8_t>(SettingId::kW32Time)};
  std::atomic<uint8_t> Broadcast{SettingDefault<uint8_t>(SettingId::kBroadcast)};
  // 1: also take the NMEA forms of older and other receivers (an RMC time
  // without decimals, a GSV without the signal identifier, the talkers BD,
  // QZ, GQ, GI). 0: only the forms of NMEA 4.10.
  std::atomic<uint8_t> NmeaCompat{SettingDefault<uint8_t>(SettingId::kNmeaCompat)};
  // The protocols that probing tries (ProbedProtocols): 0 NMEA, then
  // Trimble TSIP; 1 NMEA only; 2 TSIP only, for a known Trimble receiver.
  std::atomic<uint32_t> ReceiverProtocol{SettingDefault<uint32_t>(SettingId::kReceiverProtocol)};
};

class SettingsStore {
 public:
  static constexpr size_t kNameBufferSize = 256;
  static constexpr size_t kDataBufferSize = 256;
  static constexpr size_t kStringValueSize = kRegistryStringSize;

  // reference holds Bias, Daylight and ReferenceTZ; newConfiguration is the
  // NewConfiguration flag.
  SettingsStore(Registry& registry, Journal& journal, Settings& settings,
                SharedTimeConfiguration& reference, std::atomic<uint8_t>& newConfiguration);

  void ReadSettings();
  // The settings read again while the program runs, as a start reads them:
  // a setting the file no longer holds (or a file that is gone) is back at
  // its default. The confirmed reference configuration and the
  // NewConfiguration flag keep their values unless the file gives others.
  // False, with nothing changed, when the settings are there but cannot be
  // read.
  bool RereadSettings();
  bool WriteSettings(uint32_t newConfiguration);
  // The values of the options window: each is written under the settings
  // key (a number as a DWORD, a path as text) and, written or not, put in
  // force as a reading would. False when one could not be written.
  bool WriteOptions(const OptionValues& values);

  // One value from any key under HKEY_LOCAL_MACHINE; the stored type is not
  // examined. The string form copies at most 128 bytes and always ends the
  // destination with a zero.
  bool ReadRegistryDword(std::string_view keyPath, std::string_view valueName,
                         uint32_t& destination);
  bool ReadRegistryString(std::string_view keyPath, std::string_view valueName,
                          char (&destination)[kStringValueSize]);
  // The same, with the registry's status of the step that failed (opening
  // the key or querying the value) in `status`, for callers that journal it.
  bool ReadRegistryDword(std::string_view keyPath, std::string_view valueName,
                         uint32_t& destination, long& status);
  bool ReadRegistryString(std::string_view keyPath, std::string_view valueName,
                          char (&destination)[kStringValueSize], long& status);

 private:
  // Reads the settings key; with `defaultsForTheRest`, each setting it does
  // not give takes its default once the others are read (no moment with a
  // default where the file holds a value).
  bool Read(bool defaultsForTheRest);
  // The settings key, opened for writing (made when it is missing).
  bool OpenForWriting(std::unique_ptr<RegistryKey>& key);
  // Puts a value read from the settings key where the program keeps it.
  void Take(SettingId id, const SettingReading& reading, TimeConfiguration& reference);

  Registry& registry_;
  Journal& journal_;
  Settings& settings_;
  SharedTimeConfiguration& reference_;
  std::atomic<uint8_t>& newConfiguration_;
};

// When the edge that starts UTC second `second` is seen, in nanoseconds
// since 1970: the second moved by PPSOffset (positive: the edge comes late).
inline int64_t EdgeTimeNs(const Settings& settings, int64_t second) {
  return second * kNsPerSecond + settings.PPSOffset.load();
}

}  // namespace orlix
