// The registry seam: keys under HKEY_LOCAL_MACHINE addressed by their path
// ("SOFTWARE\\Velmor\\ORLIX"), values with a type and raw bytes. Results are
// 0 or the system's own error number (an LSTATUS on Windows, an errno value
// on Linux); callers compare them with the failures named below, which each
// system numbers its own way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seams/error_text.h"

namespace orlix {

namespace regerr {
inline constexpr long kSuccess = 0;
inline const long kFileNotFound = static_cast<long>(SystemErrorNumber(SystemFailure::kNotFound));
inline const long kAccessDenied =
    static_cast<long>(SystemErrorNumber(SystemFailure::kAccessDenied));
inline const long kInvalidData = static_cast<long>(SystemErrorNumber(SystemFailure::kInvalidData));
inline const long kWriteFault = static_cast<long>(SystemErrorNumber(SystemFailure::kWriteFault));
inline const long kMoreData = static_cast<long>(SystemErrorNumber(SystemFailure::kMoreData));
inline const long kNoMoreItems = static_cast<long>(SystemErrorNumber(SystemFailure::kNoMoreItems));
}  // namespace regerr

namespace regtype {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;
}  // namespace regtype

struct RegistryValue {
  std::string name;
  uint32_t type = regtype::kNone;
  std::vector<uint8_t> data;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Number of values in the key.
  virtual long QueryInfo(uint32_t& valueCount) = 0;

  // Value number `index`. kNoMoreItems past the last one; kMoreData when the
  // name is longer than maxName characters or the data longer than maxData
  // bytes (then `out` is left unspecified).
  virtual long EnumValue(uint32_t index, size_t maxName, size_t maxData, RegistryValue& out) = 0;

  // One value by name (case-blind). kMoreData when its data exceeds maxData
  // bytes; the first maxData bytes are still returned.
  virtual long QueryValue(std::string_view name, size_t maxData, RegistryValue& out) = 0;

  virtual long SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) = 0;
  virtual long DeleteValue(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key under HKEY_LOCAL_MACHINE.
  virtual long OpenKey(std::string_view path, bool writable, std::unique_ptr<RegistryKey>& out) = 0;

  // Creates the key (and its parents) when absent and opens it for writing.
  virtual long CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) = 0;
};

}  // namespace orlix
