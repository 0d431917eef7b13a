/*
 * Checks how version information is formatted. A fixed version is split from two 32-bit words into
 * four 16-bit parts. A string entry's path is built from a translation in lower-case hexadecimal.
 * The standard string entries are gathered from a table of translations through a lookup callback,
 * and a one-line journal text is built from three entries. The lookup here is a plain function
 * over a fixed map, so each case runs without reading a real file.
 */
#include "core/ui/version_info.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlix {
namespace {

TEST(VersionInfo, FixedVersionsArePrintedMostSignificantFirst) {
  // Each word holds two parts, high half first: 0x00010007 gives 1 and 7, and 0x00060058 gives 6
  // and 88.
  EXPECT_EQ(FormatFixedVersion(0x00010007, 0x00060058), "1,7,6,88");
  EXPECT_EQ(FormatFixedVersion(0x00010007, 0x00000006), "1,7,0,6");
  // Each half is read unsigned, so all ones give 65535 and not -1.
  EXPECT_EQ(FormatFixedVersion(0xFFFFFFFF, 0), "65535,65535,0,0");
}

TEST(VersionInfo, StringPathsUseLowerCaseHex) {
  // The language comes first, then the code page, four hex digits each, joined into eight.
  EXPECT_EQ(VersionStringPath({0x040C, 0x04B0}, "FileVersion"),
            "\\StringFileInfo\\040c04b0\\FileVersion");
  EXPECT_EQ(VersionStringPath({0x0409, 0x04E4}, "Comments"),
            "\\StringFileInfo\\040904e4\\Comments");
  // The path is held in a 500-byte buffer.
  const std::string longKey(600, 'k');
  // 600 characters overflow the buffer, so the path is cut to 499 characters, leaving room for the
  // terminator.
  EXPECT_EQ(VersionStringPath({1, 2}, longKey.c_str()).size(), 499u);
}

// A version block of two translations, as a table of sub-blocks: the French
// one holds every standard entry, the English one two of them and one that
// is not a standard entry.
std::optional<std::string> TwoTranslations(const std::string& path) {
  static const std::map<std::string, std::string> block = {
      {"\\StringFileInfo\\040c04b0\\Comments", "m410 preferred - NMEA"},
      {"\\StringFileInfo\\040c04b0\\CompanyName", "Orlix SA"},
      {"\\StringFileInfo\\040c04b0\\FileDescription", "ORLIX for m410"},
      {"\\StringFileInfo\\040c04b0\\FileVersion", "1.7.6.88"},
      {"\\StringFileInfo\\040c04b0\\InternalName", "orlix"},
      {"\\StringFileInfo\\040c04b0\\LegalCopyright", "(c) Orlix"},
      {"\\StringFileInfo\\040c04b0\\LegalTrademarks", "ORLIX"},
      {"\\StringFileInfo\\040c04b0\\OriginalFilename", "ORLIX.exe"},
      {"\\StringFileInfo\\040c04b0\\PrivateBuild", "lab"},
      {"\\StringFileInfo\\040c04b0\\ProductName", "ORLIX for m410"},
      {"\\StringFileInfo\\040c04b0\\ProductVersion", "1.7.0.6"},
      {"\\StringFileInfo\\040c04b0\\SpecialBuild", "w32Time changes"},
      {"\\StringFileInfo\\040904e4\\FileVersion", "9.9.9.9"},
      {"\\StringFileInfo\\040904e4\\SpecialBuild", "english"},
      {"\\StringFileInfo\\040904e4\\Nickname", "not a standard entry"},
  };
  // A path missing from the table gives no value, as an absent entry in a real block would.
  const auto found = block.find(path);
  if (found == block.end()) return std::nullopt;
  return found->second;
}

TEST(VersionInfo, LaterMatchingTranslationsWinAndFiltersApply) {
  // Two translations in table order. The cases filter them by language and code page, and a 0
  // accepts any.
  const VersionTranslation table[] = {{0x040C, 0x04B0}, {0x0409, 0x04E4}};
  const VersionMap french = {
      {"Comments", "m410 preferred - NMEA"}, {"CompanyName", "Orlix SA"},
      {"FileDescription", "ORLIX for m410"}, {"FileVersion", "1.7.6.88"},
      {"InternalName", "orlix"},             {"LegalCopyright", "(c) Orlix"},
      {"LegalTrademarks", "ORLIX"},          {"OriginalFilename", "ORLIX.exe"},
      {"PrivateBuild", "lab"},               {"ProductName", "ORLIX for m410"},
      {"ProductVersion", "1.7.0.6"},         {"SpecialBuild", "w32Time changes"},
  };
  // Both translations pass an unfiltered read. The second is read later and overwrites the two
  // entries it shares with the first.
  VersionMap both = french;
  both["FileVersion"] = "9.9.9.9";
  both["SpecialBuild"] = "english";
  // Nickname is never asked for, so the second translation yields only its two standard entries.
  const VersionMap english = {{"FileVersion", "9.9.9.9"}, {"SpecialBuild", "english"}};
  const struct {
    uint16_t language;
    uint16_t codePage;
    VersionMap expected;
  } cases[] = {
      {0, 0, both},
      {0x040C, 0, french},
      {0, 0x04B0, french},
      {0, 0x04E4, english},
      {0x0409, 0x04E4, english},
      {0x0409, 0x04B0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.language << " " << c.codePage);
    VersionMap map;
    // The last case pairs the second language with the first code page; no table entry has both,
    // so nothing is added.
    AddVersionStrings(map, table, c.language, c.codePage, TwoTranslations);
    EXPECT_EQ(map, c.expected);
  }
}

TEST(VersionInfo, JournalTextKeepsItsFixedPiecesWhenTheMapIsEmpty) {
  VersionMap map{{"ProductName", "ORLIX for m410"},
                 {"FileVersion", "1.7.6.88"},
                 {"ProductVersion", "1.7.0.6"}};
  EXPECT_EQ(VersionJournalText(map), "ORLIX for m410 Version 1.7.6.88 Product 1.7.0.6");
  // Missing entries count as empty texts between the fixed words.
  EXPECT_EQ(VersionJournalText({}), " Version  Product ");
}

}  // namespace
}  // namespace orlix
