/*
 * Tests the journal that writes stamped trace lines to a file and to the debugger output. Each
 * test builds a fresh rig whose virtual clock and in-memory storage let the file contents, the
 * debugger text and the directory enter/leave counts be read back exactly. Level and size limit
 * are set through the rig's atomics before InitJournal, or lines are traced before it to cover the
 * early-line path. The groups cover the line format and level filtering, rotation into the old
 * file, lines traced before the open and after the close, open and write failures with throttled
 * reopening, the message tap, and the same rotation on real host files.
 */
#include "core/journal/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/virtual_clock.h"
#include "support/host_support.h"
#include "support/memory_journal_storage.h"

namespace orlix {
namespace {

using test::MemoryJournalStorage;

// 2018-05-31 13:21:15.042 local time, in a zone one hour east of UTC.
const SystemTime kLocalStamp{2018, 5, 4, 31, 12, 21, 15, 42};

// Members initialize in declaration order, so the storage, clock and both atomics exist before the
// journal that is constructed from them is built.
struct JournalRig {
  // The default of 2 lets levels 0 to 2 through, as the filter table below shows.
  std::atomic<uint32_t> traceLevel{2};
  // Counted in units of 1024 bytes: a value of 2 makes the rotation test switch files at 2048
  // bytes.
  std::atomic<uint32_t> maxSizeKiB{10240};
  sim::VirtualClock clock{kLocalStamp, -60};
  sim::MemoryJournalStorage storage;
  Journal journal{storage, clock, traceLevel, maxSizeKiB};

