/*
 * Checks that LoadVersionInfo fills a VersionMap with the fixed file and product versions plus the
 * strings of every translation that matches a language and code page, and that a file without a
 * version block leaves the map empty. Each case loads the test program's own block, passing
 * nullptr as the file.
 */
#include "platform/win32/ui/version_resource.h"

#include <gtest/gtest.h>

namespace orlix {
namespace {

// The test program carries a version block of two translations.
TEST(LoadVersionInfo, ReadsFixedVersionsAndTheStringsOfMatchingTranslations) {
  // A zero language or code page matches any translation; when several match, the later one's
  // strings overwrite, while keys only the earlier has remain.
  const struct {
    uint16_t language;
    uint16_t codePage;
    const char* productName;
    const char* comments;
    const char* fileVersion;  // only the first translation has it
  } cases[] = {
      {0, 0, "Two translations", "second", "2.3.4.5"},  // the later translation wins
      {0x040C, 0, "Deux traductions", "premier", "2.3.4.5"},
      {0, 1252, "Two translations", "second", ""},
      {0x0409, 1252, "Two translations", "second", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    VersionMap map;
    ASSERT_TRUE(LoadVersionInfo(map, nullptr, c.language, c.codePage));
    EXPECT_EQ(VersionValue(map, "FixedFileVersion"), "2,3,4,5");
    EXPECT_EQ(VersionValue(map, "FixedProductVersion"), "6,7,8,9");
    EXPECT_EQ(VersionValue(map, "ProductName"), c.productName);
    EXPECT_EQ(VersionValue(map, "Comments"), c.comments);
    EXPECT_EQ(VersionValue(map, "FileVersion"), c.fileVersion);
    EXPECT_EQ(VersionValue(map, "PrivateBuild"), "");
    EXPECT_EQ(VersionValue(map, "LegalTrademarks"), "");
  }

  // No matching translation: only the fixed versions.
  VersionMap map;
  // This language matches neither translation, so the map holds just the two fixed entries.
  ASSERT_TRUE(LoadVersionInfo(map, nullptr, 0x0407, 0));
  EXPECT_EQ(map.size(), 2u);
}

TEST(LoadVersionInfo, FileWithoutVersionBlockLeavesTheMapEmpty) {
  // The pre-filled entry shows that a failed load clears the map.
  VersionMap map{{"ProductName", "left over"}};
  EXPECT_FALSE(LoadVersionInfo(map, "C:\\no\\such\\file.exe", 0, 0));
  EXPECT_TRUE(map.empty());
  // With an empty map the journal text still carries its labels.
  EXPECT_EQ(VersionJournalText(map), " Version  Product ");
}

}  // namespace
}  // namespace orlix
