#include "core/ui/version_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlix {
namespace {

TEST(VersionInfo, FixedVersionsArePrintedMostSignificantFirst) {
  EXPECT_EQ(FormatFixedVersion(0x00010007, 0x00060058), "1,7,6,88");
  EXPECT_EQ(FormatFixedVersion(0x00010007, 0x00000006), "1,7,0,6");
  EXPECT_EQ(FormatFixedVersion(0xFFFFFFFF, 0), "65535,65535,0,0");
}

TEST(VersionInfo, StringPathsUseLowerCaseHex) {
  EXPECT_EQ(VersionStringPath({0x040C, 0x04B0}, "FileVersion"),
            "\\StringFileInfo\\040c04b0\\FileVersion");
  EXPECT_EQ(VersionStringPath({0x0409, 0x04E4}, "Comments"),
            "\\StringFileInfo\\040904e4\\Comments");
  // The path is held in a 500-byte buffer.
  const std::string longKey(600, 'k');
  EXPECT_EQ(VersionStringPath({1, 2}, longKey.c_str()).size(), 499u);
}

// A version block of two translations, as a table of sub-blocks.
class TwoTranslations {
 public:
  std::optional<std::string> operator()(const std::string& path) {
    asked.push_back(path);
    if (path == "\\StringFileInfo\\040c04b0\\ProductName") return "ORLIX for m410";
    if (path == "\\StringFileInfo\\040c04b0\\FileVersion") return "1.7.6.88";
    if (path == "\\StringFileInfo\\040c04b0\\Comments") return "m410 preferred - NMEA";
    if (path == "\\StringFileInfo\\040904e4\\FileVersion") return "9.9.9.9";
    if (path == "\\StringFileInfo\\040904e4\\SpecialBuild") return "english";
    return std::nullopt;
  }
  std::vector<std::string> asked;
};

TEST(VersionInfo, LaterMatchingTranslationsWinAndFiltersApply) {
  const VersionTranslation table[] = {{0x040C, 0x04B0}, {0x0409, 0x04E4}};
  const struct {
    uint16_t language;
    uint16_t codePage;
    const char* fileVersion;
    const char* productName;
    const char* special;
    size_t queries;
  } cases[] = {
      {0, 0, "9.9.9.9", "ORLIX for m410", "english", 24},
      {0x040C, 0, "1.7.6.88", "ORLIX for m410", "", 12},
      {0, 0x04E4, "9.9.9.9", "", "english", 12},
      {0x0409, 0x04B0, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TwoTranslations block;
    VersionMap map;
    AddVersionStrings(map, table, c.language, c.codePage, std::ref(block));
    EXPECT_EQ(VersionValue(map, "FileVersion"), c.fileVersion);
    EXPECT_EQ(VersionValue(map, "ProductName"), c.productName);
    EXPECT_EQ(VersionValue(map, "SpecialBuild"), c.special);
    EXPECT_EQ(VersionValue(map, "LegalTrademarks"), "");
    EXPECT_EQ(VersionValue(map, "PrivateBuild"), "");
    EXPECT_EQ(block.asked.size(), c.queries);
  }
  TwoTranslations block;
  VersionMap map;
  AddVersionStrings(map, table, 0, 0, std::ref(block));
  // Keys are asked in the block's standard order, translation by translation.
  ASSERT_EQ(block.asked.size(), 24u);
  EXPECT_EQ(block.asked[0], "\\StringFileInfo\\040c04b0\\Comments");
  EXPECT_EQ(block.asked[4], "\\StringFileInfo\\040c04b0\\LegalCopyright");
  EXPECT_EQ(block.asked[11], "\\StringFileInfo\\040c04b0\\SpecialBuild");
  EXPECT_EQ(block.asked[12], "\\StringFileInfo\\040904e4\\Comments");
}

TEST(VersionInfo, JournalTextKeepsItsFixedPiecesWhenTheMapIsEmpty) {
  VersionMap map{{"ProductName", "ORLIX for m410"},
                 {"FileVersion", "1.7.6.88"},
                 {"ProductVersion", "1.7.0.6"}};
  EXPECT_EQ(VersionJournalText(map), "ORLIX for m410 Version 1.7.6.88 Product 1.7.0.6");
  EXPECT_EQ(VersionJournalText({}), " Version  Product ");
}

}  // namespace
}  // namespace orlix
