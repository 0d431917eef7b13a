/*
 * Turns raw registry value bytes into a number, a text or a case-blind name match, and reads one
 * DWORD or string value by opening a key through the Registry seam and querying that value. Both
 * readers stop at the first step whose status is not success, report it through `status` and leave
 * `destination` untouched.
 */
#include "core/settings/registry_reads.h"

#include <cstring>
#include <memory>

namespace orlix {

uint32_t FirstDword(const std::vector<uint8_t>& data) {
  uint32_t value = 0;
  // Byte i lands in bits 8*i, so {0x34, 0x12} gives 0x1234 and an empty vector gives 0.
  for (size_t i = 0; i < 4 && i < data.size(); ++i) value |= uint32_t{data[i]} << (8 * i);
  return value;
}

std::string_view RegistryText(const std::vector<uint8_t>& data) {
  const char* text = reinterpret_cast<const char*>(data.data());
  // With no zero byte the whole vector is the text, so a value stored without a terminator still
  // reads fully.
  const void* zero = std::memchr(text, 0, data.size());
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : data.size());
}

bool SameKeyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool ReadRegistryDword(Registry& registry, std::string_view keyPath, std::string_view valueName,
                       uint32_t& destination, long& status) {
  std::unique_ptr<RegistryKey> key;
  status = registry.OpenKey(keyPath, true, key);
  if (status != regerr::kSuccess) return false;
  RegistryValue value;
  status = key->QueryValue(valueName, 4, value);
  if (status != regerr::kSuccess) return false;
  destination = FirstDword(value.data);
  return true;
}

bool ReadRegistryString(Registry& registry, std::string_view keyPath, std::string_view valueName,
                        char (&destination)[kRegistryStringSize], long& status) {
  std::unique_ptr<RegistryKey> key;
  status = registry.OpenKey(keyPath, true, key);
  if (status != regerr::kSuccess) return false;
  RegistryValue value;
  status = key->QueryValue(valueName, kRegistryStringSize, value);
  if (status != regerr::kSuccess) return false;
  // A 5-byte value is copied whole, its own zero included; a 200-byte value is cut to 127 bytes.
  const size_t length =
      value.data.size() < kRegistryStringSize ? value.data.size() : kRegistryStringSize - 1;
  // An empty value may come without any buffer at all.
  if (length != 0) std::memcpy(destination, value.data.data(), length);
  // `length` is at most 127, so the zero always lands inside the 128-byte array.
  destination[length] = '\0';
  return true;
}

}  // namespace orlix
