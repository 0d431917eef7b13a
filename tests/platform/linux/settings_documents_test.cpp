// The documents that list the settings (README, --help, the man page and the
// default settings file) against the table the program reads them by: a
// setting missing from one of them, or a range or default that differs,
// fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/settings/reg_document.h"
#include "core/settings/setting_table.h"
#include "core/settings/settings.h"
#include "platform/linux/command_line.h"
#include "support/host_support.h"

namespace orlix {
namespace {

struct Document {
  std::string label;
  std::string text;  // the part that lists the settings
};

// The text between the first `from` and the next `to` after it.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "";
  const size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string HelpText() {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "";
  PrintHelp(out);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  std::fclose(out);
  return text;
}

std::vector<Document> Documents() {
  const std::string readme = test::ReadFile(ORLIX_SOURCE_DIR "/README.md");
  const std::string man = test::ReadFile(ORLIX_SOURCE_DIR "/packaging/orlix.1");
  return {
      {"README", Between(readme, "## Linux: files and options", "### The service")},
      {"--help", Between(HelpText(), "Settings file:", "Journal:")},
      {"orlix.1", Between(man, ".SH SETTINGS", ".SH STATUS VIEW KEYS")},
      {"orlix.reg", test::ReadFile(ORLIX_SOURCE_DIR "/packaging/orlix.reg")},
  };
}

bool WordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Where `name` first stands as a word of its own.
size_t FindWord(const std::string& text, std::string_view name, size_t from = 0) {
  for (size_t at = text.find(name, from); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && WordCharacter(text[at - 1]);
    const bool after = at + name.size() < text.size() && WordCharacter(text[at + name.size()]);
    if (!before && !after) return at;
  }
  return std::string::npos;
}

// From the first mention of a setting to the next mention of another one:
// what the document says about it.
std::string Paragraph(const std::string& text, const SettingRow& row) {
  const size_t start = FindWord(text, row.name);
  if (start == std::string::npos) return "";
  size_t end = text.size();
  for (const SettingRow& other : kSettingTable) {
    if (&other == &row) continue;
    const size_t at = FindWord(text, other.name, start + row.name.size());
    if (at < end) end = at;
  }
  return text.substr(start, end - start);
}

// Without spaces, line ends and the man page's escapes, so that "100 000",
// "\-1" and "\(+-" read as "100000", "-1" and "+-"; ± as +-.
std::string Plain(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '(')) continue;
    if (text.compare(i, 2, "\xC2\xB1") == 0) {
      plain += "+-";
      ++i;
      continue;
    }
    plain += c;
  }
  return plain;
}

// Whether the number stands in the text, not as part of a longer one.
bool NamesNumber(const std::string& plain, int64_t number) {
  const std::string digits = std::to_string(number);
  for (size_t at = plain.find(digits); at != std::string::npos; at = plain.find(digits, at + 1)) {
    const bool before = at > 0 && (std::isdigit(static_cast<unsigned char>(plain[at - 1])) != 0 ||
                                   (number >= 0 && plain[at - 1] == '-' &&
                                    (at < 2 || plain[at - 2] != '+')));  // "-5" is not 5; "+-5" is
    const size_t end = at + digits.size();
    const bool after = end < plain.size() && std::isdigit(static_cast<unsigned char>(plain[end]));
    if (!before && !after) return true;
  }
  return false;
}

bool NamesWord(const std::string& text, std::string_view word) {
  std::string lowerText = text, lowerWord(word);
  for (char& c : lowerText) c = FoldCase(c);
  for (char& c : lowerWord) c = FoldCase(c);
  return FindWord(lowerText, lowerWord) != std::string::npos;
}

TEST(SettingsDocuments, EverySettingIsInEveryDocument) {
  for (const Document& document : Documents()) {
    ASSERT_FALSE(document.text.empty()) << document.label << ": its settings part is not found";
    for (const SettingRow& row : kSettingTable) {
      EXPECT_NE(FindWord(document.text, row.name), std::string::npos)
          << row.name << " is missing from " << document.label;
    }
  }
}

// Where a document explains a setting with a range or words, it names the
// table's ends of the range, its default and every word.
TEST(SettingsDocuments, RangesDefaultsAndWordsAreTheTables) {
  for (const Document& document : Documents()) {
    if (document.label == "orlix.reg") continue;  // its values are read below
    for (const SettingRow& row : kSettingTable) {
      const std::string paragraph = Paragraph(document.text, row);
      SCOPED_TRACE(document.label + ", " + std::string(row.name) + ": " + paragraph);
      const bool ranged = !row.refusal.empty() && (row.form == SettingForm::kNumber ||
                                                   row.form == SettingForm::kSignedNumber ||
                                                   row.form == SettingForm::kDwordOnly);
      if (ranged) {
        const std::string plain = Plain(paragraph);
        EXPECT_TRUE(NamesNumber(plain, row.min)) << row.min;
        EXPECT_TRUE(NamesNumber(plain, row.max)) << row.max;
        EXPECT_TRUE(NamesNumber(plain, row.defaultNumber)) << row.defaultNumber;
        EXPECT_NE(paragraph.find("default"), std::string::npos);
      }
      for (const SettingChoice& choice : row.choices) {
        EXPECT_TRUE(NamesWord(paragraph, choice.word)) << choice.word;
        if (choice.number == row.defaultNumber) {
          EXPECT_NE(paragraph.find("default"), std::string::npos);
        }
      }
    }
  }
}

// The default settings file's values are the table's defaults, taken
// without a refusal; a setting it does not give a value is named in its
// comments (the check above).
TEST(SettingsDocuments, TheDefaultSettingsFileHoldsTheDefaults) {
  const RegDocument doc =
      RegDocument::Parse(test::ReadFile(ORLIX_SOURCE_DIR "/packaging/orlix.reg"));
  size_t values = 0;
  for (const SettingRow& row : kSettingTable) {
    const auto value = doc.Find(kSettingsKey, row.name);
    if (!value) continue;
    ++values;
    SCOPED_TRACE(std::string(row.name));
    const SettingReading reading = ReadSetting(row, value->type, value->data);
    EXPECT_FALSE(reading.refused);
    if (SettingFormIsText(row.form)) {
      EXPECT_EQ(reading.text, "");
    } else {
      EXPECT_EQ(reading.number, row.defaultNumber);
    }
  }
  // Everything but the confirmed reference, which the program writes.
  EXPECT_EQ(values, kSettingTable.size() - 4);
}

}  // namespace
}  // namespace orlix
