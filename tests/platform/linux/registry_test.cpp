#include "platform/linux/registry_linux.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "platform/sim/virtual_clock.h"
#include "support/host_support.h"
#include "support/journal_rig.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

struct FileSettingsRig : test::JournalRig<> {
  test::TempDir dir;
  std::string path = dir.File("orlix.reg");
  FileRegistry registry{path};
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store{registry, journal, settings, reference, newConfiguration};
};

// The settings file the package ships reads without a complaint, and gives
// what a missing file gives: the program's defaults.
TEST(FileRegistry, TheShippedSettingsAreTheDefaults) {
  FileSettingsRig rig;
  test::WriteFile(rig.path, test::ReadFile(ORLIX_SOURCE_DIR "/packaging/orlix.reg"));
  rig.store.ReadSettings();
  const Settings defaults;
  // Only the trace level is announced; no value is refused.
  std::string said = rig.storage.debugOutput;
  const std::string announcement = "Registry TraceLevel 2\n";
  const size_t at = said.find(announcement);
  ASSERT_NE(at, std::string::npos) << said;
  said.erase(at, announcement.size());
  EXPECT_EQ(said.find("Registry"), std::string::npos) << said;
  EXPECT_EQ(rig.settings.PPSEdge.load(), defaults.PPSEdge.load());
  EXPECT_EQ(rig.settings.PPSEdge.load(), 3u);
  EXPECT_EQ(rig.settings.PPSaccuracy.load(), defaults.PPSaccuracy.load());
  EXPECT_EQ(rig.settings.PPSrebound.load(), defaults.PPSrebound.load());
  EXPECT_EQ(rig.settings.PPSOffset.load(), defaults.PPSOffset.load());
  EXPECT_EQ(rig.settings.Discipline.load(), defaults.Discipline.load());
  EXPECT_EQ(rig.settings.NmeaCompat.load(), defaults.NmeaCompat.load());
  EXPECT_EQ(rig.settings.ReceiverProtocol.load(), defaults.ReceiverProtocol.load());
  EXPECT_EQ(rig.settings.NtpShmUnit.load(), defaults.NtpShmUnit.load());
  EXPECT_EQ(rig.settings.FeedAndSet.load(), defaults.FeedAndSet.load());
  EXPECT_EQ(rig.settings.TraceLevel.load(), defaults.TraceLevel.load());
  EXPECT_EQ(rig.settings.W32Time.load(), defaults.W32Time.load());
}

TEST(FileRegistry, BadLinesKeepDefaultsAndSurviveAWrite) {
  FileSettingsRig rig;
  const std::string original =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; site settings, do not remove\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      "\"TraceLevel\"=dword:00000004\r\n"
      "\"COMPort\"=dword:zz\r\n"
      "\"Vendor\"=\"kept\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Someone\\Else]\r\n"
      "\"X\"=hex:01,02\r\n";
  test::WriteFile(rig.path, original);
  rig.store.ReadSettings();
  EXPECT_EQ(rig.settings.TraceLevel, 4u);
  EXPECT_EQ(rig.settings.COMPort, 0) << "a value that does not parse keeps its default";
  const auto problems = rig.registry.Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 6);

  rig.settings.COMPort = 2;
  EXPECT_TRUE(rig.store.WriteSettings(0));
  const std::string after = test::ReadFile(rig.path);
  for (const char* kept : {"; site settings, do not remove\r\n", "\"COMPort\"=dword:zz\r\n",
                           "\"Vendor\"=\"kept\"\r\n", "\"TraceLevel\"=dword:00000004\r\n",
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Someone\\Else]\r\n\"X\"=hex:01,02\r\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  EXPECT_NE(after.find("\"COMPort\"=dword:00000002\r\n"), std::string::npos);
  // Read back: the new COMPort wins over the bad line before it.
  rig.settings.COMPort = 0;
  rig.store.ReadSettings();
  EXPECT_EQ(rig.settings.COMPort, 2);
}

