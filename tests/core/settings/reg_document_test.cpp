#include "core/settings/reg_document.h"

#include <gtest/gtest.h>

namespace orlix {
namespace {

constexpr const char* kKey = "SOFTWARE\\Velmor\\ORLIX";

TEST(RegDocument, ReadsEveryValueForm) {
  const RegDocument doc = RegDocument::Parse(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; written by the installer\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      "\"COMPort\"=dword:00000003\r\n"
      "\"ReferenceTZ\"=\"Quote \\\" and \\\\ back\"\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,ff\r\n"
      "\"Path\"=hex(2):41,00\r\n"
      "@=\"default\"\r\n"
      "\"Gone\"=dword:1\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      "\"COMPort\"=dword:00000009\r\n");
  EXPECT_TRUE(doc.problems().empty());
  const auto values = doc.Values(kKey);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0].name, "COMPort");
  EXPECT_EQ(values[0].type, 4u);
  EXPECT_EQ(values[0].data, (std::vector<uint8_t>{3, 0, 0, 0}));
  EXPECT_EQ(values[1].type, 1u);
  const std::string zone = "Quote \" and \\ back";
  EXPECT_EQ(values[1].data, std::vector<uint8_t>(zone.c_str(), zone.c_str() + zone.size() + 1));
  EXPECT_EQ(values[2].type, 3u);
  EXPECT_EQ(values[2].data, (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  EXPECT_EQ(values[3].type, 2u);
  EXPECT_EQ(values[4].name, "");
  EXPECT_FALSE(doc.Find(kKey, "Gone"));
  EXPECT_TRUE(doc.Find("software\\velmor\\orlix", "comport")) << "names are case-blind";
}

TEST(RegDocument, ReportsEachBadLineAndKeepsReadingTheRest) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    const char* problem;
  };
  const Case cases[] = {
      {"\"COMPort\"=dword:xyz", "dword value with a character that is not a hex digit"},
      {"\"COMPort\"=dword:123456789", "dword value without 1 to 8 hex digits"},
      {"\"COMPort\"=qword:1", "unknown kind of value"},
      {"\"COMPort\"=\"open", "string value without its closing quote"},
      {"\"COMPort\"=hex:1,2", "hex value with a bad byte"},
      {"\"COMPort\" dword:1", "value name not followed by '='"},
      {"garbage here", "not a key, a value or a comment"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE", "key name without its closing ']'"},
      {"\"COM\0Port\"=dword:1"s, "binary data in a text line"},
  };
  for (const Case& c : cases) {
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n" + c.line +
                             "\n\"W32Time\"=dword:00000000\n";
    const RegDocument doc = RegDocument::Parse(text);
    ASSERT_EQ(doc.problems().size(), 1u) << c.line;
    EXPECT_EQ(doc.problems()[0].line, 3) << c.line;
    EXPECT_EQ(doc.problems()[0].message, c.problem);
    if (c.line.front() != '[') {
      EXPECT_TRUE(doc.Find(kKey, "W32Time")) << "the good line after a bad one is still read";
    }
    // A rewrite keeps the bad line as it was.
    RegDocument changed = doc;
    const uint8_t one[4] = {1, 0, 0, 0};
    changed.Set(kKey, "W32Time", 4, one);
    EXPECT_NE(changed.Serialize().find(c.line), std::string::npos) << c.line;
  }
}

TEST(RegDocument, SetReplacesInPlaceAndAppendsNewValuesToTheKey) {
  RegDocument doc = RegDocument::Parse(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
      "\"comport\"=dword:00000001\n"
      "\"Custom\"=\"mine\"\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
      "\"X\"=dword:00000002\n");
  const uint8_t four[4] = {4, 0, 0, 0};
  const uint8_t zone[] = {'U', 'T', 'C', 0};
  doc.Set(kKey, "COMPort", 4, four);
  doc.Set(kKey, "ReferenceTZ", 1, zone);
  EXPECT_EQ(doc.Serialize(),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
            "\"COMPort\"=dword:00000004\n"
            "\"Custom\"=\"mine\"\n"
            "\"ReferenceTZ\"=\"UTC\"\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
            "\"X\"=dword:00000002\n");
}

TEST(RegDocument, ByteOrderMarkIsKeptSoTheTextReadsTheSameAgain) {
  // After the UTF-8 mark comes text that would look like UTF-16 at the very
  // start of a file; without the mark it would be read quite differently.
  const std::string text = "\xEF\xBB\xBF\xFF\xFE\xFF-junk\n";
  RegDocument doc = RegDocument::Parse(text);
  const uint8_t one[4] = {1, 0, 0, 0};
  doc.Set(kKey, "COMPort", 4, one);
  const std::string written = doc.Serialize();
  EXPECT_EQ(written.rfind("\xEF\xBB\xBF\xFF\xFE\xFF-junk\n", 0), 0u);
  EXPECT_TRUE(RegDocument::Parse(written).Find(kKey, "COMPort"));
}

TEST(RegDocument, NewFileGetsHeaderAndKey) {
  RegDocument doc = RegDocument::Empty();
  const uint8_t data[] = {0xAB, 0x00, 0x0A};
  doc.Set(kKey, "Odd", 3, data);
  const std::string text = doc.Serialize();
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
            "\"Odd\"=hex:ab,00,0a\n");
  EXPECT_EQ(RegDocument::Parse(text).Find(kKey, "Odd")->data, std::vector<uint8_t>(data, data + 3));
}

