/*
 * Loads the program's settings from the settings registry key into the shared Settings, the
 * reference time configuration and the NewConfiguration flag, and writes them back. Read walks the
 * key's values, matches each against kSettingTable and hands each match to Take, the single place
 * where a value lands in its field. On a reread, Read then gives each table row that the key did
 * not supply its default. WriteOptions stores the options window's values and applies them at once
 * through Take. WriteSettings stores only the fixed set in kWrittenBack.
 */
#include "core/settings/settings.h"

#include <array>
#include <cstring>

namespace orlix {

namespace {

// Splits a value into its four bytes, lowest first, as a REG_DWORD holds it; 0x12345678 becomes
// {0x78, 0x56, 0x34, 0x12}.
std::vector<uint8_t> DwordBytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

}  // namespace

SettingsStore::SettingsStore(Registry& registry, Journal& journal, Settings& settings,
                             SharedTimeConfiguration& reference,
                             std::atomic<uint8_t>& newConfiguration)
    : registry_(registry),
      journal_(journal),
      settings_(settings),
      reference_(reference),
      newConfiguration_(newConfiguration) {}

// At a start a failed read is ignored, because the fields already hold the defaults they were
// initialised with.
void SettingsStore::ReadSettings() {
  Read(false);
}

bool SettingsStore::RereadSettings() {
  return Read(true);
}

bool SettingsStore::Read(bool defaultsForTheRest) {
  // One flag per table row, set when the key supplied that row, so the defaults pass can skip it.
  std::array<bool, kSettingTable.size()> given{};
  // Works on a copy of the reference configuration, which is published in one Set only after every
  // value is taken.
  TimeConfiguration reference = reference_.Get();
  std::unique_ptr<RegistryKey> key;
  uint32_t valueCount = 0;
  const long opened = registry_.OpenKey(kSettingsKey, true, key);
  if (opened == regerr::kSuccess && key->QueryInfo(valueCount) == regerr::kSuccess) {
    RegistryValue value;
    // Enumerates until the registry reports no more items; the value count from QueryInfo is not
    // used to bound the loop.
    for (uint32_t index = 0;; ++index) {
      const long status = key->EnumValue(index, kNameBufferSize - 1, kDataBufferSize, value);
      if (status == regerr::kNoMoreItems) break;
      // A value too large for the buffers is passed over, as is an empty one.
      if (status != regerr::kSuccess || value.data.empty()) continue;

      const SettingRow* row = FindSetting(value.name);
      if (row == nullptr) continue;
      const SettingReading reading = ReadSetting(*row, value.type, value.data);
      const uint32_t dword = FirstDword(value.data);
      // Both trace lines carry the value's first DWORD of data, whatever the value's type.
      if (!row->notice.empty()) journal_.Trace(2, "%s", SettingLine(row->notice, dword).c_str());
      if (reading.refused) journal_.Trace(2, "%s", SettingLine(row->refusal, dword).c_str());
      Take(row->id, reading, reference);
      // The pointer difference gives the row's index in kSettingTable.
      given[static_cast<size_t>(row - kSettingTable.data())] = true;
    }
  } else if (!defaultsForTheRest || opened != regerr::kFileNotFound) {
    // At a start the defaults stand already. While running, settings that
    // are there but cannot be read (no permission, a file being replaced,
    // a refused link) say nothing of what the user wants now: the settings
    // in use stay, port and all. A file or key that is gone is a start
    // afresh, as at a start.
    return !defaultsForTheRest;
  }
  // Only a reread puts defaults back, and only after every value the key gives is taken, so no
  // field briefly holds a default while the key holds a value for it.
  if (defaultsForTheRest) {
    for (const SettingRow& row : kSettingTable) {
      if (given[static_cast<size_t>(&row - kSettingTable.data())]) continue;
      switch (row.id) {
        case SettingId::kBias:
        case SettingId::kDaylight:
        case SettingId::kReferenceTz:
        case SettingId::kNewConfiguration:
          continue;  // what the user confirmed, not a setting of the file's
        default:
          Take(row.id, SettingReading{row.defaultNumber, {}, false}, reference);
      }
    }
  }
  // Reached on a reread even when the key is gone, so the reference keeps its prior fields plus
  // whatever the key gave.
  reference_.Set(reference);
  return true;
}

// Narrows the 64-bit number to each field's type with static_cast; the ranges are kept by the
// reading, not here.
void SettingsStore::Take(SettingId id, const SettingReading& reading,
                         TimeConfiguration& reference) {
  const int64_t number = reading.number;
  switch (id) {
    case SettingId::kComPort:
      settings_.COMPort = static_cast<int32_t>(number);
      break;
    case SettingId::kPortDevice:
      settings_.PortDevice.Set(std::string(reading.text));
      break;
    case SettingId::kTraceLevel:
      settings_.TraceLevel = static_cast<uint32_t>(number);
      break;
    case SettingId::kJournalMaxSize:
      settings_.JournalMaxSize = static_cast<uint32_t>(number);
      break;
    case SettingId::kPpsAccuracy:
      settings_.PPSaccuracy = static_cast<uint32_t>(number);
      break;
    case SettingId::kPpsRebound:
      settings_.PPSrebound = static_cast<uint32_t>(number);
      break;
    case SettingId::kPpsEdge:
      settings_.PPSEdge = static_cast<uint32_t>(number);
      break;
    case SettingId::kPpsOffset:
      settings_.PPSOffset = static_cast<int32_t>(number);
      break;
    case SettingId::kDiscipline:
      settings_.Discipline = static_cast<uint8_t>(number);
      break;
    case SettingId::kPpsCapture:
      settings_.PPSCapture = static_cast<uint8_t>(number);
      break;
    case SettingId::kPowerLatency:
      settings_.PowerLatency = static_cast<uint8_t>(number);
      break;
    case SettingId::kBroadcast:
      settings_.Broadcast = static_cast<uint8_t>(number);
      break;
    case SettingId::kW32Time:
      settings_.W32Time = static_cast<uint8_t>(number);
      break;
    case SettingId::kNmeaCompat:
      settings_.NmeaCompat = static_cast<uint8_t>(number);
      break;
    case SettingId::kReceiverProtocol:
      settings_.ReceiverProtocol = static_cast<uint32_t>(number);
      break;
    case SettingId::kChronySocket:
      settings_.ChronySocket.Set(std::string(reading.text));
      break;
    case SettingId::kNtpShmUnit:
      settings_.NtpShmUnit = static_cast<int32_t>(number);
      break;
    case SettingId::kFeedAndSet:
      settings_.FeedAndSet = static_cast<uint8_t>(number);
      break;
    case SettingId::kMetricsFile:
      settings_.MetricsFile.Set(std::string(reading.text));
      break;
    case SettingId::kBias:
      reference.bias = static_cast<int32_t>(number);
      break;
    case SettingId::kDaylight:
      reference.daylight = static_cast<int32_t>(number);
      break;
    case SettingId::kReferenceTz:
      reference.SetZoneName(reading.text.data(), reading.text.size());
      break;
    case SettingId::kNewConfiguration:
      // The flag lives outside Settings and is reached through the reference given to the
      // constructor.
      newConfiguration_ = static_cast<uint8_t>(number);
      break;
  }
}

// Open is tried up to four times, with a create after each of the first three failures; a failing
// create ends the loop at once.
bool SettingsStore::OpenForWriting(std::unique_ptr<RegistryKey>& key) {
  // Open, creating the key when it is missing; a key that can be created but
  // still not opened is given up after a few rounds.
  for (int round = 0; registry_.OpenKey(kSettingsKey, true, key) != regerr::kSuccess; ++round) {
    std::unique_ptr<RegistryKey> created;
    if (round == 3 || registry_.CreateKey(kSettingsKey, created) != regerr::kSuccess) return false;
  }
  return true;
}

bool SettingsStore::WriteOptions(const OptionValues& values) {
  std::unique_ptr<RegistryKey> key;
  // When the key cannot be opened, the result is already false, but the loop still puts every
  // value in force.
  bool allWritten = OpenForWriting(key);
  TimeConfiguration reference = reference_.Get();
  for (const OptionValue& value : values) {
    const SettingRow& row = SettingOf(value.id);
    const bool text = SettingFormIsText(row.form);
    if (key) {
      long status;
      if (text) {
        std::vector<uint8_t> data(value.text.begin(), value.text.end());
        data.push_back(0);
        status = key->SetValue(row.name, regtype::kSz, data);
      } else {
        status = key->SetValue(row.name, regtype::kDword,
                               DwordBytes(static_cast<uint32_t>(value.number)));
      }
      if (status != regerr::kSuccess) allWritten = false;
    }
    // Applied whether or not it was stored, so the window's choice holds for this run even if the
    // registry refused it.
    Take(value.id, SettingReading{value.number, value.text, false}, reference);
  }
  return allWritten;
}

bool SettingsStore::WriteSettings(uint32_t newConfiguration) {
  std::unique_ptr<RegistryKey> key;
  // Nothing is written unless the key opens and its info can be queried.
  if (!OpenForWriting(key)) return false;
  uint32_t valueCount = 0;
  if (key->QueryInfo(valueCount) != regerr::kSuccess) return false;

  const TimeConfiguration reference = reference_.Get();
  bool allWritten = true;
  auto put = [&](std::string_view name, uint32_t type, const std::vector<uint8_t>& data) {
    if (key->SetValue(name, type, data) != regerr::kSuccess) allWritten = false;
  };
  for (const SettingId id : kWrittenBack) {
    const SettingRow& row = SettingOf(id);
    switch (id) {
      case SettingId::kComPort:
        put(row.name, regtype::kDword, DwordBytes(static_cast<uint32_t>(settings_.COMPort.load())));
        break;
      case SettingId::kBias:
        // A negative bias is stored as its two's-complement DWORD; -60 becomes 0xFFFFFFC4, bytes
        // C4 FF FF FF.
        put(row.name, regtype::kDword, DwordBytes(static_cast<uint32_t>(reference.bias)));
        break;
      case SettingId::kNewConfiguration:
        put(row.name, regtype::kDword, DwordBytes(newConfiguration));
        break;
      case SettingId::kDaylight:
        put(row.name, regtype::kDword, DwordBytes(static_cast<uint32_t>(reference.daylight)));
        break;
      case SettingId::kReferenceTz: {
        // Bounded by the buffer size less one, so an unterminated name is cut to leave room for
        // the zero added below.
        const size_t zoneLength = strnlen(reference.zoneName, sizeof reference.zoneName - 1);
        std::vector<uint8_t> zone(reference.zoneName, reference.zoneName + zoneLength);
        zone.push_back(0);
        put(row.name, regtype::kSz, zone);
        break;
      }
      case SettingId::kW32Time:
        // Any nonzero value is stored as 1, so 5 is written as 1.
        put(row.name, regtype::kDword, DwordBytes(settings_.W32Time.load() != 0 ? 1 : 0));
        break;
      case SettingId::kPortDevice: {
        const std::string device = settings_.PortDevice.Get();
        if (device.empty()) {
          // Cleared by the user: a stored name would still win over COMPort.
          RegistryValue stored;
          // A delete is tried only when a value is stored; a failed query means nothing to remove
          // and does not count as a failure.
          if (key->QueryValue(row.name, kDataBufferSize, stored) == regerr::kSuccess &&
              key->DeleteValue(row.name) != regerr::kSuccess)
            allWritten = false;
          break;
        }
        std::vector<uint8_t> text(device.begin(), device.end());
        text.push_back(0);
        put(row.name, regtype::kSz, text);
        break;
      }
      default:
        // Only the settings the user changes in the program are written.
        break;
    }
  }
  return allWritten;
}

// The overloads without a status pass a local one that is thrown away.
bool SettingsStore::ReadRegistryDword(std::string_view keyPath, std::string_view valueName,
                                      uint32_t& destination) {
  long status = regerr::kSuccess;
  return ReadRegistryDword(keyPath, valueName, destination, status);
}

bool SettingsStore::ReadRegistryString(std::string_view keyPath, std::string_view valueName,
                                       char (&destination)[kStringValueSize]) {
  long status = regerr::kSuccess;
  return ReadRegistryString(keyPath, valueName, destination, status);
}

bool SettingsStore::ReadRegistryDword(std::string_view keyPath, std::string_view valueName,
                                      uint32_t& destination, long& status) {
  return orlix::ReadRegistryDword(registry_, keyPath, valueName, destination, status);
}

bool SettingsStore::ReadRegistryString(std::string_view keyPath, std::string_view valueName,
                                       char (&destination)[kStringValueSize], long& status) {
  return orlix::ReadRegistryString(registry_, keyPath, valueName, destination, status);
}

}  // namespace orlix
