#include "platform/linux/paths.h"

#include <unistd.h>

#include <cstdlib>

namespace orlix {

namespace {

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string UserDirectory(const char* xdgName, const char* fallback) {
  std::string base = FromEnvironment(xdgName);
  if (base.empty() || base.front() != '/') {
    const std::string home = FromEnvironment("HOME");
    base = (home.empty() ? std::string("/tmp") : home) + fallback;
  }
  return base + "/orlix";
}

}  // namespace

std::string DefaultSettingsPath() {
  std::string path = FromEnvironment("ORLIX_SETTINGS");
  if (!path.empty()) return path;
  if (geteuid() == 0) return "/etc/orlix/orlix.reg";
  return UserDirectory("XDG_CONFIG_HOME", "/.config") + "/orlix.reg";
}

std::string DefaultJournalDirectory() {
  std::string path = FromEnvironment("ORLIX_JOURNAL_DIR");
  if (!path.empty()) return path;
  if (geteuid() == 0) return "/var/log/orlix";
  return UserDirectory("XDG_STATE_HOME", "/.local/state");
}

}  // namespace orlix