// A UTF-16 file comes back byte for byte when nothing changed, odd corners
// included: a surrogate without its partner and an odd last byte.
TEST(RegDocument, Utf16TextRoundTripsByteForByte) {
  const std::string cases[] = {
      std::string("\xFF\xFE", 2) + std::string("R\0E\0G\0E\0D\0I\0T\0"
                                               "4\0\r\0\n\0",
                                               20),
      std::string("\xFF\xFE", 2) + std::string(";\0\x00\xD8x\0\n\0", 8),  // lone high
      std::string("\xFF\xFE", 2) +
          std::string(";\0\x00\xDC\x3D\xD8\n\0", 8),                  // lone low, then high
      std::string("\xFF\xFE", 2) + std::string(";\0\xE9\0\n\0!", 7),  // odd last byte
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(RegDocument::Parse(text).Serialize(), text);
  }
}

// A string set in a UTF-16 file reads back as it was set: text that is UTF-8
// goes in quotes; bytes that are not (an ANSI letter, a character cut in two)
// go as the string's bytes, which UTF-16 carries unchanged.
TEST(RegDocument, StringsSetInAUtf16FileReadBackAsTheyWereSet) {
  const std::string file = std::string("\xFF\xFE", 2) +
                           std::string("R\0E\0G\0E\0D\0I\0T\0"
                                       "4\0\r\0\n\0",
                                       20);
  const struct {
    std::string text;
    bool quoted;
  } cases[] = {
      {"W. Europe Standard Time", true},
      {"Mitteleurop\xC3\xA4ische Zeit", true},  // UTF-8
      {"Mitteleurop\xE4ische Zeit", false},      // ANSI
      {"Mitteleurop\xC3", false},                // cut inside a character
  };
  for (const auto& c : cases) {
    RegDocument doc = RegDocument::Parse(file);
    std::vector<uint8_t> data(c.text.begin(), c.text.end());
    data.push_back(0);
    doc.Set(kKey, "ReferenceTZ", 1, data);
    const std::string written = doc.Serialize();
    const RegDocument reread = RegDocument::Parse(written);
    ASSERT_TRUE(reread.Find(kKey, "ReferenceTZ")) << c.text;
    EXPECT_EQ(reread.Find(kKey, "ReferenceTZ")->data, data) << c.text;
    // The quoted form shows in the file as UTF-16 text.
    const std::string quotedName = std::string("\"\0=\0\"\0", 6);
    EXPECT_EQ(written.find(quotedName) != std::string::npos, c.quoted) << c.text;
  }
}

// Lines the program does not own come back byte for byte: mixed line ends,
// a continued value, a last line without its end.
TEST(RegDocument, LinesItDoesNotOwnKeepTheirOwnEnds) {
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n"
      "; unix comment\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      "\"Blob\"=hex:01,02,\\\n  03,04\r\n"
      "\"COMPort\"=dword:00000002\n";
  const std::string tail = "; the end, without a line end";
  RegDocument doc = RegDocument::Parse(head + tail);
  EXPECT_EQ(doc.Serialize(), head + tail);
  const uint8_t seven[4] = {7, 0, 0, 0};
  doc.Set(kKey, "COMPort", 4, seven);
  EXPECT_EQ(doc.Serialize(),
            "Windows Registry Editor Version 5.00\r\n"
            "; unix comment\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
            "\"Blob\"=hex:01,02,\\\n  03,04\r\n"
            "\"COMPort\"=dword:00000007\n" +
                tail);
  doc.Set(kKey, "TraceLevel", 4, seven);
  const std::string written = doc.Serialize();
  EXPECT_EQ(written.rfind(head.substr(0, head.size() - 25), 0), 0u);
  EXPECT_NE(written.find("\"TraceLevel\"=dword:00000007\r\n"), std::string::npos);
  EXPECT_NE(written.find(tail), std::string::npos);
}