TEST(FileRegistry, WritesAtomicallyAndKeepsTheFileMode) {
  FileSettingsRig rig;
  rig.settings.COMPort = 3;
  EXPECT_TRUE(rig.store.WriteSettings(0));  // creates the file
  chmod(rig.path.c_str(), 0600);
  rig.settings.COMPort = 5;
  EXPECT_TRUE(rig.store.WriteSettings(1));
  struct stat info {};
  ASSERT_EQ(stat(rig.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ReadFile(rig.path).rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  // No temporary file is left beside it.
  DIR* dir = opendir(rig.dir.path().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"orlix.reg"});
}

TEST(FileRegistry, UnwritableDirectoryFailsTheWriteAndKeepsTheFile) {
  // A file where the directory should be blocks even root.
  FileSettingsRig rig;
  test::WriteFile(rig.dir.File("not-a-dir"), "x");
  FileRegistry blocked(rig.dir.File("not-a-dir/orlix.reg"));
  SettingsStore store(blocked, rig.journal, rig.settings, rig.reference, rig.newConfiguration);
  EXPECT_FALSE(store.WriteSettings(0));
  store.ReadSettings();  // nothing to read: defaults, no crash
  EXPECT_EQ(rig.settings.TraceLevel, 2u);
  EXPECT_EQ(test::ReadFile(rig.dir.File("not-a-dir")), "x");
}

TEST(FileRegistry, BinaryJunkIsReportedNotFatal) {
  FileSettingsRig rig;
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  test::WriteFile(rig.path, junk);
  rig.store.ReadSettings();
  EXPECT_EQ(rig.settings.COMPort, 0);
  EXPECT_EQ(rig.settings.TraceLevel, 2u);
  EXPECT_TRUE(rig.store.WriteSettings(0));
  EXPECT_NE(test::ReadFile(rig.path).find(junk.substr(0, 64)), std::string::npos)
      << "the junk is kept, not overwritten";
}

// A FIFO at the settings path used to block the start in open(); a device
// is never opened. Both are refused, with a problem of line 0 for the
// journal, and the defaults stay.
TEST(FileRegistry, NonRegularFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* cause;  // before "; not used, the defaults are used"
  };
  const Case cases[] = {
      {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
       "not a regular file (a FIFO, a device or a directory)"},
      // A device is reached through a link, and a link is not followed.
      {"device", [](const std::string& path) { return symlink("/dev/null", path.c_str()) == 0; },
       "a symbolic link; not followed (neither read nor written)"},
      {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; },
       "not a regular file (a FIFO, a device or a directory)"},
  };
  for (const Case& c : cases) {
    FileSettingsRig rig;
    ASSERT_TRUE(c.make(rig.path)) << c.what;
    rig.store.ReadSettings();  // returns at once
    EXPECT_EQ(rig.settings.COMPort, 0) << c.what;
    const auto problems = rig.registry.Problems();
    ASSERT_EQ(problems.size(), 1u) << c.what;
    EXPECT_EQ(problems[0].line, 0) << c.what;
    EXPECT_EQ(problems[0].message, std::string(c.cause) + "; not used, the defaults are used")
        << c.what;
    // Nor is it replaced by a write.
    EXPECT_FALSE(rig.store.WriteSettings(0)) << c.what;
    struct stat info {};
    ASSERT_EQ(stat(rig.path.c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << c.what;
  }
}

// A link at the settings path is never written through (run by root, that
// would replace whatever file the link names): the write is refused with its
// cause, and the link and its target stay as they were.
TEST(FileRegistry, ASymbolicLinkIsNotWrittenThrough) {
  const char* const targets[] = {"real.reg", "nowhere.reg"};
  for (const char* target : targets) {
    FileSettingsRig rig;
    const std::string real = rig.dir.File("real.reg");
    const std::string text =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
        "\"COMPort\"=dword:00000004\n; mine\n";
    test::WriteFile(real, text);
    ASSERT_EQ(symlink(target, rig.path.c_str()), 0);
    rig.store.ReadSettings();
    rig.settings.COMPort = 6;
    EXPECT_FALSE(rig.store.WriteSettings(0)) << target;
    struct stat info {};
    ASSERT_EQ(lstat(rig.path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << target;
    EXPECT_EQ(test::ReadFile(real), text) << target;
    const auto problems = rig.registry.Problems();
    ASSERT_FALSE(problems.empty()) << target;
    EXPECT_EQ(problems.back().line, 0) << target;
    EXPECT_EQ(
        problems.back().message,
        "a symbolic link; not followed (neither read nor written); not used, the defaults are used")
        << target;
  }
}

// What the journal says of a reading, as the program journals it.
std::vector<std::string> JournalledProblems(FileSettingsRig& rig) {
  std::vector<std::string> lines;
  rig.journal.SetTap([&](unsigned level, std::string_view message) {
    lines.push_back(std::to_string(level) + " " + std::string(message));
  });
  JournalSettingsProblems(rig.registry, rig.journal);
  rig.journal.SetTap({});
  return lines;
}

// A file that is there but cannot be read leaves the program without its
// settings and without a port: the journal says which file and why. A
// missing file is the first start's, and says nothing.
TEST(FileRegistry, AnUnreadableFileIsJournalledWithItsCause) {
  struct Case {
    const char* what;
    std::function<void(FileSettingsRig&)> make;
    std::vector<std::string> expected;  // after "Settings file PATH: "
  };
  const Case cases[] = {
      {"missing", [](FileSettingsRig&) {}, {}},
      {"a loop of links",
       [](FileSettingsRig& rig) { ASSERT_EQ(symlink(rig.path.c_str(), rig.path.c_str()), 0); },
       {"a symbolic link; not followed (neither read nor written); not used, the defaults are "
        "used"}},
      // Whoever can plant a link beside the settings would choose what a
      // root run reads.
      {"a link to a readable file",
       [](FileSettingsRig& rig) {
         test::WriteFile(rig.dir.File("other.reg"),
                         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                         "\"COMPort\"=dword:00000004\n");
         ASSERT_EQ(symlink("other.reg", rig.path.c_str()), 0);
       },
       {"a symbolic link; not followed (neither read nor written); not used, the defaults are "
        "used"}},
      {"a directory",
       [](FileSettingsRig& rig) { ASSERT_EQ(mkdir(rig.path.c_str(), 0700), 0); },
       {"not a regular file (a FIFO, a device or a directory); not used, the defaults are "
        "used"}},
  };
  for (const Case& c : cases) {
    FileSettingsRig rig;
    c.make(rig);
    rig.store.ReadSettings();
    EXPECT_EQ(rig.settings.COMPort, 0) << c.what;
    std::vector<std::string> expected;
    for (const std::string& line : c.expected)
      expected.push_back("2 Settings file " + rig.path + ": " + line);
    EXPECT_EQ(JournalledProblems(rig), expected) << c.what;
  }
}

// Read once, the file then cannot be read: the settings in use stay, and the
// line says so rather than naming the defaults.
TEST(FileRegistry, AFileThatCannotBeReadAgainKeepsTheSettingsInUse) {
  FileSettingsRig rig;
  test::WriteFile(rig.path,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                  "\"COMPort\"=dword:00000004\n");
  rig.store.ReadSettings();
  ASSERT_EQ(rig.settings.COMPort, 4);
  ASSERT_EQ(unlink(rig.path.c_str()), 0);
  ASSERT_EQ(mkdir(rig.path.c_str(), 0700), 0);
  EXPECT_FALSE(rig.store.RereadSettings());
  EXPECT_EQ(rig.settings.COMPort, 4);
  EXPECT_EQ(JournalledProblems(rig),
            std::vector<std::string>{"2 Settings file " + rig.path +
                                     ": not a regular file (a FIFO, a device or a directory); "
                                     "not used, the settings in use are kept"});
}

// Nobody reads a million problem lines, and journalling them took a minute
// and overwrote both journal files: twenty are journalled, then their count.
TEST(FileRegistry, ProblemLinesAreCappedWithTheirCount) {
  struct Case {
    int badLines;
    size_t countLine;  // problems not shown (0: no count line)
  };
  for (const Case c : {Case{20, 0}, Case{21, 1}, Case{25, 5}, Case{200000, 199980}}) {
    FileSettingsRig rig;
    std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
        "\"TraceLevel\"=dword:00000003\n";
    for (int i = 0; i < c.badLines; ++i) text += "[no end\n";
    test::WriteFile(rig.path, text);
    rig.store.ReadSettings();
    EXPECT_EQ(rig.settings.TraceLevel, 3u);
    EXPECT_EQ(rig.registry.ProblemCount(), static_cast<size_t>(c.badLines));
    EXPECT_LE(rig.registry.Problems().size(), 20u) << "the reader keeps only what is shown";
    const std::vector<std::string> lines = JournalledProblems(rig);
    std::vector<std::string> expected;
    // The bad lines start at line 5 of the file.
    for (int line = 5; line < 5 + std::min(c.badLines, 20); ++line)
      expected.push_back("2 Settings file " + rig.path + " line " + std::to_string(line) +
                         ": key name without its closing ']'; ignored, defaults kept for it");
    if (c.countLine != 0)
      expected.push_back("2 Settings file " + rig.path + ": " + std::to_string(c.countLine) +
                         " more problem lines not shown");
    EXPECT_EQ(lines, expected) << c.badLines;
  }
}

// What regedit exports: UTF-16LE with a byte order mark and CRLF. Names and
// texts outside ASCII are read whole, and a write keeps the encoding.
TEST(FileRegistry, Utf16ExportsAreReadWholeAndWrittenBackInUtf16) {
  FileSettingsRig rig;
  auto utf16 = [](const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  };
  const std::u16string original =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      u"\"COMPort\"=dword:00000005\r\n"
      u"\"ReferenceTZ\"=\"Mitteleurop\u00e4ische Zeit\"\r\n"
      u"\"Note\"=\"\u65e5\u672c \U0001F600\"\r\n";
  test::WriteFile(rig.path, utf16(original));
  rig.store.ReadSettings();
  EXPECT_EQ(rig.settings.COMPort, 5);
  EXPECT_STREQ(rig.reference.Get().zoneName, "Mitteleurop\xC3\xA4ische Zeit");
  EXPECT_TRUE(rig.registry.Problems().empty());

  rig.settings.COMPort = 7;
  ASSERT_TRUE(rig.store.WriteSettings(0));
  const std::string written = test::ReadFile(rig.path);
  const std::string expected = utf16(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\r\n"
      u"\"COMPort\"=dword:00000007\r\n"
      u"\"ReferenceTZ\"=\"Mitteleurop\u00e4ische Zeit\"\r\n"
      u"\"Note\"=\"\u65e5\u672c \U0001F600\"\r\n");
  EXPECT_EQ(written.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace orlix
