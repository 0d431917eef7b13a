// Every setting of the program in one table: its name under the settings
// key, how a stored value is read, the values it takes, its default and the
// journal line of a refused value. The settings reader and writer work from
// it, and the tests hold the documents (README, --help, the man page, the
// default settings file) to it. A new setting is a row here, a field of
// Settings and a case in the store's two switches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlix {

enum class SettingId : uint8_t {
  kComPort,
  kPortDevice,
  kTraceLevel,
  kJournalMaxSize,
  kPpsAccuracy,
  kPpsRebound,
  kPpsEdge,
  kPpsOffset,
  kDiscipline,
  kPpsCapture,
  kPowerLatency,
  kBroadcast,
  kW32Time,
  kNmeaCompat,
  kReceiverProtocol,
  kChronySocket,
  kNtpShmUnit,
  kFeedAndSet,
  kMetricsFile,
  kBias,
  kDaylight,
  kReferenceTz,
  kNewConfiguration,
};

// How a stored value becomes the setting's value. Several flags read their
// data differently; each keeps the reading that stored files rely on.
enum class SettingForm : uint8_t {
  kNumber,        // the first four bytes as an unsigned number, any stored type
  kSignedNumber,  // the same, signed
  kDwordOnly,     // a REG_DWORD, signed; any other type is refused
  kFirstByte,     // the first byte, any stored type
  kFirstByteOn,   // 1 when the first byte is not 0, else 0
  kNotZero,       // 1 when the first four bytes are not 0, else 0
  kOneOrTrue,     // 1 for the number 1 or the word "true" (any case), else 0
  kChoice,        // a word of the row (any case, any stored type) or its number (a REG_DWORD)
  kText,          // the text up to its NUL
  kAbsolutePath,  // a REG_SZ: empty, or a path from '/' of at most `max` bytes
  kFilePath,      // a REG_SZ: empty, or an absolute path of either system ('/...',
                  // 'C:\...') of at most `max` bytes; the program refuses the other
                  // system's kind when it uses the path
};

// Whether a form holds text rather than a number.
constexpr bool SettingFormIsText(SettingForm form) {
  return form == SettingForm::kText || form == SettingForm::kAbsolutePath ||
         form == SettingForm::kFilePath;
}

// Whether a path is absolute on Linux ('/...') or on Windows (a drive,
// 'C:\...' or 'C:/...', or a share, '\\server\...').
constexpr bool IsAbsolutePathOfEitherSystem(std::string_view path) {
  if (!path.empty() && path.front() == '/') return true;
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    const char drive = path[0];
    return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  }
  return path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
}

struct SettingChoice {
  std::string_view word;
  uint32_t number;
};

struct SettingRow {
  SettingId id;
  std::string_view name;
  SettingForm form;
  // The numbers taken (kAbsolutePath: the longest path); anything else is refused.
  int64_t min;
  int64_t max;
  // What the setting holds before a value is read, and after one is refused.
  int64_t defaultNumber;
  std::span<const SettingChoice> choices;
  // The level-2 journal line of a refused value: "%u" or "%d" stands for the
  // stored DWORD. Empty for a setting that takes whatever is stored.
  std::string_view refusal;
  // A line journalled each time the value is read, in the same form.
  std::string_view notice;
};

// PPSaccuracy and PPSrebound, in microseconds. The pulse code takes both as
// signed 32-bit numbers and relies on an interval never being off by half a
// second or more: 2^31 or more would turn negative and fail every pulse, and
// an accuracy wider than half a second would let a pulse pass for its
// neighbour.
inline constexpr uint32_t kMinPpsAccuracyUs = 1;
inline constexpr uint32_t kMaxPpsAccuracyUs = 100000;
inline constexpr uint32_t kDefaultPpsAccuracyUs = 1000;
inline constexpr uint32_t kMaxPpsReboundUs = 400000;
inline constexpr uint32_t kDefaultPpsReboundUs = 10000;
// PPSOffset, in nanoseconds either way: beyond 100 ms it is no cable nor
// adapter.
inline constexpr int32_t kMaxPpsOffsetNs = 100000000;
// PPSEdge: which CTS edge starts the second.
inline constexpr uint32_t kPpsEdgeRising = 0;
inline constexpr uint32_t kPpsEdgeFalling = 1;
inline constexpr uint32_t kPpsEdgeBoth = 2;
inline constexpr uint32_t kPpsEdgeAuto = 3;
// NtpShmUnit: -1 off, or one of the four units an NTP server reads.
inline constexpr int32_t kNtpShmUnitOff = -1;
inline constexpr int32_t kNtpShmUnitLast = 3;
// PortDevice: a device path as long as the settings reader's value buffer
// takes (256 bytes with the closing NUL).
inline constexpr size_t kPortDevicePathMax = 255;
// ChronySocket: a Unix socket's path holds at most 107 bytes.
inline constexpr size_t kChronySocketPathMax = 107;
// MetricsFile: as long as the settings reader's value buffer takes.
inline constexpr size_t kMetricsFilePathMax = 255;
// PPSCapture: how the edge is stamped.
inline constexpr uint32_t kPpsCaptureWait = 0;  // the line's change, as the system reports it
inline constexpr uint32_t kPpsCapturePoll = 1;  // the line read in a tight loop around the edge

