/*
 * Builds and reads a key-to-value map of version information. It forms the sub-block paths and
 * asks a query supplied by the caller for each standard key of each matching translation. It also
 * formats the fixed version and the journal summary.
 */
#include "core/ui/version_info.h"

#include <cstdio>

namespace orlix {

std::string VersionValue(const VersionMap& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? std::string() : found->second;
}

std::string FormatFixedVersion(uint32_t mostSignificant, uint32_t leastSignificant) {
  char text[64];
  // Example: 0x00020003 and 0x00040005 give "2,3,4,5".
  std::snprintf(text, sizeof text, "%u,%u,%u,%u", mostSignificant >> 16, mostSignificant & 0xFFFF,
                leastSignificant >> 16, leastSignificant & 0xFFFF);
  return text;
}

std::string VersionStringPath(const VersionTranslation& translation, const char* key) {
  char path[500];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation.language,
                translation.codePage, key);
  return path;
}

void AddVersionStrings(VersionMap& map, std::span<const VersionTranslation> translations,
                       uint16_t language, uint16_t codePage, const VersionQuery& query) {
  for (const VersionTranslation& translation : translations) {
    // Zero language or code page matches any translation.
    if (language != 0 && language != translation.language) continue;
    if (codePage != 0 && codePage != translation.codePage) continue;
    for (const char* key : kVersionStringKeys) {
      std::optional<std::string> value = query(VersionStringPath(translation, key));
      // A missing value leaves any entry an earlier translation gave.
      if (value) map[key] = std::move(*value);
    }
  }
}

std::string VersionJournalText(const VersionMap& map) {
  // Missing keys give empty text, so the joining words always appear.
  return VersionValue(map, "ProductName") + " Version " + VersionValue(map, "FileVersion") +
         " Product " + VersionValue(map, "ProductVersion");
}

}  // namespace orlix
