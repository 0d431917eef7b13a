/*
 * Reads a file's version block into a VersionMap. The fixed part supplies the product and file
 * versions under their fixed keys. The string entries come through AddVersionStrings, which gets
 * the translation list and a lookup callback into the same block.
 */
#include "platform/win32/ui/version_resource.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

namespace orlix {

bool LoadVersionInfo(VersionMap& map, const char* fileName, uint16_t language, uint16_t codePage) {
  map.clear();
  char path[MAX_PATH + 1] = {};
  if (fileName == nullptr) {
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    fileName = path;
  }

  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
  // Zero means the file has no version block or could not be read; the map stays empty and the
  // result is false.
  if (size == 0) return false;
  std::vector<char> block;
  // The block's size comes from the file, so an allocation failure is turned into a false result
  // rather than an exception.
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!GetFileVersionInfoA(fileName, 0, size, block.data())) return false;

  void* root = nullptr;
  UINT rootLength = 0;
  // The fixed part is used only when it is at least as long as VS_FIXEDFILEINFO.
  if (VerQueryValueA(block.data(), "\\", &root, &rootLength) && root != nullptr &&
      rootLength >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
    map[kFixedProductVersionKey] =
        FormatFixedVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    map[kFixedFileVersionKey] = FormatFixedVersion(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  }

  void* table = nullptr;
  UINT tableLength = 0;
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &table, &tableLength) &&
      table != nullptr) {
    // Each translation is two 16-bit words, language then code page, so 4 bytes. For example, a
    // tableLength of 8 gives 2 translations, and a partial trailing entry is dropped.
    std::vector<VersionTranslation> translations(tableLength / 4);
    const auto* words = static_cast<const uint16_t*>(table);
    for (size_t i = 0; i < translations.size(); ++i) {
      translations[i] = VersionTranslation{words[2 * i], words[2 * i + 1]};
    }
    AddVersionStrings(map, translations, language, codePage,
                      [&block](const std::string& subBlock) -> std::optional<std::string> {
                        void* value = nullptr;
                        UINT length = 0;
                        if (!VerQueryValueA(block.data(), subBlock.c_str(), &value, &length) ||
                            value == nullptr || length == 0) {
                          return std::nullopt;
                        }
                        // An empty entry counts as none: it must not wipe out
                        // what an earlier translation gave.
                        const char* text = static_cast<const char*>(value);
                        // strnlen stops at the entry's reported length, so an entry without a
                        // terminator is not read past its end.
                        const size_t size = strnlen(text, length);
                        if (size == 0) return std::nullopt;
                        return std::string(text, size);
                      });
  }
  return !map.empty();
}

}  // namespace orlix
