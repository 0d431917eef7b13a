#include "core/settings/settings.h"

#include <cstring>

namespace orlix {

namespace {

bool SameNameCaseBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The data up to its terminating zero (or its end).
std::string_view AsText(const std::vector<uint8_t>& data) {
  const char* text = reinterpret_cast<const char*>(data.data());
  const void* zero = std::memchr(text, 0, data.size());
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : data.size());
}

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

void SettingsStore::ReadSettings() {
  std::unique_ptr<RegistryKey> key;
  if (registry_.OpenKey(kSettingsKey, true, key) != regerr::kSuccess) return;
  uint32_t valueCount = 0;
  if (key->QueryInfo(valueCount) != regerr::kSuccess) return;

  TimeConfiguration reference = reference_.Get();
  RegistryValue value;
  for (uint32_t index = 0;; ++index) {
    const long status = key->EnumValue(index, kNameBufferSize - 1, kDataBufferSize, value);
    if (status == regerr::kNoMoreItems) break;
    // A value too large for the buffers is passed over, as is an empty one.
    if (status != regerr::kSuccess || value.data.empty()) continue;

    const std::string_view name = value.name;
    const uint32_t dword = FirstDword(value.data);
    if (SameNameCaseBlind(name, "COMPort")) {
      settings_.COMPort = static_cast<int32_t>(dword);
    } else if (SameNameCaseBlind(name, "JournalMaxSize")) {
      settings_.JournalMaxSize = dword;
    } else if (SameNameCaseBlind(name, "PPSaccuracy")) {
      // The journal lines name the ranges and defaults of settings.h.
      if (PpsAccuracyInRange(dword)) {
        settings_.PPSaccuracy = dword;
      } else {
        journal_.Trace(2, "Registry PPSaccuracy %u us: outside 1 to 100000 us, 1000 is used",
                       static_cast<unsigned>(dword));
        settings_.PPSaccuracy = kDefaultPpsAccuracyUs;
      }
    } else if (SameNameCaseBlind(name, "PPSrebound")) {
      if (PpsReboundInRange(dword)) {
        settings_.PPSrebound = dword;
      } else {
        journal_.Trace(2, "Registry PPSrebound %u us: outside 0 to 400000 us, 10000 is used",
                       static_cast<unsigned>(dword));
        settings_.PPSrebound = kDefaultPpsReboundUs;
      }
    } else if (SameNameCaseBlind(name, "PPSEdge")) {
      // A DWORD 0 to 3, or the words "rising", "falling", "both" or "auto".
      const std::string_view text = AsText(value.data);
      const bool number = value.type == regtype::kDword;
      if (SameNameCaseBlind(text, "rising") || (number && dword == kPpsEdgeRising)) {
        settings_.PPSEdge = kPpsEdgeRising;
      } else if (SameNameCaseBlind(text, "falling") || (number && dword == kPpsEdgeFalling)) {
        settings_.PPSEdge = kPpsEdgeFalling;
      } else if (SameNameCaseBlind(text, "both") || (number && dword == kPpsEdgeBoth)) {
        settings_.PPSEdge = kPpsEdgeBoth;
      } else if (SameNameCaseBlind(text, "auto") || (number && dword == kPpsEdgeAuto)) {
        settings_.PPSEdge = kPpsEdgeAuto;
      } else {
        journal_.Trace(2, "Registry PPSEdge: unknown value, the automatic choice is used");
        settings_.PPSEdge = kPpsEdgeAuto;
      }
    } else if (SameNameCaseBlind(name, "PPSOffset")) {
      // A signed DWORD; beyond 100 ms it is no cable nor adapter.
      const int32_t offset = static_cast<int32_t>(dword);
      if (offset > kMaxPpsOffsetNs || offset < -kMaxPpsOffsetNs) {
        journal_.Trace(2, "Registry PPSOffset %d ns: outside +-%d ns, 0 is used",
                       static_cast<int>(offset), static_cast<int>(kMaxPpsOffsetNs));
        settings_.PPSOffset = 0;
      } else {
        settings_.PPSOffset = offset;
      }
    } else if (SameNameCaseBlind(name, "Discipline")) {
      if (dword > 1) {
        journal_.Trace(2, "Registry Discipline %u: unknown value, 0 (stepping) is used",
                       static_cast<unsigned>(dword));
      }
      settings_.Discipline = dword == 1 ? 1 : 0;
    } else if (SameNameCaseBlind(name, "Bias")) {
      reference.bias = static_cast<int32_t>(dword);
    } else if (SameNameCaseBlind(name, "Daylight")) {
      reference.daylight = static_cast<int32_t>(dword);
    } else if (SameNameCaseBlind(name, "TraceLevel")) {
      journal_.Trace(2, "Registry TraceLevel %d", static_cast<int>(dword));
      settings_.TraceLevel = dword;
    } else if (SameNameCaseBlind(name, "ReferenceTZ")) {
      const std::string_view text = AsText(value.data);
      reference.SetZoneName(text.data(), text.size());
    } else if (SameNameCaseBlind(name, "NewConfiguration")) {
      newConfiguration_ = value.data[0];
    } else if (SameNameCaseBlind(name, "W32Time")) {
      settings_.W32Time = value.data[0] != 0 ? 1 : 0;
    } else if (SameNameCaseBlind(name, "NmeaCompat")) {
      settings_.NmeaCompat = dword != 0 ? 1 : 0;
    } else if (SameNameCaseBlind(name, "ReceiverProtocol")) {
      // A DWORD 0, 1 or 2, or the words "auto", "NMEA" or "TSIP".
      const std::string_view text = AsText(value.data);
      if (SameNameCaseBlind(text, "auto") || (value.type == regtype::kDword && dword == 0)) {
        settings_.ReceiverProtocol = 0;
      } else if (SameNameCaseBlind(text, "NMEA") || (value.type == regtype::kDword && dword == 1)) {
        settings_.ReceiverProtocol = 1;
      } else if (SameNameCaseBlind(text, "TSIP") || (value.type == regtype::kDword && dword == 2)) {
        settings_.ReceiverProtocol = 2;
      } else {
        journal_.Trace(2, "Registry ReceiverProtocol: unknown value, NMEA then TSIP is probed");
        settings_.ReceiverProtocol = 0;
      }
    } else if (SameNameCaseBlind(name, "ChronySocket")) {
      const std::string_view text = AsText(value.data);
      if (text.empty() || (text.front() == '/' && text.size() <= Settings::kSocketPathMax &&
                           value.type == regtype::kSz)) {
        settings_.ChronySocket.Set(std::string(text));
      } else {
        journal_.Trace(2,
                       "Registry ChronySocket: not an absolute path of at most %u bytes, "
                       "chronyd is not fed",
                       static_cast<unsigned>(Settings::kSocketPathMax));
        settings_.ChronySocket.Set("");
      }
    } else if (SameNameCaseBlind(name, "NtpShmUnit")) {
      const int32_t unit = static_cast<int32_t>(dword);
      if (value.type == regtype::kDword && unit >= Settings::kShmUnitOff &&
          unit <= Settings::kShmUnitLast) {
        settings_.NtpShmUnit = unit;
      } else {
        journal_.Trace(2, "Registry NtpShmUnit %d: not -1 (off) nor a unit 0 to 3, no unit is fed",
                       static_cast<int>(unit));
        settings_.NtpShmUnit = Settings::kShmUnitOff;
      }
    } else if (SameNameCaseBlind(name, "FeedAndSet")) {
      if (value.type == regtype::kDword && dword <= 1) {
        settings_.FeedAndSet = static_cast<uint8_t>(dword);
      } else {
        journal_.Trace(2, "Registry FeedAndSet %d: not 0 or 1, the fed server keeps the clock",
                       static_cast<int>(dword));
        settings_.FeedAndSet = 0;
      }
    } else if (SameNameCaseBlind(name, "Broadcast")) {
      const bool on = dword == 1 || SameNameCaseBlind(AsText(value.data), "true");
      settings_.Broadcast = on ? 1 : 0;
    }
  }
  reference_.Set(reference);
}

bool SettingsStore::WriteSettings(uint32_t newConfiguration) {
  std::unique_ptr<RegistryKey> key;
  // Open, creating the key when it is missing; a key that can be created but
  // still not opened is given up after a few rounds.
  for (int round = 0; registry_.OpenKey(kSettingsKey, true, key) != regerr::kSuccess; ++round) {
    std::unique_ptr<RegistryKey> created;
    if (round == 3 || registry_.CreateKey(kSettingsKey, created) != regerr::kSuccess) return false;
  }
  uint32_t valueCount = 0;
  if (key->QueryInfo(valueCount) != regerr::kSuccess) return false;

  const TimeConfiguration reference = reference_.Get();
  bool allWritten = true;
  auto put = [&](std::string_view name, uint32_t type, const std::vector<uint8_t>& data) {
    if (key->SetValue(name, type, data) != regerr::kSuccess) allWritten = false;
  };
  put("COMPort", regtype::kDword, DwordBytes(static_cast<uint32_t>(settings_.COMPort.load())));
  put("Bias", regtype::kDword, DwordBytes(static_cast<uint32_t>(reference.bias)));
  put("NewConfiguration", regtype::kDword, DwordBytes(newConfiguration));
  put("Daylight", regtype::kDword, DwordBytes(static_cast<uint32_t>(reference.daylight)));
  const size_t zoneLength = strnlen(reference.zoneName, sizeof reference.zoneName - 1);
  std::vector<uint8_t> zone(reference.zoneName, reference.zoneName + zoneLength);
  zone.push_back(0);
  put("ReferenceTZ", regtype::kSz, zone);
  put("W32Time", regtype::kDword, DwordBytes(settings_.W32Time.load() != 0 ? 1 : 0));
  return allWritten;
}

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
