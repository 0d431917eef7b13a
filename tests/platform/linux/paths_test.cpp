/*
 * Tests the Linux path choices. PrivateUserDirectory makes or accepts <base>/orlix-<euid> only as
 * this user's own 0700 directory. LockPath follows an order of runtime directories for the service
 * and simulation locks. The default settings and journal paths are checked with HOME and the XDG
 * variables unset. Environment changes variables for one test and restores them on destruction,
 * while Dir and Mine build the expected paths from test temporary directories.
 */
#include "platform/linux/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/host_support.h"

namespace orlix {
namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  // The old value is recorded before any change, and a null value unsets the variable.
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restoring in reverse order matters when a name is Set twice: the first record, which holds the
  // true original, is applied last.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    // had tells an unset variable from one set to an empty string.
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The directory without the closing slash.
std::string Dir(const test::TempDir& dir) {
  // Drops the last character, so a path() of "/x/y/" gives "/x/y".
  return dir.path().substr(0, dir.path().size() - 1);
}

std::string Mine(const test::TempDir& base) {
  // With euid 1000 this is <base>/orlix-1000.
  return base.File("orlix-" + std::to_string(geteuid()));
}

TEST(PrivateUserDirectory, IsMadeForThisUserAlone) {
  test::TempDir base;
  const std::string path = PrivateUserDirectory(Dir(base));
  ASSERT_EQ(path, Mine(base));
  struct stat info {};
  // lstat is used so that a symbolic link at the name would not pass as a directory.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Found again as it is on the next run.
  EXPECT_EQ(PrivateUserDirectory(Dir(base)), path);
}

TEST(PrivateUserDirectory, RefusesWhatSomeoneElseMayHavePlanted) {
  struct Case {
    const char* what;
    // Capture-free lambdas convert to this pointer; an ASSERT inside one returns from the lambda
    // only, so the loop goes on.
    void (*plant)(const std::string& path, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a link to another directory",
       [](const std::string& path, const std::string& elsewhere) {
         mkdir(elsewhere.c_str(), 0700);
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       }},
      {"a directory others can write",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         // chmod follows mkdir because mkdir's mode is cut by the umask and might not give 0777.
         chmod(path.c_str(), 0777);
       }},
      {"a directory others can read",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         chmod(path.c_str(), 0750);
       }},
      {"a file", [](const std::string& path,
                    const std::string&) { test::WriteFile(path, "not a directory"); }},
  };
  for (const Case& c : cases) {
    test::TempDir base;
    c.plant(Mine(base), base.File("elsewhere"));
    // An empty string is the refusal.
    EXPECT_EQ(PrivateUserDirectory(Dir(base)), "") << c.what;
  }
}

TEST(LockPath, ServiceLockInTheRuntimeDirectorySystemdGives) {
  Environment env;
  // Only the first entry of the colon-separated list is used, and it wins over XDG_RUNTIME_DIR.
  env.Set("RUNTIME_DIRECTORY", "/run/orlix:/run/other");
  env.Set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(LockPath(false, "/var/log/orlix"), "/run/orlix/orlix.lock");

  env.Set("RUNTIME_DIRECTORY", nullptr);
  test::TempDir runtime;
  env.Set("XDG_RUNTIME_DIR", Dir(runtime).c_str());
  // Without RUNTIME_DIRECTORY, root still gets /run/orlix and other users get the XDG directory.
  EXPECT_EQ(LockPath(false, "/var/log/orlix"),
            geteuid() == 0 ? "/run/orlix/orlix.lock" : runtime.File("orlix.lock"));
}

TEST(LockPath, SimulationLockNeverAtAFixedNameInTmp) {
  Environment env;
  test::TempDir runtime;
  env.Set("XDG_RUNTIME_DIR", Dir(runtime).c_str());
  test::TempDir journal;
  EXPECT_EQ(LockPath(true, Dir(journal)), journal.File("orlix-simulation.lock"));
  // A journal directory that cannot be made: the user's runtime directory.
  const std::string unusable = journal.File("file/journal");
  test::WriteFile(journal.File("file"), "x");
  EXPECT_EQ(LockPath(true, unusable), runtime.File("orlix-simulation.lock"));
  // Without one either: the private directory, never /tmp/<fixed name>.
  env.Set("XDG_RUNTIME_DIR", nullptr);
  const std::string path = LockPath(true, unusable);
  // The lock lands in the private directory under /tmp; with euid 1000 that is
  // /tmp/orlix-1000/orlix-simulation.lock.
  EXPECT_EQ(path, "/tmp/orlix-" + std::to_string(geteuid()) + "/orlix-simulation.lock");
}

TEST(DefaultPaths, UserWithoutHomeGetsThePasswordEntryOrAPrivateDirectory) {
  Environment env;
  env.Set("ORLIX_SETTINGS", nullptr);
  env.Set("ORLIX_JOURNAL_DIR", nullptr);
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_STATE_HOME", nullptr);
  env.Set("HOME", nullptr);
  if (geteuid() == 0) {
    EXPECT_EQ(DefaultSettingsPath(), "/var/lib/orlix/orlix.reg");
    EXPECT_EQ(DefaultJournalDirectory(), "/var/log/orlix");
    return;
  }
  // rfind with position 0 only matches at the start, so npos means the path does not begin with
  // the prefix.
  EXPECT_EQ(DefaultSettingsPath().rfind("/tmp/orlix/", 0), std::string::npos);
  EXPECT_EQ(DefaultJournalDirectory().rfind("/tmp/orlix", 0), std::string::npos);
}

}  // namespace
}  // namespace orlix
