// The program file's version block as a map from key to value: the fixed
// version numbers and the standard string entries. Reading the block is the
// platform's business; choosing translations, forming the queries and
// naming the entries is done here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlix {

using VersionMap = std::map<std::string, std::string, std::less<>>;

inline constexpr const char* kFixedProductVersionKey = "FixedProductVersion";
inline constexpr const char* kFixedFileVersionKey = "FixedFileVersion";

// The standard string entries of a version block, in the order they are
// looked up.
inline constexpr std::array<const char*, 12> kVersionStringKeys = {
    "Comments",       "InternalName",   "ProductName",      "CompanyName",
    "LegalCopyright", "ProductVersion", "FileDescription",  "LegalTrademarks",
    "PrivateBuild",   "FileVersion",    "OriginalFilename", "SpecialBuild",
};

// The value stored under `key`, or an empty text.
std::string VersionValue(const VersionMap& map, std::string_view key);

// "%u,%u,%u,%u" of the four 16-bit parts, most significant first.
std::string FormatFixedVersion(uint32_t mostSignificant, uint32_t leastSignificant);

struct VersionTranslation {
  uint16_t language = 0;
  uint16_t codePage = 0;
};

// "\StringFileInfo\%04x%04x\%s", cut to what a 500-byte buffer holds.
std::string VersionStringPath(const VersionTranslation& translation, const char* key);

// Looks one sub-block up; none when the block lacks it or it is empty.
using VersionQuery = std::function<std::optional<std::string>(const std::string& subBlock)>;

// Adds the string entries of every translation that matches (language 0 and
// code page 0 match anything), in table order: a later translation
// overwrites what an earlier one gave.
void AddVersionStrings(VersionMap& map, std::span<const VersionTranslation> translations,
                       uint16_t language, uint16_t codePage, const VersionQuery& query);

// What follows "ORLIX for m410 Product " in the start-up journal line:
// product name, " Version ", file version, " Product ", product version.
std::string VersionJournalText(const VersionMap& map);

}  // namespace orlix