inline constexpr std::array<SettingChoice, 4> kPpsEdgeChoices{{
    {"rising", kPpsEdgeRising},
    {"falling", kPpsEdgeFalling},
    {"both", kPpsEdgeBoth},
    {"auto", kPpsEdgeAuto},
}};
inline constexpr std::array<SettingChoice, 3> kReceiverProtocolChoices{{
    {"auto", 0},
    {"NMEA", 1},
    {"TSIP", 2},
}};

namespace setting_range {
inline constexpr int64_t kU32 = std::numeric_limits<uint32_t>::max();
inline constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
inline constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
}  // namespace setting_range

// In the order of the documents: the port, the journal, the pulse, the
// receiver, the NTP feeds, then the confirmed reference configuration. Each
// row: id, name, form, min, max, default, choices; then the refusal line
// and the notice line.
// clang-format off
inline constexpr std::array<SettingRow, 23> kSettingTable{{
    {SettingId::kComPort, "COMPort", SettingForm::kSignedNumber,
     setting_range::kI32Min, setting_range::kI32Max, 0, {},
     "", ""},
    // Linux only (kLinuxOnlySettings): the port by its device path.
    {SettingId::kPortDevice, "PortDevice", SettingForm::kAbsolutePath,
     0, kPortDevicePathMax, 0, {},
     "Registry PortDevice: not an absolute path of at most 255 bytes, COMPort chooses the port", ""},
    {SettingId::kTraceLevel, "TraceLevel", SettingForm::kNumber,
     0, setting_range::kU32, 2, {},
     "", "Registry TraceLevel %d"},
    {SettingId::kJournalMaxSize, "JournalMaxSize", SettingForm::kNumber,
     0, setting_range::kU32, 10240, {},
     "", ""},
    {SettingId::kPpsAccuracy, "PPSaccuracy", SettingForm::kNumber,
     kMinPpsAccuracyUs, kMaxPpsAccuracyUs, kDefaultPpsAccuracyUs, {},
     "Registry PPSaccuracy %u us: outside 1 to 100000 us, 1000 is used", ""},
    {SettingId::kPpsRebound, "PPSrebound", SettingForm::kNumber,
     0, kMaxPpsReboundUs, kDefaultPpsReboundUs, {},
     "Registry PPSrebound %u us: outside 0 to 400000 us, 10000 is used", ""},
    {SettingId::kPpsEdge, "PPSEdge", SettingForm::kChoice,
     kPpsEdgeRising, kPpsEdgeAuto, kPpsEdgeAuto, kPpsEdgeChoices,
     "Registry PPSEdge: unknown value, the automatic choice is used", ""},
    {SettingId::kPpsOffset, "PPSOffset", SettingForm::kSignedNumber,
     -kMaxPpsOffsetNs, kMaxPpsOffsetNs, 0, {},
     "Registry PPSOffset %d ns: outside +-100000000 ns, 0 is used", ""},
    {SettingId::kDiscipline, "Discipline", SettingForm::kNumber,
     0, 1, 0, {},
     "Registry Discipline %u: unknown value, 0 (stepping) is used", ""},
    {SettingId::kPpsCapture, "PPSCapture", SettingForm::kNumber,
     kPpsCaptureWait, kPpsCapturePoll, kPpsCaptureWait, {},
     "Registry PPSCapture %u: unknown value, 0 (the line's change is waited for) is used", ""},
    {SettingId::kPowerLatency, "PowerLatency", SettingForm::kNumber,
     0, 1, 0, {},
     "Registry PowerLatency %u: unknown value, 0 (the system's power management) is used", ""},
    {SettingId::kBroadcast, "Broadcast", SettingForm::kOneOrTrue,
     0, 1, 0, {},
     "", ""},
    {SettingId::kW32Time, "W32Time", SettingForm::kFirstByteOn,
     0, 1, 1, {},
     "", ""},
    {SettingId::kNmeaCompat, "NmeaCompat", SettingForm::kNotZero,
     0, 1, 0, {},
     "", ""},
    {SettingId::kReceiverProtocol, "ReceiverProtocol", SettingForm::kChoice,
     0, 2, 0, kReceiverProtocolChoices,
     "Registry ReceiverProtocol: unknown value, NMEA then TSIP is probed", ""},
    {SettingId::kChronySocket, "ChronySocket", SettingForm::kAbsolutePath,
     0, kChronySocketPathMax, 0, {},
     "Registry ChronySocket: not an absolute path of at most 107 bytes, chronyd is not fed", ""},
    {SettingId::kNtpShmUnit, "NtpShmUnit", SettingForm::kDwordOnly,
     kNtpShmUnitOff, kNtpShmUnitLast, kNtpShmUnitOff, {},
     "Registry NtpShmUnit %d: not -1 (off) nor a unit 0 to 3, no unit is fed", ""},
    {SettingId::kFeedAndSet, "FeedAndSet", SettingForm::kDwordOnly,
     0, 1, 0, {},
     "Registry FeedAndSet %d: not 0 or 1, the fed server keeps the clock", ""},
    {SettingId::kMetricsFile, "MetricsFile", SettingForm::kFilePath,
     0, kMetricsFilePathMax, 0, {},
     "Registry MetricsFile: not an absolute path of at most 255 bytes, no metrics are written", ""},
    // -1: no reference confirmed yet.
    {SettingId::kBias, "Bias", SettingForm::kSignedNumber,
     setting_range::kI32Min, setting_range::kI32Max, -1, {},
     "", ""},
    {SettingId::kDaylight, "Daylight", SettingForm::kSignedNumber,
     setting_range::kI32Min, setting_range::kI32Max, -1, {},
     "", ""},
    {SettingId::kReferenceTz, "ReferenceTZ", SettingForm::kText,
     0, 0, 0, {},
     "", ""},
    {SettingId::kNewConfiguration, "NewConfiguration", SettingForm::kFirstByte,
     0, 255, 0, {},
     "", ""},
}};
// clang-format on

