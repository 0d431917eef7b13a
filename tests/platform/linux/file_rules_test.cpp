// The rules for the files the program writes (journal, rotation, settings
// file and its temporary, lock), on real files: no link is followed, no
// directory that another user can write is used, a rewritten settings file
// keeps its owner, group and mode, a full disk is said as such.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "platform/linux/journal_storage_linux.h"
#include "platform/linux/paths.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/startup_hooks_linux.h"
#include "support/host_support.h"
#include "support/journal_rig.h"

namespace orlix {
namespace {

constexpr uid_t kNobody = 65534;

struct SettingsRig : test::JournalRig<> {
  explicit SettingsRig(std::string settingsPath) : path(std::move(settingsPath)) {}
  std::string path;
  FileRegistry registry{path};
  SharedTimeConfiguration reference;
  std::atomic<uint8_t> newConfiguration{0};
  SettingsStore store{registry, journal, settings, reference, newConfiguration};

  std::string Problem() {
    const auto problems = registry.Problems();
    return problems.empty() ? std::string() : problems.back().message;
  }
};

// A link planted at each name the program writes: nothing is made or
// changed where it points, and each refusal names the path and the cause.
TEST(FileRules, NoFileIsReachedThroughALink) {
  test::TempDir home;
  test::TempDir victims;
  const std::string victim = victims.File("victim");
  test::WriteFile(victim, "someone else's\n");
  const std::string missing = victims.File("made-through-a-link");

  {  // the journal
    ASSERT_EQ(symlink(missing.c_str(), home.File("ORLIX.txt").c_str()), 0);
    FileJournalStorage storage(home.Directory(), FileJournalStorage::DebugSink::kNone);
    EXPECT_NE(storage.Open("ORLIX.txt"), 0u);
    EXPECT_FALSE(storage.IsOpen());
    EXPECT_EQ(storage.problem(), home.File("ORLIX.txt") + ": a symbolic link; not followed");
    unlink(home.File("ORLIX.txt").c_str());
  }
  {  // the settings file: refused, never written through (nor its temporary
     // made beside the link's target)
    ASSERT_EQ(symlink(victim.c_str(), home.File("orlix.reg").c_str()), 0);
    SettingsRig rig(home.File("orlix.reg"));
    rig.settings.COMPort = 6;
    EXPECT_FALSE(rig.store.WriteSettings(0));
    EXPECT_EQ(rig.Problem(),
              "a symbolic link; not followed (neither read nor written); not used, the defaults "
              "are used");
    struct stat info {};
    ASSERT_EQ(lstat(home.File("orlix.reg").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
  {  // the lock
    ASSERT_EQ(symlink(missing.c_str(), home.File("orlix.lock").c_str()), 0);
    LinuxStartupHooks hooks(home.File("orlix.lock"));
    EXPECT_FALSE(hooks.AcquireSingleInstance());
    EXPECT_EQ(hooks.lockProblem(), "cannot create the lock file " + home.File("orlix.lock") +
                                       ": a symbolic link; not followed");
  }
  EXPECT_EQ(test::ReadFile(victim), "someone else's\n");
  EXPECT_EQ(test::EntryNames(victims.Directory()), std::vector<std::string>{"victim"});
}

// The rotation removes and renames in the directory the journal was opened
// in, whatever later becomes of that directory's name; a link at the old
// journal's name is replaced, never followed.
TEST(FileRules, RotationStaysInTheDirectoryOpenedOnce) {
  test::TempDir base;
  test::TempDir victims;
  const std::string journal = base.File("journal");
  ASSERT_EQ(mkdir(journal.c_str(), 0755), 0);
  const std::string victim = victims.File("victim");
  test::WriteFile(victim, "someone else's\n");
  ASSERT_EQ(symlink(victim.c_str(), (journal + "/ORLIX.old.txt").c_str()), 0);

  FileJournalStorage storage(journal, FileJournalStorage::DebugSink::kNone);
  ASSERT_EQ(storage.Open("ORLIX.txt"), 0u);
  ASSERT_TRUE(storage.Write("first\r\n", 7));
  storage.Close();
  // The name now leads elsewhere.
  const std::string moved = base.File("moved");
  ASSERT_EQ(rename(journal.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(victims.Directory().c_str(), journal.c_str()), 0);

  storage.Rename("ORLIX.txt", "ORLIX.old.txt");
  ASSERT_EQ(storage.Open("ORLIX.txt"), 0u);
  ASSERT_TRUE(storage.Write("second\r\n", 8));
  storage.Close();

  EXPECT_EQ(test::EntryNames(victims.Directory()), std::vector<std::string>{"victim"});
  EXPECT_EQ(test::ReadFile(victim), "someone else's\n");
  EXPECT_EQ(test::ReadFile(moved + "/ORLIX.old.txt"), "first\r\n");
  EXPECT_EQ(test::ReadFile(moved + "/ORLIX.txt"), "second\r\n");
  storage.Remove("ORLIX.old.txt");
  EXPECT_EQ(test::EntryNames(moved), std::vector<std::string>{"ORLIX.txt"});
}

// A directory that a user other than this one (or root) can write is no
// place for any of the files: that user could plant a link or swap a file.
TEST(FileRules, DirectoriesOthersCanWriteAreRefused) {
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;  // makes the directory
    std::string cause;
    bool needsRoot;
  };
  const std::string groupName = [] {
    struct stat info {};
    test::TempDir probe;
    stat(probe.Directory().c_str(), &info);
    const struct group* entry = getgrgid(info.st_gid);
    return std::string(entry != nullptr ? entry->gr_name : "?") + " (gid " +
           std::to_string(info.st_gid) + ")";
  }();
  const Case cases[] = {
      {"writable by all",
       [](const std::string& d) { return mkdir(d.c_str(), 0) == 0 && chmod(d.c_str(), 0777) == 0; },
       "every user can write in it", false},
      {"sticky, like /tmp",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0) == 0 && chmod(d.c_str(), 01777) == 0;
       },
       "every user can write in it", false},
      {"writable by its group",
       [](const std::string& d) { return mkdir(d.c_str(), 0) == 0 && chmod(d.c_str(), 0775) == 0; },
       "its group " + groupName + " can write in it", false},
      {"another user's",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0755) == 0 && chown(d.c_str(), kNobody, kNobody) == 0;
       },
       "it belongs to nobody (uid 65534), not to this user or root", true},
      {"a link to a good directory",
       [](const std::string& d) {
         return mkdir((d + ".real").c_str(), 0755) == 0 &&
                symlink((d + ".real").c_str(), d.c_str()) == 0;
       },
       "a symbolic link; not followed", false},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) {
      std::printf("SKIP FileRules.DirectoriesOthersCanWriteAreRefused: %s needs root\n", c.what);
      continue;
    }
    test::TempDir base;
    const std::string dir = base.File("d");
    ASSERT_TRUE(c.make(dir)) << c.what;

