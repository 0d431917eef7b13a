/*
 * Adapts the Windows registry API to the registry interfaces: Win32Registry opens or creates keys
 * under HKEY_LOCAL_MACHINE and hands each handle to a Win32RegistryKey, which owns it and closes
 * it when destroyed. Each key method copies names into NUL-terminated strings, returns the Windows
 * status code unchanged, and fills its output only when the call succeeded.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

namespace orlix {

namespace {

class Win32RegistryKey : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { RegCloseKey(key_); }

  long QueryInfo(uint32_t& valueCount) override {
    DWORD values = 0;
    const LONG status = RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &values, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) valueCount = values;
    return status;
  }

  long EnumValue(uint32_t index, size_t maxName, size_t maxData, RegistryValue& out) override {
    // The name buffer has one byte more than maxName for the terminator; RegEnumValueA returns
    // nameLength without it, so the resize keeps just the characters written.
    std::string name(maxName + 1, '\0');
    std::vector<uint8_t> data(maxData);
    DWORD nameLength = static_cast<DWORD>(maxName + 1);
    DWORD dataLength = static_cast<DWORD>(maxData);
    DWORD type = 0;
    const LONG status = RegEnumValueA(key_, index, name.data(), &nameLength, nullptr, &type,
                                      data.data(), &dataLength);
    // On failure out keeps its old contents, e.g. ERROR_NO_MORE_ITEMS once index passes the last
    // value, or ERROR_MORE_DATA when a name or data exceeds the given maxima.
    if (status != ERROR_SUCCESS) return status;
    name.resize(nameLength);
    data.resize(dataLength);
    out.name = std::move(name);
    out.type = type;
    out.data = std::move(data);
    return ERROR_SUCCESS;
  }

  long QueryValue(std::string_view name, size_t maxData, RegistryValue& out) override {
    const std::string valueName(name);
    std::vector<uint8_t> data(maxData);
    DWORD dataLength = static_cast<DWORD>(maxData);
    DWORD type = 0;
    const LONG status =
        RegQueryValueExA(key_, valueName.c_str(), nullptr, &type, data.data(), &dataLength);
    // With ERROR_MORE_DATA dataLength holds the size needed, not less than the buffer, so data
    // keeps all maxData bytes and the returned status tells the caller the value was longer.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
    if (dataLength < data.size()) data.resize(dataLength);
    out.name = valueName;
    out.type = type;
    out.data = std::move(data);
    return status;
  }

  long SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) override {
    const std::string valueName(name);
    return RegSetValueExA(key_, valueName.c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
  }

  long DeleteValue(std::string_view name) override {
    const std::string valueName(name);
    return RegDeleteValueA(key_, valueName.c_str());
  }

 private:
  HKEY key_;
};

}  // namespace

long Win32Registry::OpenKey(std::string_view path, bool writable,
                            std::unique_ptr<RegistryKey>& out) {
  const std::string keyPath(path);
  HKEY key = nullptr;
  // A key opened read-only still offers SetValue and DeleteValue; those calls return the system's
  // error.
  const REGSAM access = writable ? KEY_READ | KEY_WRITE : KEY_READ;
  const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return status;
  out = std::make_unique<Win32RegistryKey>(key);
  return ERROR_SUCCESS;
}

long Win32Registry::CreateKey(std::string_view path, std::unique_ptr<RegistryKey>& out) {
  const std::string keyPath(path);
  HKEY key = nullptr;
  // RegCreateKeyExA opens the key if it already exists; non-volatile keeps it across restarts.
  const LONG status =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, const_cast<char*>(""),
                      REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  out = std::make_unique<Win32RegistryKey>(key);
  return ERROR_SUCCESS;
}

}  // namespace orlix