// The settings written back when the user changes one, in the order they
// are written (a new settings file lists them in this order). PortDevice is
// written only when it names a port or the stored file holds it, so that a
// program that never uses it (Windows) never adds it.
inline constexpr std::array<SettingId, 7> kWrittenBack{
    SettingId::kComPort,    SettingId::kBias,        SettingId::kNewConfiguration,
    SettingId::kDaylight,   SettingId::kReferenceTz, SettingId::kW32Time,
    SettingId::kPortDevice,
};

// The settings that only the Linux program reads; the Windows program
// passes them over and its options dialog does not show them.
inline constexpr std::array<SettingId, 1> kLinuxOnlySettings{SettingId::kPortDevice};

constexpr bool SettingIsLinuxOnly(SettingId id) {
  for (const SettingId linuxOnly : kLinuxOnlySettings)
    if (linuxOnly == id) return true;
  return false;
}

constexpr const SettingRow& SettingOf(SettingId id) {
  return kSettingTable[static_cast<size_t>(id)];
}

// The row of a stored value's name, compared without case as Windows
// does; nullptr for a name that is no setting.
const SettingRow* FindSetting(std::string_view name);

// What a stored value gives: the number (or text) the setting takes, or
// its default with `refused` set.
struct SettingReading {
  int64_t number = 0;
  std::string_view text;  // kText and kAbsolutePath; points into the data
  bool refused = false;
};
SettingReading ReadSetting(const SettingRow& row, uint32_t type, const std::vector<uint8_t>& data);

// Whether a number lies in the row's range. The tools that take a setting
// on their command line check it with this.
constexpr bool SettingTakes(const SettingRow& row, int64_t number) {
  return number >= row.min && number <= row.max;
}

// A refusal or notice line with its "%u" or "%d" replaced by `dword`.
std::string SettingLine(std::string_view format, uint32_t dword);

}  // namespace orlix
