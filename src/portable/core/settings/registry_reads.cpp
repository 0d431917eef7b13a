#include "core/settings/registry_reads.h"

#include <cstring>
#include <memory>

namespace orlix {

uint32_t FirstDword(const std::vector<uint8_t>& data) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i) value |= uint32_t{data[i]} << (8 * i);
  return value;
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
  const size_t length =
      value.data.size() < kRegistryStringSize ? value.data.size() : kRegistryStringSize - 1;
  // An empty value may come without any buffer at all.
  if (length != 0) std::memcpy(destination, value.data.data(), length);
  destination[length] = '\0';
  return true;
}

}  // namespace orlix
