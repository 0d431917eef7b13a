// Where the program keeps its files on Linux.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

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

// The directory a root run keeps its lock in (/run/orlix), outside systemd.
inline constexpr const char* kRootLockDirectory = "/run/orlix";

// The single-instance lock file. Under systemd, in the runtime directory it
// gives ($RUNTIME_DIRECTORY, the unit's RuntimeDirectory=); otherwise
// /run/orlix/orlix.lock for root (the service's own: root by hand and the
// service are one instance), $XDG_RUNTIME_DIR/orlix.lock for a user, and the
// journal directory when neither exists. A simulation has a lock of its
// own per journal directory, or per user when that cannot be written.
// For a user, a runtime directory that cannot be written (read-only) and a
// journal directory that cannot be had give way to PrivateUserDirectory.
// Empty when no safe place exists; `problem` then says why.
std::string LockPath(bool simulate, const std::string& journalDirectory);
std::string LockPath(bool simulate, const std::string& journalDirectory, std::string& problem);

// The rules for every file the program writes (journal, its rotation, the
// settings file and its temporary, the lock), whoever runs it: a file is
// reached from its directory opened once, never through a symbolic link,
// and never in a directory that a user other than this one (or root) can
// write, since whoever can write there can plant a link or swap the file.
//
// Opens `directory` (made first, parts missing made with mode 0755, when
// `create`) and returns its descriptor, or -1 with `problem` naming the path
// and the cause.
int OpenTrustedDirectory(const std::string& directory, bool create, std::string& problem);

// Opens `name` in the trusted directory `directoryFd` with `flags`
// (O_NOFOLLOW and O_CLOEXEC added); what is a link or not a regular file is
// refused. Returns the descriptor, or -1 with `problem` naming `shownPath`
// and the cause (errno is kept).
int OpenTrustedFile(int directoryFd, const std::string& name, int flags, mode_t mode,
                    const std::string& shownPath, std::string& problem);

// Replaces `name` in the trusted directory `directoryFd` by a file holding
// `text`, whole or not at all: the text goes to a fresh temporary beside it
// (the name with a random ".xxxxxxxx" added, made with O_EXCL, which never
// follows a link), which takes the owner, group and mode of the file it
// replaces (`replaced`; `newMode` when there was none), is made durable and
// renamed over the name; the rename is made durable too. Returns 0, or the
// errno of the failure with `stage` saying where: "its temporary file cannot
// be made: ", "its owner and group cannot be kept: ", or "" for the writing
// itself. The temporary is removed after a failure.
int ReplaceFileAt(int directoryFd, const std::string& name, std::string_view text,
                  const struct stat* replaced, mode_t newMode, std::string& stage);

// The cause of a failed write in words: a full disk or quota says so
// ("the disk is full"), anything else is the system's text.
std::string WriteFailureText(int error);

}  // namespace orlix