// A line whose last backslash waits for a continuation joins the next line
// when read again. Changes must never put a line there that it would swallow:
// a value that was unreadable would turn into one, or a good one change.
TEST(RegDocument, ChangesNeverJoinALineThatWaitsForAContinuation) {
  constexpr std::string_view kOther = "SOFTWARE\\Other";
  const uint8_t seven[4] = {7, 0, 0, 0};
  struct Case {
    const char* what;
    std::string file;
    bool remove;  // delete COMPort instead of setting it
  };
  const Case cases[] = {
      {"a file ending inside a value, our key added after it",
       "Windows Registry Editor Version 5.00\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
       "\"Speed\"=dword:00000018\r\\",
       false},
      {"a value waiting for more before ours, the line after ours blank",
       "Windows Registry Editor Version 5.00\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
       "\"Blob\"=hex:41,\\\n"
       "\"COMPort\"=dword:00000002\n"
       ",42\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
       "\"Speed\"=dword:00000018\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDocument doc = RegDocument::Parse(c.file);
    const auto ours = doc.Values(kKey);
    const auto other = doc.Values(kOther);
    const size_t problems = doc.problems().size();
    if (c.remove) {
      EXPECT_TRUE(doc.Delete(kKey, "COMPort"));
    } else {
      doc.Set(kKey, "COMPort", 4, seven);
    }
    const RegDocument reread = RegDocument::Parse(doc.Serialize());
    EXPECT_EQ(reread.problems().size(), problems);
    std::vector<std::string> before, after;
    for (const auto& v : other) before.push_back(v.name);
    for (const auto& v : reread.Values(kOther)) after.push_back(v.name);
    EXPECT_EQ(after, before);
    std::vector<RegistryValue> expected;
    for (const auto& v : ours)
      if (!SameKeyName(v.name, "COMPort")) expected.push_back(v);
    if (!c.remove) expected.push_back({"COMPort", 4, {7, 0, 0, 0}});
    const auto mine = reread.Values(kKey);
    ASSERT_EQ(mine.size(), expected.size());
    for (size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i].name, expected[i].name);
      EXPECT_EQ(mine[i].data, expected[i].data);
    }
  }
}

// A value deleted and set again is a new value: it reads back after the
// key's other values, as any new value does, also where the deletion had to
// stay in the file as an entry (to keep a waiting line from joining the next).
TEST(RegDocument, AValueDeletedAndSetAgainComesAfterTheOthers) {
  const uint8_t seven[4] = {7, 0, 0, 0};
  struct Case {
    const char* file;
    bool deleteFirst;
  };
  const Case cases[] = {
      // the entry written by the deletion itself
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
       "\"Blob\"=hex:41,\\\n"
       "\"COMPort\"=dword:00000001\n"
       ";kept apart\n"
       "\"Speed\"=dword:00000018\n",
       true},
      // an entry the user wrote after an earlier value of the same name
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
       "\"COMPort\"=dword:00000001\n"
       "\"COMPort\"=-\n"
       "\"Speed\"=dword:00000018\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RegDocument doc = RegDocument::Parse(c.file);
    if (c.deleteFirst) {
      EXPECT_TRUE(doc.Delete(kKey, "COMPort"));
    }
    doc.Set(kKey, "COMPort", 4, seven);
    const RegDocument reread = RegDocument::Parse(doc.Serialize());
    const auto values = reread.Values(kKey);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Speed");
    EXPECT_EQ(values[1].name, "COMPort");
    EXPECT_EQ(values[1].data, std::vector<uint8_t>(seven, seven + 4));
    EXPECT_EQ(reread.problems().size(), doc.problems().size());
  }
}

}  // namespace
}  // namespace orlix