    FileJournalStorage storage(dir, FileJournalStorage::DebugSink::kNone);
    EXPECT_NE(storage.Open("ORLIX.txt"), 0u) << c.what;
    EXPECT_EQ(storage.problem(), dir + ": " + c.cause) << c.what;

    SettingsRig rig(dir + "/orlix.reg");
    EXPECT_FALSE(rig.store.WriteSettings(0)) << c.what;
    EXPECT_EQ(rig.Problem(), "its directory " + dir + ": " + c.cause + "; not written") << c.what;

    LinuxStartupHooks hooks(dir + "/orlix.lock");
    EXPECT_FALSE(hooks.AcquireSingleInstance()) << c.what;
    EXPECT_EQ(hooks.lockProblem(), "cannot create the lock file " + dir +
                                       "/orlix.lock: its directory " + dir + ": " + c.cause)
        << c.what;

    EXPECT_EQ(test::EntryNames(dir), std::vector<std::string>{}) << c.what;
  }
}

// A run by root rewrites the service's settings file: it stays the
// service's, with its mode, or the service could no longer read it.
TEST(FileRules, ARewriteKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to nobody";
  test::TempDir home;
  SettingsRig rig(home.File("orlix.reg"));
  test::WriteFile(rig.path,
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n"
                  "\"COMPort\"=dword:00000004\n; mine\n");
  ASSERT_EQ(chown(rig.path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(rig.path.c_str(), 0640), 0);
  rig.store.ReadSettings();
  rig.settings.COMPort = 6;
  ASSERT_TRUE(rig.store.WriteSettings(0)) << rig.Problem();
  struct stat info {};
  ASSERT_EQ(lstat(rig.path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  const std::string written = test::ReadFile(rig.path);
  EXPECT_NE(written.find("\"COMPort\"=dword:00000006\n"), std::string::npos);
  EXPECT_NE(written.find("; mine\n"), std::string::npos);
  EXPECT_EQ(test::EntryNames(home.Directory()), std::vector<std::string>{"orlix.reg"});
}

// A full disk, on a 64 KiB tmpfs in a mount namespace of a child's own: the
// journal and the settings say "the disk is full", and the settings file
// stays whole.
TEST(FileRules, AFullDiskIsSaidAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a small tmpfs in a mount namespace";
  test::TempDir base;
  const std::string disk = base.Directory();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    auto check = [&failures](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "full disk: %s\n", what.c_str());
        ++failures;
      }
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      _exit(77);
    // Settings of about 40 KiB: the rewrite's temporary cannot fit beside them.
    std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\ORLIX]\n";
    while (text.size() < 40 * 1024) text += "; a comment line that the program keeps as it is\n";
    const std::string settings = disk + "/orlix.reg";
    test::WriteFile(settings, text);
    {
      SettingsRig rig(settings);
      rig.settings.COMPort = 6;
      check(!rig.store.WriteSettings(0), "the settings were written");
      check(rig.Problem() ==
                "cannot be written: the disk is full (No space left on device); not written",
            "settings: " + rig.Problem());
      check(test::ReadFile(settings) == text, "the settings file changed");
      check(test::EntryNames(disk) == std::vector<std::string>{"orlix.reg"}, "a temporary is left");
    }
    {
      FileJournalStorage storage(disk, FileJournalStorage::DebugSink::kNone);
      check(storage.Open("ORLIX.txt") == 0, "journal: " + storage.problem());
      const std::string line(1024, 'x');
      bool wrote = true;
      for (int i = 0; i < 64 && wrote; ++i) wrote = storage.Write(line.data(), line.size());
      check(!wrote, "the journal never filled the disk");
      check(storage.problem() == disk + "/ORLIX.txt: the disk is full (No space left on device)",
            "journal: " + storage.problem());
    }
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines above";
}

// A user whose runtime directory cannot be written (read-only, or not
// theirs) and whose journal directory cannot be had takes the private
// directory /tmp/orlix-<uid>; the lock is never left pointing where it
// cannot be made. Run as nobody in a child.
TEST(FileRules, LockFallsBackToThePrivateDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  test::TempDir base;
  ASSERT_EQ(chmod(base.Directory().c_str(), 0755), 0);
  const std::string runtime = base.Directory();  // root's: nobody cannot write it
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    const std::string mine = "/tmp/orlix-" + std::to_string(kNobody);
    struct stat before {};
    const bool hadIt = lstat(mine.c_str(), &before) == 0;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("RUNTIME_DIRECTORY");
    std::string problem;
    const std::string path = LockPath(false, runtime + "/journal", problem);
    const std::string expected = mine + "/orlix.lock";
    if (path != expected) {
      std::fprintf(stderr, "lock at \"%s\", expected \"%s\" (%s)\n", path.c_str(), expected.c_str(),
                   problem.c_str());
      _exit(1);
    }
    LinuxStartupHooks hooks(path);
    if (!hooks.AcquireSingleInstance()) {
      std::fprintf(stderr, "not taken: %s\n", hooks.lockProblem().c_str());
      _exit(1);
    }
    if (!hadIt) {  // leave /tmp as it was
      unlink(expected.c_str());
      rmdir(mine.c_str());
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the line above";
}

}  // namespace
}  // namespace orlix