  // operator[] inserts an empty entry for a missing file, so an absent file reads as empty; tests
  // that need absence use count instead.
  std::string File() { return storage.files["ORLIX.txt"]; }
  std::string Old() { return storage.files["ORLIX.old.txt"]; }
};

// The messages of a journal file, one per line, without stamps and tags.
std::string Messages(const std::string& file) {
  // Walks CRLF-ended lines and keeps the text after each line's last tab, which drops the date,
  // time and tag; a trailing fragment without CRLF is ignored.
  std::string out;
  size_t start = 0;
  for (size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = file.substr(start, end - start);
    // If a line had no tab, rfind gives npos and npos + 1 wraps to 0, so the whole line is kept.
    out += line.substr(line.rfind('\t') + 1) + "\n";
  }
  return out;
}

// At level 5 all three lines pass; the expected text shows the level-3 line with a longer tag than
// levels 1 and 2, and the stamp's 42 ms printed as -042.
TEST(JournalFormat, LinesCarryDateTimeTagAndCrLf) {
  JournalRig rig;
  rig.traceLevel = 5;
  rig.journal.InitJournal();
  rig.journal.Trace(3, "InitSerie:port %d", 4);
  rig.journal.Trace(2, "ORLIX for m410 STARTED");
  rig.journal.Trace(1, "Windows Clock updated %s", "2018/05/31 11:21:15");
  EXPECT_EQ(rig.File(),
            "2018.05.31\t13:21:15-042\t[ORLIX for m410]\tInitSerie:port 4\r\n"
            "2018.05.31\t13:21:15-042\t[ORLIX]\tORLIX for m410 STARTED\r\n"
            "2018.05.31\t13:21:15-042\t[ORLIX]\tWindows Clock updated 2018/05/31 11:21:15\r\n");
  // The debugger output gets the same line and a separate "\n", no CR.
  EXPECT_NE(
      rig.storage.debugOutput.find("2018.05.31\t13:21:15-042\t[ORLIX]\tORLIX for m410 STARTED\n"),
      std::string::npos);
}

TEST(JournalFormat, LevelFilterDecidesBothOutputs) {
  struct Case {
    uint32_t traceLevel;
    std::string expectedLevels;  // digits of the levels that are written
  };
  // Level n writes levels 0 through n; the largest value lets every tried level, 0 to 5, through.
  const Case cases[] = {{0, "0"}, {1, "01"}, {2, "012"}, {3, "0123"}, {0xFFFFFFFF, "012345"}};
  for (const Case& c : cases) {
    JournalRig rig;
    rig.traceLevel = c.traceLevel;
    rig.journal.InitJournal();
    std::string written;
    for (unsigned level = 0; level <= 5; ++level) {
      rig.journal.Trace(level, "L%u", level);
      // Whether a level was written is judged from the file, and the debugger output must agree
      // either way, so one filter governs both outputs.
      if (rig.File().find("\tL" + std::to_string(level) + "\r\n") != std::string::npos) {
        written += std::to_string(level);
        EXPECT_NE(rig.storage.debugOutput.find("\tL" + std::to_string(level) + "\n"),
                  std::string::npos);
      } else {
        EXPECT_EQ(rig.storage.debugOutput.find("\tL" + std::to_string(level) + "\n"),
                  std::string::npos)
            << "a filtered line reached the debugger output";
      }
    }
    EXPECT_EQ(written, c.expectedLevels) << "TraceLevel " << c.traceLevel;
  }
}

// Only level 0 passes at trace level 0, so both lines here are dropped and the file stays empty.
TEST(JournalFormat, TraceLevelZeroWritesNothingAtLevelOneAndAbove) {
  JournalRig rig;
  rig.traceLevel = 0;
  rig.journal.InitJournal();
  rig.journal.Trace(1, "Windows Clock updated x");
  rig.journal.Trace(2, "failure");
  EXPECT_EQ(rig.File(), "");
}

TEST(JournalFormat, OverlongMessageIsCutToTheLineBuffer) {
  JournalRig rig;
  rig.journal.InitJournal();
  const std::string huge(10000, 'x');
  // The text goes in as a %s argument, so its 10000 characters are not scanned as a format.
  rig.journal.Trace(2, "%s", huge.c_str());
  rig.journal.Trace(2, "next");
  const std::string file = rig.File();
  const size_t firstEnd = file.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  // A 4096-byte line buffer: the text, then "\r\n" and the terminating zero.
  EXPECT_EQ(firstEnd, 4096u - 3);
  // The next line starting right after the cut line's CRLF shows that the cut line still ends
  // properly and the following line is whole.
  EXPECT_EQ(file.substr(firstEnd + 2), "2018.05.31\t13:21:15-042\t[ORLIX]\tnext\r\n");
}

TEST(JournalRotation, RotatesAtExactlyTheLimitAndNotOneByteBefore) {
  struct Case {
    size_t existingBytes;
    bool rotated;
  };
  // A 2 KiB limit is 2048 bytes: 2047 bytes plus the 38-byte line exceeds 2048 yet stays
  // unrotated, so the size is compared before the write, and 4000 shows any size at or over the
  // limit rotates.
  for (const Case c : {Case{2048, true}, Case{2047, false}, Case{4000, true}}) {
    JournalRig rig;
    rig.maxSizeKiB = 2;
    // The file already exists before InitJournal, so the journal is expected to append to it
    // rather than truncate it.
    rig.storage.files["ORLIX.txt"] = std::string(c.existingBytes, 'a');
    rig.journal.InitJournal();
    rig.journal.Trace(2, "line");
    const std::string line = "2018.05.31\t13:21:15-042\t[ORLIX]\tline\r\n";
    if (c.rotated) {
      EXPECT_EQ(rig.Old(), std::string(c.existingBytes, 'a')) << c.existingBytes;
      EXPECT_EQ(rig.File(), line);
    } else {
      EXPECT_EQ(rig.storage.files.count("ORLIX.old.txt"), 0u);
      EXPECT_EQ(rig.File(), std::string(c.existingBytes, 'a') + line);
    }
  }
}

TEST(JournalRotation, LimitZeroKeepsOnlyTheLastTwoLines) {
  JournalRig rig;
  rig.maxSizeKiB = 0;
  rig.journal.InitJournal();
  for (int i = 1; i <= 4; ++i) rig.journal.Trace(2, "line %d", i);
  EXPECT_EQ(rig.File(), "2018.05.31\t13:21:15-042\t[ORLIX]\tline 4\r\n");
  EXPECT_EQ(rig.Old(), "2018.05.31\t13:21:15-042\t[ORLIX]\tline 3\r\n");
  // Each rotation enters the module directory and leaves it again.
  EXPECT_EQ(rig.storage.enters, rig.storage.leaves);
}

// The settings are read before the journal's file is opened (its size
// limit is one of them): their refusals reach the file when it opens, first
// and with their own times. After the close, only the debugger output.
TEST(JournalLifecycle, EarlyLinesReachTheFileAtInitAndNothingAfterClose) {
  JournalRig rig;
  rig.journal.Trace(2, "Registry PPSaccuracy %u us: outside 1 to 100000 us, 1000 is used", 0u);
  // Level 3 is above the default 2, so it is dropped rather than held for the file.
  rig.journal.Trace(3, "filtered before the file too");
  rig.journal.InitJournal();
  rig.journal.Trace(2, "running");
  rig.journal.CloseJournal();
  // After CloseJournal this line is expected only on the debugger output; the file check below
  // proves it never reaches the file.
  rig.journal.Trace(2, "after stop");
  EXPECT_EQ(rig.File(),
            "2018.05.31\t13:21:15-042\t[ORLIX]\tRegistry PPSaccuracy 0 us: outside 1 to 100000 us, "
            "1000 is used\r\n"
            "2018.05.31\t13:21:15-042\t[ORLIX]\trunning\r\n");
  EXPECT_NE(rig.storage.debugOutput.find("Registry PPSaccuracy 0 us"), std::string::npos);
  EXPECT_NE(rig.storage.debugOutput.find("after stop\n"), std::string::npos);
}

// A flood before the file opens is kept to a bounded number of lines, and
// the rest counted.
TEST(JournalLifecycle, EarlyLinesAreBoundedAndTheRestCounted) {
  JournalRig rig;
  for (int i = 1; i <= 70; ++i) rig.journal.Trace(2, "early %d", i);
  rig.journal.InitJournal();
  const std::string file = rig.File();
  EXPECT_NE(file.find("\tearly 64\r\n"), std::string::npos);
  EXPECT_EQ(file.find("\tearly 65\r\n"), std::string::npos);
  const std::string last = "\t[ORLIX]\tJournal: 6 earlier lines were not kept\r\n";
  ASSERT_GE(file.size(), last.size());
  EXPECT_EQ(file.substr(file.size() - last.size()), last);
}

TEST(JournalLifecycle, InitAnnouncesTheModuleDirectoryOnTheDebuggerOutput) {
  JournalRig rig;
  EXPECT_TRUE(rig.journal.InitJournal());
  // rfind with position 0 can only match at the start, so this checks that the announcement is the
  // first debugger text.
  EXPECT_EQ(rig.storage.debugOutput.rfind("ORLIX for m410 Module Directory: C:\\ORLIX\\\n", 0), 0u);
  EXPECT_EQ(rig.journal.JournalPath(), "C:\\ORLIX\\ORLIX.txt");
}

TEST(JournalFailures, OpenFailureLeavesDebuggerOutputOnlyAndSaysWhere) {
  JournalRig rig;
  rig.storage.failOpen = true;
  EXPECT_TRUE(rig.journal.InitJournal()) << "opening always reports success";
  rig.journal.Trace(2, "still reported");
  EXPECT_FALSE(rig.journal.FileIsOpen());
  // The message carries the error number the failing storage reports, and the next check shows it
  // names the module directory.
  EXPECT_NE(rig.storage.debugOutput.find("ORLIX for m410: CreateFile failed errno 5 - "),
            std::string::npos);
  EXPECT_NE(rig.storage.debugOutput.find("cannot be written in C:\\ORLIX\\"), std::string::npos);
  EXPECT_NE(rig.storage.debugOutput.find("still reported\n"), std::string::npos);
}

// The failed line is lost, and the next line, written with no time passed, finds the file closed
// and goes only to the debugger output.
TEST(JournalFailures, WriteFailureClosesTheFileUntilTheNextAttempt) {
  JournalRig rig;
  rig.journal.InitJournal();
  rig.storage.failWrite = true;
  rig.journal.Trace(2, "lost");
  rig.storage.failWrite = false;
  rig.journal.Trace(2, "debugger only");
  EXPECT_EQ(rig.File(), "");
  EXPECT_FALSE(rig.journal.FileIsOpen());
  EXPECT_NE(rig.storage.debugOutput.find("ORLIX for m410: Write trace failed\n"),
            std::string::npos);
}

// Advance counts microseconds: 1000 steps of 900 µs stay 0.9 s after the failure, and 200000 more
// crosses the one-second mark.
TEST(JournalFailures, FileIsReopenedAtMostOnceASecondAndTheGapIsCounted) {
  JournalRig rig;
  rig.journal.InitJournal();
  rig.journal.Trace(2, "before");
  rig.storage.failWrite = true;
  rig.journal.Trace(2, "lost 1");  // fails and closes the file
  rig.storage.failWrite = false;
  // Within the second after the failure nothing is tried again.
  for (int i = 0; i < 1000; ++i) {
    rig.clock.Advance(900);
    rig.journal.Trace(2, "lost in the gap");
  }
  EXPECT_FALSE(rig.journal.FileIsOpen());
  rig.clock.Advance(200000);
  rig.journal.Trace(2, "after");
  rig.journal.Trace(2, "steady");
  EXPECT_TRUE(rig.journal.FileIsOpen());
  // The lost count is the failing line plus the 1000 gap lines, 1001; it is written as the first
  // line after the reopen, ahead of "after".
  EXPECT_EQ(Messages(rig.File()), "before\nJournal: 1001 lines were not written\nafter\nsteady\n");
  EXPECT_NE(rig.File().find("\t[ORLIX]\tJournal: 1001 lines were not written\r\n"),
            std::string::npos);
}

// Each line fails to write or reopen, and 1.5 s between lines lets every one attempt a reopen, so
// lost equals the number of failing lines.
TEST(JournalFailures, ReopenThatFailsTriesAgainASecondLaterAndDiskFullRunsLoseOnlyTheirLines) {
  struct Case {
    int failingLines;  // lines written while the medium refuses
    uint32_t lost;     // lines reported missing afterwards
  };
  for (const Case c : {Case{1, 1}, Case{5, 5}, Case{50, 50}}) {
    JournalRig rig;
    rig.journal.InitJournal();
    rig.storage.failWrite = true;
    rig.storage.failOpen = true;
    for (int i = 0; i < c.failingLines; ++i) {
      rig.journal.Trace(2, "line %d", i);
      rig.clock.Advance(1500000);  // every line may try to reopen
    }
    rig.storage.failWrite = false;
    rig.storage.failOpen = false;
    // More than a second after the last failure, this line reopens the file, writes the summary
    // first and then itself.
    rig.journal.Trace(2, "back");
    EXPECT_EQ(Messages(rig.File()),
              "Journal: " + std::to_string(c.lost) + " lines were not written\nback\n")
        << c.failingLines;
    // Every reopen attempt, failed or not, must leave the module directory it entered.
    EXPECT_EQ(rig.storage.enters, rig.storage.leaves);
  }
}

// After CloseJournal no reopen happens even 5 s later, and the line lost before the close never
// reaches the file.
TEST(JournalFailures, NoRetryAfterTheJournalWasClosedAtStop) {
  JournalRig rig;
  rig.journal.InitJournal();
  rig.storage.failWrite = true;
  rig.journal.Trace(2, "lost");
  rig.storage.failWrite = false;
  rig.journal.CloseJournal();
  rig.clock.Advance(5000000);
  rig.journal.Trace(2, "after stop");
  EXPECT_FALSE(rig.journal.FileIsOpen());
  EXPECT_EQ(rig.File(), "");
}

TEST(JournalTap, SeesTheMessagesThatPassTheLevel) {
  JournalRig rig;
  std::string seen;
  // The tap is set before InitJournal and receives the level and the formatted message, without
  // stamp or tag.
  rig.journal.SetTap([&](unsigned level, std::string_view message) {
    seen += "J" + std::to_string(level) + " " + std::string(message) + "\n";
  });
  rig.journal.Trace(2, "one %d", 1);
  // Level 3 fails the default filter, so the tap never sees it.
  rig.journal.Trace(3, "filtered");
  EXPECT_EQ(seen, "J2 one 1\n");
}

// The same rules on the machine's own files.
TEST(JournalOnHostFiles, RotatesRealFilesAndLeavesTheCurrentDirectory) {
  test::TempDir moduleDir;
  // Moving the current directory elsewhere exposes any file opened by a relative name instead of
  // in the module directory.
  test::TempDir elsewhere;
  const std::string before = test::CurrentDirectory();
  ASSERT_TRUE(test::ChangeDirectory(elsewhere.path()));
  const std::string current = test::CurrentDirectory();

  // A 1 KiB limit with a 1024-byte existing file is exactly at the limit, so the first trace
  // rotates it.
  std::atomic<uint32_t> level{2}, maxSize{1};
  sim::VirtualClock clock(kLocalStamp, -60);
  auto storage = test::MakeHostJournalStorage(moduleDir.path());
  Journal journal(*storage, clock, level, maxSize);
  test::WriteFile(moduleDir.File("ORLIX.txt"), std::string(1024, 'z'));
  journal.InitJournal();
  EXPECT_EQ(test::CurrentDirectory(), current);
  journal.Trace(2, "fresh");
  EXPECT_EQ(test::CurrentDirectory(), current);
  journal.CloseJournal();

  EXPECT_EQ(test::ReadFile(moduleDir.File("ORLIX.old.txt")), std::string(1024, 'z'));
  EXPECT_EQ(test::ReadFile(moduleDir.File("ORLIX.txt")),
            "2018.05.31\t13:21:15-042\t[ORLIX]\tfresh\r\n");
  // No journal file may appear in the current directory.
  EXPECT_FALSE(test::FileExists(elsewhere.File("ORLIX.txt")));
  // Restores the process directory so later tests start where they expect.
  ASSERT_TRUE(test::ChangeDirectory(before));
}

TEST(JournalOnHostFiles, UnwritableDirectoryFallsBackWithoutCrashing) {
  test::TempDir dir;
  // A file where the journal's directory should be: nothing can be created in it.
  test::WriteFile(dir.File("blocked"), "x");
  std::atomic<uint32_t> level{2}, maxSize{10240};
  sim::VirtualClock clock;
  // The path names a plain file, so the journal's directory cannot be used and the journal must
  // fall back to the debugger output.
  auto storage = test::MakeHostJournalStorage(dir.File("blocked"));
  Journal journal(*storage, clock, level, maxSize);
  journal.InitJournal();
  journal.Trace(2, "nowhere to go");
  EXPECT_FALSE(journal.FileIsOpen());
}

}  // namespace
}  // namespace orlix
