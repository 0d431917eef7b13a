#include "platform/linux/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orlix {

namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The home directory: $HOME, else the password database's entry.
std::string HomeDirectory() {
  std::string home = FromEnvironment("HOME");
  if (!home.empty() && home.front() == '/') return home;
  if (const passwd* entry = getpwuid(geteuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return {};
}

std::string UserDirectory(const char* xdgName, const char* fallback) {
  std::string base = FromEnvironment(xdgName);
  if (base.empty() || base.front() != '/') {
    const std::string home = HomeDirectory();
    if (!home.empty()) {
      base = home + fallback;
    } else {
      // No home at all (a system account): a private directory, never a
      // fixed name in /tmp that another user could have made first.
      base = PrivateUserDirectory();
      if (base.empty()) return {};
    }
  }
  return base + "/orlix";
}

// The first directory of a colon-separated list, when absolute.
std::string FirstOfList(const std::string& list) {
  const std::string first = list.substr(0, list.find(':'));
  return !first.empty() && first.front() == '/' ? first : std::string();
}

bool WritableDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK) == 0;
}

}  // namespace

std::string PrivateUserDirectory(const std::string& base) {
  const std::string path = base + "/orlix-" + std::to_string(geteuid());
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 0077) != 0) return {};
  return path;
}

std::string DefaultSettingsPath() {
  std::string path = FromEnvironment("ORLIX_SETTINGS");
  if (!path.empty()) return path;
  if (geteuid() == 0) return "/var/lib/orlix/orlix.reg";
  const std::string directory = UserDirectory("XDG_CONFIG_HOME", "/.config");
  return directory.empty() ? std::string() : directory + "/orlix.reg";
}

std::string DefaultJournalDirectory() {
  std::string path = FromEnvironment("ORLIX_JOURNAL_DIR");
  if (!path.empty()) return path;
  if (geteuid() == 0) return "/var/log/orlix";
  return UserDirectory("XDG_STATE_HOME", "/.local/state");
}

std::string LockPath(bool simulate, const std::string& journalDirectory) {
  const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
  if (simulate) {
    // One simulation per journal directory; one that cannot be written
    // still gets a lock of its own user's.
    if (!journalDirectory.empty()) {
      mkdir(journalDirectory.c_str(), 0755);
      if (WritableDirectory(journalDirectory)) return journalDirectory + "/orlix-simulation.lock";
    }
    if (!runtime.empty() && runtime.front() == '/' && WritableDirectory(runtime))
      return runtime + "/orlix-simulation.lock";
    const std::string mine = PrivateUserDirectory();
    return mine.empty() ? std::string() : mine + "/orlix-simulation.lock";
  }
  // systemd hands the service its runtime directory; the rest of the file
  // system may well be read-only there.
  const std::string service = FirstOfList(FromEnvironment("RUNTIME_DIRECTORY"));
  if (!service.empty()) return service + "/orlix.lock";
  if (geteuid() == 0) return "/run/orlix/orlix.lock";
  if (!runtime.empty() && runtime.front() == '/') return runtime + "/orlix.lock";
  if (journalDirectory.empty()) return {};
  return journalDirectory + "/orlix.lock";
}

}  // namespace orlix
