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
#include "seams/registry.h"

namespace orlix {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Velmor\\ORLIX";
// The largest PPSOffset taken, in nanoseconds.
inline constexpr int32_t kMaxPpsOffsetNs = 100000000;
// The ranges of PPSaccuracy and PPSrebound, in microseconds, and their
// defaults. The pulse code takes both as signed 32-bit numbers and relies on
// an interval never being off by half a second or more: 2^31 or more would
// turn negative and fail every pulse, and an accuracy wider than half a
// second would let a pulse pass for its neighbour.
inline constexpr uint32_t kMinPpsAccuracyUs = 1;
inline constexpr uint32_t kMaxPpsAccuracyUs = 100000;
inline constexpr uint32_t kDefaultPpsAccuracyUs = 1000;
inline constexpr uint32_t kMaxPpsReboundUs = 400000;
inline constexpr uint32_t kDefaultPpsReboundUs = 10000;
// PPSEdge: which CTS edge starts the second.
inline constexpr uint32_t kPpsEdgeRising = 0;
inline constexpr uint32_t kPpsEdgeFalling = 1;
inline constexpr uint32_t kPpsEdgeBoth = 2;
inline constexpr uint32_t kPpsEdgeAuto = 3;

constexpr bool PpsAccuracyInRange(uint32_t us) {
  return us >= kMinPpsAccuracyUs && us <= kMaxPpsAccuracyUs;
}
constexpr bool PpsReboundInRange(uint32_t us) {
  return us <= kMaxPpsReboundUs;
}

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

// Each value is read by several threads; all are atomics (or locked).
struct Settings {
  // The feeds of an NTP server beside this program. ChronySocket: the path
  // of chronyd's SOCK reference clock (empty: off). NtpShmUnit: the NTP
  // shared-memory unit written at each pulse (-1: off, 0 to 3). While
  // either is on the server keeps the clock, unless FeedAndSet is 1.
  static constexpr int32_t kShmUnitOff = -1;
  static constexpr int32_t kShmUnitLast = 3;
  // A Unix socket's path holds at most 107 bytes.
  static constexpr size_t kSocketPathMax = 107;
  SettingText ChronySocket;
  std::atomic<int32_t> NtpShmUnit{kShmUnitOff};
  std::atomic<uint8_t> FeedAndSet{0};

  std::atomic<int32_t> COMPort{0};
  std::atomic<uint32_t> TraceLevel{2};
  std::atomic<uint32_t> JournalMaxSize{10240};
  // Within kMinPpsAccuracyUs..kMaxPpsAccuracyUs and 0..kMaxPpsReboundUs.
  std::atomic<uint32_t> PPSaccuracy{kDefaultPpsAccuracyUs};
  std::atomic<uint32_t> PPSrebound{kDefaultPpsReboundUs};
  // Which CTS edge starts the second: 0 the rising one, 1 the falling one
  // (inverted pulses), 2 both (the one 110 ms or more after the previous),
  // 3 the one the program learns: the edge that ends the longer level.
  std::atomic<uint32_t> PPSEdge{kPpsEdgeAuto};
  // Nanoseconds from the true start of the second to the edge as the PC
  // stamps it (cable, level shifter, adapter): positive when the edge is
  // seen late. Within ±100 ms.
  std::atomic<int32_t> PPSOffset{0};
  // 0: the clock is stepped at most once every 15 s. 1: after the first
  // setting its rate is steered, and it is stepped only when 128 ms off or
  // after a long loss.
  std::atomic<uint8_t> Discipline{0};
  std::atomic<uint8_t> W32Time{1};
  std::atomic<uint8_t> Broadcast{0};
  // 1: also take the NMEA forms of older and other receivers (an RMC time
  // without decimals, a GSV without the signal identifier, the talkers BD,
  // QZ, GQ, GI). 0: only the forms of NMEA 4.10.
  std::atomic<uint8_t> NmeaCompat{0};
  // The protocols that probing tries (ProbedProtocols): 0 NMEA, then
  // Trimble TSIP; 1 NMEA only; 2 TSIP only, for a known Trimble receiver.
  std::atomic<uint32_t> ReceiverProtocol{0};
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
  bool WriteSettings(uint32_t newConfiguration);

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
  Registry& registry_;
  Journal& journal_;
  Settings& settings_;
  SharedTimeConfiguration& reference_;
  std::atomic<uint8_t>& newConfiguration_;
};

// PPSOffset as the clock code uses it, in nanoseconds: 0 when out of range.
inline int64_t PpsOffsetNsOf(const Settings& settings) {
  const int64_t offset = settings.PPSOffset.load();
  return offset > kMaxPpsOffsetNs || offset < -kMaxPpsOffsetNs ? 0 : offset;
}

}  // namespace orlix
