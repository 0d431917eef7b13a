#include "platform/linux/paths.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "seams/error_text.h"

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

std::string UserName(uid_t uid) {
  if (const passwd* entry = getpwuid(uid); entry != nullptr && entry->pw_name != nullptr)
    return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  if (const group* entry = getgrgid(gid); entry != nullptr && entry->gr_name != nullptr)
    return std::string(entry->gr_name) + " (gid " + std::to_string(gid) + ")";
  return "gid " + std::to_string(gid);
}

// Why a directory is no place for this user's files; empty when it is. Only
// this user and root may be able to write in it: anyone else could plant a
// link there, or swap a file between our check and our use. A sticky
// directory (/tmp) is no better: the name we want may already be someone's.
std::string UntrustedBecause(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "not a directory";
  if (info.st_uid != geteuid() && info.st_uid != 0)
    return "it belongs to " + UserName(info.st_uid) + ", not to this user or root";
  if ((info.st_mode & S_IWOTH) != 0) return "every user can write in it";
  if ((info.st_mode & S_IWGRP) != 0)
    return "its group " + GroupName(info.st_gid) + " can write in it";
  return {};
}

// The path without its closing slashes ("/" stays): a closing slash would
// make open() follow a link that O_NOFOLLOW must refuse.
std::string WithoutClosingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? std::string(".") : path;
}

void MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

}  // namespace

int OpenTrustedDirectory(const std::string& directory, bool create, std::string& problem) {
  const std::string path = WithoutClosingSlash(directory);
  if (create) MakeDirectories(path);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      problem = path + ": a symbolic link; not followed";
    else if (error == ENOTDIR)
      problem = path + ": not a directory";
    else
      problem = path + ": " + ErrorText(static_cast<uint32_t>(error));
    errno = error;
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    problem = path + ": " + ErrorText(static_cast<uint32_t>(error));
    close(fd);
    errno = error;
    return -1;
  }
  if (std::string cause = UntrustedBecause(info); !cause.empty()) {
    problem = path + ": " + cause;
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int OpenTrustedFile(int directoryFd, const std::string& name, int flags, mode_t mode,
                    const std::string& shownPath, std::string& problem) {
  // Without waiting: a FIFO planted at the name would block an open for
  // writing until someone reads it.
  const int fd = openat(directoryFd, name.c_str(),
                        flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      problem = shownPath + ": a symbolic link; not followed";
    else if (error == ENXIO || error == EISDIR)
      problem = shownPath + ": not a regular file";
    else
      problem = shownPath + ": " + WriteFailureText(error);
    errno = error;
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = shownPath + ": not a regular file";
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int ReplaceFileAt(int directoryFd, const std::string& name, std::string_view text,
                  const struct stat* replaced, mode_t newMode, std::string& stage) {
  stage.clear();
  std::random_device random;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    temporary = name + suffix;
    fd = openat(directoryFd, temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    stage = "its temporary file cannot be made: ";
    return errno != 0 ? errno : EEXIST;
  }
  int error = 0;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (error == 0 && replaced != nullptr &&
      (replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
      fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
    error = errno;
    stage = "its owner and group cannot be kept: ";
  }
  const mode_t mode = replaced != nullptr ? (replaced->st_mode & 07777) : newMode;
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(directoryFd, temporary.c_str(), directoryFd, name.c_str()) != 0)
    error = errno;
  if (error != 0) {
    unlinkat(directoryFd, temporary.c_str(), 0);
    return error;
  }
  // The rename itself made durable.
  fsync(directoryFd);
  return 0;
}

std::string WriteFailureText(int error) {
  if (error == ENOSPC || error == EDQUOT)
    return "the disk is full (" + ErrorText(static_cast<uint32_t>(error)) + ")";
  return ErrorText(static_cast<uint32_t>(error));
}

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
  std::string problem;
  return LockPath(simulate, journalDirectory, problem);
}

std::string LockPath(bool simulate, const std::string& journalDirectory, std::string& problem) {
  const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
  const bool runtimeUsable =
      !runtime.empty() && runtime.front() == '/' && WritableDirectory(runtime);
  if (simulate) {
    // One simulation per journal directory; one that cannot be written
    // still gets a lock of its own user's.
    if (!journalDirectory.empty()) {
      mkdir(journalDirectory.c_str(), 0755);
      if (WritableDirectory(journalDirectory)) return journalDirectory + "/orlix-simulation.lock";
    }
    if (runtimeUsable) return runtime + "/orlix-simulation.lock";
    const std::string mine = PrivateUserDirectory();
    if (mine.empty())
      problem = "no place for the simulation's lock: neither the journal directory " +
                journalDirectory + ", nor $XDG_RUNTIME_DIR, nor /tmp/orlix-" +
                std::to_string(geteuid()) + " can be written";
    return mine.empty() ? std::string() : mine + "/orlix-simulation.lock";
  }
  // systemd hands the service its runtime directory; the rest of the file
  // system may well be read-only there.
  const std::string service = FirstOfList(FromEnvironment("RUNTIME_DIRECTORY"));
  if (!service.empty()) return service + "/orlix.lock";
  if (geteuid() == 0) return std::string(kRootLockDirectory) + "/orlix.lock";
  if (runtimeUsable) return runtime + "/orlix.lock";
  // A read-only or missing runtime directory: the journal directory, else
  // the user's private one. Every run of this user picks the same place as
  // long as its directories stay as they are.
  if (!journalDirectory.empty()) {
    MakeDirectories(WithoutClosingSlash(journalDirectory));
    if (WritableDirectory(journalDirectory)) return journalDirectory + "/orlix.lock";
  }
  const std::string mine = PrivateUserDirectory();
  if (!mine.empty()) return mine + "/orlix.lock";
  problem = "no place for the lock: $XDG_RUNTIME_DIR (" + (runtime.empty() ? "unset" : runtime) +
            "), the journal directory (" + (journalDirectory.empty() ? "none" : journalDirectory) +
            ") and /tmp/orlix-" + std::to_string(geteuid()) + " cannot be written";
  return {};
}

}  // namespace orlix
