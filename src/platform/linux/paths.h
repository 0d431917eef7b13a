// Where the program keeps its files on Linux.
#pragma once

#include <string>

namespace orlix {

// /var/lib/orlix/orlix.reg for root, the service's own (the program rewrites
// it, so it is never the package's conffile /etc/orlix/orlix.reg); otherwise
// $XDG_CONFIG_HOME/orlix/orlix.reg (~/.config/orlix/orlix.reg).
// ORLIX_SETTINGS in the environment names another file.
std::string DefaultSettingsPath();

// /var/log/orlix for root; otherwise $XDG_STATE_HOME/orlix
// (~/.local/state/orlix). ORLIX_JOURNAL_DIR in the environment names another.
std::string DefaultJournalDirectory();

// A directory only this user can use, for a user with neither a home nor a
// runtime directory: /tmp/orlix-<uid>, made with mode 0700 and accepted
// only when it is a real directory (no link) owned by this user with no
// access for anyone else, so that nobody can plant a link in our way.
// Empty when no such directory can be had. `base` is the parent (/tmp).
std::string PrivateUserDirectory(const std::string& base = "/tmp");

// The single-instance lock file. Under systemd, in the runtime directory it
// gives ($RUNTIME_DIRECTORY, the unit's RuntimeDirectory=); otherwise
// /run/orlix/orlix.lock for root (the service's own: root by hand and the
// service are one instance), $XDG_RUNTIME_DIR/orlix.lock for a user, and the
// journal directory when neither exists. A simulation has a lock of its
// own per journal directory, or per user when that cannot be written.
// Empty when no safe place exists.
std::string LockPath(bool simulate, const std::string& journalDirectory);

}  // namespace orlix
