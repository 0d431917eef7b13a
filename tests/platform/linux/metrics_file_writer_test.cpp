// The metrics file on real files: replaced whole by a rename (a reader
// that holds the old file reads the old text), under the file rules (no
// link followed, no directory that others can write, nothing but a regular
// file replaced), keeping the owner, group and mode of the file it replaces.
#include "platform/linux/metrics_file_writer_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/host_support.h"

namespace orlix {
namespace {

constexpr uid_t kNobody = 65534;

TEST(LinuxMetricsFileWriter, ReplacesTheFileWholeByARename) {
  test::TempDir home;
  const std::string path = home.File("orlix.prom");
  LinuxMetricsFileWriter writer;
  const mode_t mask = umask(027);  // a new file is 0644 whatever the umask
  ASSERT_TRUE(writer.Replace(path, "orlix_state 1\n").Ok());
  umask(mask);
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0644u);
  EXPECT_EQ(test::ReadFile(path), "orlix_state 1\n");

  // A reader with the file open while it is replaced reads the old text,
  // whole; the name then holds the new text in another file.
  const int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(writer.Replace(path, "orlix_state 0\norlix_offset_seconds 1e-06\n").Ok());
  char buffer[64] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 14);
  EXPECT_EQ(std::string(buffer), "orlix_state 1\n");
  close(reader);
  struct stat second {};
  ASSERT_EQ(stat(path.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(test::ReadFile(path), "orlix_state 0\norlix_offset_seconds 1e-06\n");
  // No temporary is left behind.
  EXPECT_EQ(test::EntryNames(home.Directory()), std::vector<std::string>{"orlix.prom"});
}

// Whatever stands in the way, nothing is written through it or in its
// place, and no temporary stays.
TEST(LinuxMetricsFileWriter, TheFileRulesRefuse) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& dir)> make;  // in the directory `dir`
    std::string detail;                                // with "<dir>" for the directory's path
    bool needsRoot = false;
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
      {"a link at the name",
       [](const std::string& d) {
         test::WriteFile(d + ".target", "precious\n");
         return mkdir(d.c_str(), 0755) == 0 &&
                symlink((d + ".target").c_str(), (d + "/orlix.prom").c_str()) == 0;
       },
       "a symbolic link; not followed"},
      {"a FIFO at the name",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0755) == 0 && mkfifo((d + "/orlix.prom").c_str(), 0644) == 0;
       },
       "not a regular file"},
      {"a directory at the name",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0755) == 0 && mkdir((d + "/orlix.prom").c_str(), 0755) == 0;
       },
       "not a regular file"},
      {"a directory every user can write",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0) == 0 && chmod(d.c_str(), 01777) == 0;
       },
       "its directory <dir>: every user can write in it"},
      {"a directory its group can write",
       [](const std::string& d) { return mkdir(d.c_str(), 0) == 0 && chmod(d.c_str(), 0775) == 0; },
       "its directory <dir>: its group " + groupName + " can write in it"},
      {"a directory that is a link",
       [](const std::string& d) {
         return mkdir((d + ".real").c_str(), 0755) == 0 &&
                symlink((d + ".real").c_str(), d.c_str()) == 0;
       },
       "its directory <dir>: a symbolic link; not followed"},
      {"another user's directory",
       [](const std::string& d) {
         return mkdir(d.c_str(), 0755) == 0 && chown(d.c_str(), kNobody, kNobody) == 0;
       },
       "its directory <dir>: it belongs to nobody (uid 65534), not to this user or root", true},
  };
  LinuxMetricsFileWriter writer;
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) {
      std::printf("SKIP LinuxMetricsFileWriter.TheFileRulesRefuse: %s needs root\n", c.what);
      continue;
    }
    test::TempDir base;
    const std::string dir = base.File("metrics");
    ASSERT_TRUE(c.make(dir)) << c.what;
    const std::vector<std::string> before = test::EntryNames(dir);
    const MetricsWriteResult result = writer.Replace(dir + "/orlix.prom", "orlix_state 1\n");
    EXPECT_FALSE(result.Ok()) << c.what;
    std::string detail = c.detail;
    if (const size_t at = detail.find("<dir>"); at != std::string::npos) detail.replace(at, 5, dir);
    EXPECT_EQ(result.detail, detail) << c.what;
    EXPECT_EQ(test::EntryNames(dir), before) << c.what;
    if (test::FileExists(dir + ".target")) {
      EXPECT_EQ(test::ReadFile(dir + ".target"), "precious\n") << c.what;
    }
  }
}

TEST(LinuxMetricsFileWriter, AMissingDirectoryIsTheSystemsError) {
  test::TempDir base;
  LinuxMetricsFileWriter writer;
  const MetricsWriteResult result = writer.Replace(base.File("none/orlix.prom"), "x 1\n");
  EXPECT_EQ(result.error, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(test::EntryNames(base.Directory()), std::vector<std::string>{});
}

// A root run replaces the service's file: it stays the service's, with
// its mode, or node_exporter (another user) might no longer read it.
TEST(LinuxMetricsFileWriter, AReplacementKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to nobody";
  test::TempDir home;
  const std::string path = home.File("orlix.prom");
  test::WriteFile(path, "old 1\n");
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  LinuxMetricsFileWriter writer;
  ASSERT_TRUE(writer.Replace(path, "new 2\n").Ok());
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(test::ReadFile(path), "new 2\n");
  EXPECT_EQ(test::EntryNames(home.Directory()), std::vector<std::string>{"orlix.prom"});
}

}  // namespace
}  // namespace orlix
