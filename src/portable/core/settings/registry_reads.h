// Single values read from any key under HKEY_LOCAL_MACHINE through the
// Registry seam: the settings, and the system's own keys (the time zone, the
// time service). Free functions, so that a reader needs only the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "seams/registry.h"

namespace orlix {

// What a string read copies at most, its terminating zero included.
inline constexpr size_t kRegistryStringSize = 128;

// The first four bytes as a little-endian integer; missing bytes count as 0.
uint32_t FirstDword(const std::vector<uint8_t>& data);

// A stored text: the data up to its terminating zero (or its end).
std::string_view RegistryText(const std::vector<uint8_t>& data);

// Registry names (and the words of a setting) compare without regard to
// the case of ASCII letters, as Windows compares them: equal once each
// letter is folded by FoldCase.
constexpr char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool SameKeyName(std::string_view a, std::string_view b);

// The stored type is not examined. On failure `status` holds the registry's
// status of the step that failed (opening the key or querying the value).
bool ReadRegistryDword(Registry& registry, std::string_view keyPath, std::string_view valueName,
                       uint32_t& destination, long& status);
// Copies at most kRegistryStringSize - 1 bytes and always ends the
// destination with a zero.
bool ReadRegistryString(Registry& registry, std::string_view keyPath, std::string_view valueName,
                        char (&destination)[kRegistryStringSize], long& status);

}  // namespace orlix
